// The one pass over EXTERNAL.NET: its packets are read once, front to back,
// and each is handed to a consumer, the real receive or the dry run.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "packet/net_header.h"
#include "packet/packet_file.h"
#include "receive/receive_run.h"

// What is done with each packet. Every whole packet gets `packet`; a file
// packet for this system then gets `file`, with the start of its text (the
// name field, or the whole text when it is shorter), which sets `taken` when
// its file is taken, so its bytes are wanted; every one then `header`, with
// the header as it was read, its bytes after the header through `bytes`
// (those of a taken file after its name field through `file_bytes` as well,
// first) and `done`. Any of them may stop the run. `going_on` comes before
// each packet, and while a writer still at work on the file is waited for
// (`waits_for_writer`: a packet that runs past the end of the file is given
// the time such a writer needs before it counts as damage). Fewer bytes
// than a header at the end of the file go to `short_tail`, and are passed
// over. (A template, not virtual calls: they are made for every packet.)
template <typename C>
concept packet_consumer =
    requires(C& c, const net_header& h, std::uint64_t n, std::span<const std::uint8_t> piece,
             std::span<const std::uint8_t, net_header_size> raw, bool& taken) {
      { c.waits_for_writer() } -> std::same_as<bool>;
      { c.going_on() } -> std::same_as<outcome>;
      { c.packet(h, n) } -> std::same_as<outcome>;
      { c.file(h, piece, taken) } -> std::same_as<outcome>;
      { c.header(h, raw, n, taken) } -> std::same_as<outcome>;
      { c.bytes(piece) } -> std::same_as<outcome>;
      { c.file_bytes(piece) } -> std::same_as<outcome>;
      { c.done(h, taken) } -> std::same_as<outcome>;
      c.short_tail(n, n);
    };

// The file a pass reads.
struct inbound_file {
  std::string name;  // its DOS path, as messages show it
  packet_reader& in;
  std::uint64_t size = 0;  // as far as it is known to reach
  // The first look at it, as the pass began, and when that was by the
  // host's clock (nanoseconds since 1970): a file that stood still well
  // before then, and still does, has no writer to wait for.
  std::optional<disk::file_stamp> first_look;
  std::int64_t first_look_ns = 0;
};

// Takes the first look at the file the pass reads.
void look_at_first(inbound_file& file);

// Where the pass ended: after the last whole packet, and where damage (a
// packet cut short by the end of the file) starts when it met one.
struct pass_end {
  std::uint64_t end = 0;
  std::optional<std::uint64_t> damaged_at;
};

// EXTERNAL.NET is read in pieces of this size: packets of any size pass
// through it, and the memory a run takes does not grow with its input.
constexpr std::size_t pass_buffer_size = 1 << 20;

// Reads the packets of `file` from where its reader stands, handing each to
// `c`. Stops the run when a read fails or a consumer stops it.
template <packet_consumer C>
outcome drive_pass(inbound_file& file, std::uint16_t thisnode, C& c, pass_end& ended);

#include "receive/pass_driver.h"
