// The one pass over EXTERNAL.NET: its packets are read once, front to back,
// and each is handed to a consumer, the real receive or the dry run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "packet/net_header.h"
#include "packet/packet_file.h"
#include "receive/receive_run.h"

// What is done with each packet. Every whole packet gets `packet`; a file
// packet for this system then gets `file`; every one then `header`, its
// bytes after the header through `bytes` (those of a taken file after its
// name field through `file_bytes` as well, first) and `done`. Any of them
// may stop the run.
class packet_consumer {
 public:
  virtual ~packet_consumer() = default;

  // Whether a packet that runs past the end of the file is given the time a
  // writer still at work on it needs before it counts as damage.
  virtual bool waits_for_writer() const { return false; }
  // Before each packet, and while such a writer is waited for.
  virtual outcome going_on() { return {}; }

  // A whole packet whose header stands at `at` in the file.
  virtual outcome packet(const net_header& h, std::uint64_t at) = 0;
  // The start of the text (the name field, or the whole text when it is
  // shorter); `taken` when its file is taken, so its bytes are wanted.
  virtual outcome file(const net_header& h, std::span<const std::uint8_t> text, bool& taken) = 0;
  // `raw`: the header as it was read.
  virtual outcome header(const net_header& h, std::span<const std::uint8_t, net_header_size> raw,
                         std::uint64_t at, bool taken) = 0;
  virtual outcome bytes(std::span<const std::uint8_t> piece) = 0;
  virtual outcome file_bytes(std::span<const std::uint8_t> piece) = 0;
  virtual outcome done(const net_header& h, bool taken) = 0;
  // Fewer bytes than a header at the end of the file: they are passed over.
  virtual void short_tail(std::uint64_t at, std::uint64_t n) { (void)at, (void)n; }
};

// The file a pass reads.
struct inbound_file {
  std::string name;  // its DOS path, as messages show it
  packet_reader& in;
  std::uint64_t size = 0;  // as far as it is known to reach
};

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
outcome drive_pass(inbound_file& file, std::uint16_t thisnode, packet_consumer& c, pass_end& ended);
