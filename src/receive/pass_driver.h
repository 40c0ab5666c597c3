// The pass driver's body: included by pass.h, for its templates.
#pragma once

#include <algorithm>
#include <array>

#include "base/support.h"
#include "packet/packets.h"
#include "platform/disk.h"
#include "platform/process.h"

namespace pass_detail {

// How long a packet still being written may stand still before its tail is
// taken for damage, and how often its length is looked at meanwhile.
constexpr int settle_ms = 500;
constexpr int poll_ms = 50;

inline stopped read_failure(const inbound_file& file) {
  return stopped{read_error(file.name), true, file.in.why};
}

// How long before the pass began the file must have last changed for its
// tail to be taken for damage at once: well over the wait, and over the two
// seconds some file systems round a file's time to.
constexpr std::int64_t still_before_ns = 3'000'000'000;

// Whether the file has stood still since well before the pass began: its
// time then that long before the first look, and its length and time the
// same at a second look now. A look the host cannot take says no.
inline bool still_since_before(const inbound_file& file) {
  if (!file.first_look || file.first_look->modified_ns > file.first_look_ns - still_before_ns)
    return false;
  std::optional<disk::file_stamp> again = disk::stamp_of(file.in.f);
  return again && *again == *file.first_look;
}

// A writer still at work on the file (one that had it open before it was
// claimed) gets the time it takes to finish the packet ending at `need`,
// while it keeps writing; a tail that stands still that long is damage. A
// file that stood still since well before the pass has no such writer.
template <packet_consumer C>
outcome settle(inbound_file& file, C& c, std::uint64_t need) {
  auto now = disk::length(file.in.f);
  if (!now) return failed(read_error(file.name), now.why());
  if (need > *now && still_since_before(file)) {
    file.size = *now;
    return {};
  }
  for (int still = 0; need > *now && still < settle_ms;) {
    if (outcome o = c.going_on(); o.stops()) return o;
    host::pause_ms(poll_ms);
    std::uint64_t before = *now;
    now = disk::length(file.in.f);
    if (!now) return failed(read_error(file.name), now.why());
    still = *now == before ? still + poll_ms : 0;
  }
  file.size = *now;
  return {};
}

// One packet, whose header stands unread at `at`: false in `whole`, with
// nothing handed out, when the file ends before the packet does.
template <packet_consumer C>
outcome one_packet(inbound_file& file, std::uint16_t thisnode, C& c, std::uint64_t at,
                   bool& whole) {
  packet_reader& in = file.in;
  std::array<std::uint8_t, net_header_size> raw;
  std::copy_n(in.unread().begin(), net_header_size, raw.begin());
  const net_header h = decode(raw);
  const std::uint64_t total = net_header_size + body_size(h);
  whole = false;
  if (at + total > file.size) {
    // Cut short, unless the file grew while this run read it.
    if (c.waits_for_writer())
      if (outcome o = settle(file, c, at + total); o.stops()) return o;
    if (at + total > file.size) return {};
  }
  whole = true;
  if (outcome o = c.packet(h, at); o.stops()) return o;
  in.skip(net_header_size);

  bool taken = false;
  std::uint64_t data_from = total;  // where the file's bytes start in the packet
  if (is_file_packet_for(h, thisnode)) {
    std::size_t list = std::size_t(h.listlen) * 2;
    std::size_t head = list + std::size_t(std::min<std::uint64_t>(h.length, name_field_size));
    if (in.fill(head) < head) return read_failure(file);
    if (outcome o = c.file(h, in.unread().subspan(list, head - list), taken); o.stops()) return o;
    if (taken) data_from = net_header_size + list + name_field_size;
  }
  if (outcome o = c.header(h, raw, at, taken); o.stops()) return o;

  // A packet larger than the buffer goes through it piece by piece.
  for (std::uint64_t done = net_header_size; done < total;) {
    if (in.unread().empty() && in.fill(1) == 0) return read_failure(file);
    std::span<const std::uint8_t> piece = in.unread();
    piece = piece.first(std::size_t(std::min<std::uint64_t>(total - done, piece.size())));
    if (taken && done + piece.size() > data_from) {
      std::size_t skip = done >= data_from ? 0 : std::size_t(data_from - done);
      if (outcome o = c.file_bytes(piece.subspan(skip)); o.stops()) return o;
    }
    if (outcome o = c.bytes(piece); o.stops()) return o;
    in.skip(piece.size());
    done += piece.size();
  }
  return c.done(h, taken);
}

}  // namespace pass_detail

template <packet_consumer C>
outcome drive_pass(inbound_file& file, std::uint16_t thisnode, C& c, pass_end& ended) {
  using namespace pass_detail;
  packet_reader& in = file.in;
  if (in.buffer_size() < pass_buffer_size) in.size_buffer(pass_buffer_size);
  for (;;) {
    if (outcome o = c.going_on(); o.stops()) return o;
    std::uint64_t at = in.pos;
    ended.end = at;
    std::size_t have = in.fill(net_header_size);
    if (in.failed) return read_failure(file);
    if (have < net_header_size) {  // the end, or a tail shorter than a header
      if (have > 0) c.short_tail(at, have);
      return {};
    }
    bool whole = false;
    if (outcome o = one_packet(file, thisnode, c, at, whole); o.stops()) return o;
    if (!whole) {
      ended.damaged_at = at;
      return {};
    }
  }
}

