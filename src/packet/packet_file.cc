#include "packet/packet_file.h"

#include "front/support.h"

bool open_append(std::string_view dos_path, packet_appender& out) {
  out.f = disk::open_update(dos_path, out.created, out.host);
  if (!out.f.is_open()) return false;
  auto end = disk::seek_end(out.f);
  if (!end) {
    roll_back(out);
    return false;
  }
  out.start = *end;
  return true;
}

bool append(packet_appender& a, std::span<const std::uint8_t> bytes) {
  return a.f.is_open() && disk::write(a.f, bytes);
}

void roll_back(packet_appender& a) {
  if (!a.f.is_open()) return;
  if (a.created) {
    disk::remove_host(a.host);
  } else {
    disk::truncate(a.f, a.start);
  }
  a.f.close();
}

append_result append_whole(std::string_view dos_path, std::span<const std::uint8_t> bytes) {
  packet_appender out;
  if (!open_append(dos_path, out)) return append_result::cannot_open;
  if (!append(out, bytes)) {
    roll_back(out);
    return append_result::cannot_write;
  }
  return append_result::done;
}

bool open_packets(std::string_view dos_path, packet_reader& out) {
  out.f = disk::open_read(dos_path);
  out.pos = 0;
  return out.f.is_open();
}

header_read read_header(packet_reader& r, net_header& h) {
  std::array<std::uint8_t, net_header_size> raw{};
  long long got = disk::read(r.f, raw);
  if (got < 0) return header_read::error;
  r.pos += std::uint64_t(got);
  if (got == 0) return header_read::end;
  if (std::size_t(got) < net_header_size) return header_read::short_tail;
  h = decode(raw);
  return header_read::packet;
}

body_read read_body(packet_reader& r, const net_header& h, std::vector<std::uint8_t>& body) {
  std::uint64_t want = body_size(h);
  auto size = disk::length(r.f);
  if (!size) return body_read::error;
  if (*size < r.pos || *size - r.pos < want) return body_read::cut_short;
  body = malloca(want);
  body.resize(std::size_t(want));
  long long got = disk::read(r.f, body);
  if (got < 0) return body_read::error;
  r.pos += std::uint64_t(got);
  return std::uint64_t(got) == want ? body_read::ok : body_read::cut_short;
}
