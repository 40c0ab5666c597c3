/*
 * Appends to packet files so that a failed run can be undone, and reads them through one buffer. A
 * writer calls open_append, append and then commit; an appender destroyed without a successful
 * commit is rolled back from the start and trace it noted. A reader calls read_header and then
 * read_body or another read of the body, since each continues from where the last one left `pos`.
 */
#include "packet/packet_file.h"

#include <algorithm>
#include <cstring>

#include "base/support.h"
#include "packet/board.h"

disk::result open_append(std::string_view dos_path, packet_appender& out) {
  out.host = board::host_of(dos_path);
  out.f = disk::open(out.host, disk::open_for::appending);
  out.created = out.f.created();
  if (!out.f.is_open()) return disk::result::failed(out.f.why());
  // The size the open saw: what another appender adds after it is told by
  // where this one's appends land (the trace), as it would be after any look.
  auto size = disk::length_when_opened(out.f);
  auto id = disk::id_of(out.f);
  if (!size || !id) {
    roll_back(out);
    drop_if_made_empty(out);
    return disk::result::failed();
  }
  out.start = *size;
  out.id = *id;
  out.trace = disk::append_trace{*size, true};
  return {};
}

disk::result append(packet_appender& a, std::span<const std::uint8_t> bytes) {
  if (!a.f.is_open()) return disk::result::failed();
  return disk::append(a.f, bytes, a.trace);
}

disk::result commit(packet_appender& a) {
  disk::result r = disk::sync(a.f);
  // A new file also needs its directory synced, or a power cut could lose the name though the
  // bytes reached the disk.
  if (r && a.created) r = disk::sync_dir(disk::dir_of(a.host));
  a.committed = bool(r);
  return r;
}

packet_appender::~packet_appender() {
  // roll_back closes the file, so an appender already rolled back by hand is passed over here. The
  // file is removed only after a put-back that succeeded.
  if (f.is_open() && !committed && roll_back(*this) == put_back::done) drop_if_made_empty(*this);
}

put_back roll_back(packet_appender& a) {
  if (!a.f.is_open()) return put_back::done;
  put_back result = put_back::done;
  auto size = disk::length(a.f);
  if (!size || a.trace.lost) {
    // Without where the last write ended, nothing tells this run's bytes
    // from another writer's: the record decides, in the next run.
    result = put_back::failed;
  } else if (*size == a.start && a.trace.end == a.start) {
    // nothing was appended
  } else if (!a.trace.contiguous || *size != a.trace.end) {
    // With start 100, a trace ending at 150 and a size of 180, cutting back to 100 would also take
    // 30 bytes that another writer appended.
    result = put_back::left_alone;
  } else if (!disk::truncate(a.f, a.start) || !disk::sync(a.f)) {
    result = put_back::failed;
  }
  a.f.close();
  return result;
}

void drop_if_made_empty(const packet_appender& a) {
  if (!a.created) return;
  disk::host_status st = disk::status(a.host);
  // The path may name another file by now, so the id must match as well as the size being zero.
  if (st.state == disk::host_status::present && st.id == a.id && st.size == 0)
    disk::remove(a.host);
}

append_result append_whole(std::string_view dos_path, std::span<const std::uint8_t> bytes) {
  packet_appender out;
  if (!open_append(dos_path, out)) return append_result::cannot_open;
  if (!append(out, bytes) || !commit(out)) return append_result::cannot_write;  // rolled back
  return append_result::done;
}

void packet_reader::size_buffer(std::size_t size) {
  // Replacing the buffer while bytes stand unread would lose them, since the file has already been
  // read past them.
  if (at_ != len_) return;
  buf_ = malloca(size);
  buf_.resize(size);
  at_ = len_ = 0;
}

std::size_t packet_reader::fill(std::size_t need) {
  if (buf_.empty()) buf_.resize(64 * 1024);
  need = std::min(need, buf_.size());
  // Once a read has failed no other is tried, and seek does not clear `failed`.
  if (len_ - at_ >= need || failed) return len_ - at_;
  // With a 65536-byte buffer, at_ 65530, len_ 65536 and need 24, the end would fall at 65554: the
  // 6 unread bytes move to the front, leaving room behind them.
  if (at_ + need > buf_.size()) {
    std::memmove(buf_.data(), buf_.data() + at_, len_ - at_);
    len_ -= at_;
    at_ = 0;
  }
  while (len_ - at_ < need) {
    disk::valued<std::size_t> got = disk::read(f, std::span(buf_).subspan(len_));
    if (!got) {
      failed = true;
      why = got.why();
      break;
    }
    // A read may return less than asked for, so only zero bytes count as the end of the file.
    if (*got == 0) break;
    len_ += *got;
  }
  return len_ - at_;
}

bool packet_reader::seek(std::uint64_t offset) {
  // The buffered bytes belong to the old offset and must not be handed out as those at the new
  // one.
  at_ = len_ = 0;
  pos = offset;
  disk::result r = disk::seek(f, offset);
  if (r) return true;
  failed = true;
  why = r.why();
  return false;
}

bool open_packets(std::string_view dos_path, packet_reader& out) {
  out = packet_reader(board::open_of(dos_path));
  return out.f.is_open();
}

header_read read_header(packet_reader& r, net_header& h) {
  std::array<std::uint8_t, net_header_size> raw{};
  std::size_t got = r.fill(net_header_size);
  if (r.failed) return header_read::error;
  if (got == 0) return header_read::end;
  if (got < net_header_size) {
    // The tail is passed over, so the next call finds nothing left and returns `end`.
    r.skip(got);
    return header_read::short_tail;
  }
  std::copy_n(r.unread().begin(), net_header_size, raw.begin());
  r.skip(net_header_size);
  h = decode(raw);
  return header_read::packet;
}

body_read read_body(packet_reader& r, const net_header& h, std::vector<std::uint8_t>& body) {
  std::uint64_t want = body_size(h);
  auto size = disk::length(r.f);
  if (!size) return body_read::error;
  // The first test keeps the subtraction from wrapping below zero. With pos 24, a size of 100 and
  // a body of 80, only 76 bytes remain, so the body is cut short and `body` stays untouched.
  if (*size < r.pos || *size - r.pos < want) return body_read::cut_short;
  body = malloca(want);
  body.resize(std::size_t(want));
  std::size_t filled = 0;
  std::uint64_t got = r.take(want, [&](std::span<const std::uint8_t> piece) {
    std::copy(piece.begin(), piece.end(), body.begin() + std::ptrdiff_t(filled));
    filled += piece.size();
  });
  if (r.failed) return body_read::error;
  // The file may have shrunk since its length was taken, so the count is checked again.
  return got == want ? body_read::ok : body_read::cut_short;
}
