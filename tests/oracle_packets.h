// A reader of packet files written here from the wire layout alone, so that
// the soak and the power-cut test judge the runs without the code they test:
// a packet is a 24-byte header (little-endian: tonode, touser, fromnode,
// fromuser, maintype, minortype, listlen as 16 bits; sendtime, length as 32
// bits; method as 16 bits), listlen 16-bit node numbers, then length bytes of
// text. A file packet's text starts with a 13-byte name field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

inline unsigned u16_at(const std::string& b, size_t at) {
  return unsigned(std::uint8_t(b[at])) | unsigned(std::uint8_t(b[at + 1])) << 8;
}

inline std::uint32_t u32_at(const std::string& b, size_t at) {
  return std::uint32_t(u16_at(b, at)) | std::uint32_t(u16_at(b, at + 2)) << 16;
}

struct wire_packet {
  size_t at = 0;  // offset in the file
  unsigned tonode = 0, fromnode = 0, maintype = 0, minortype = 0;
  std::string bytes;  // the whole packet
  std::string text;   // after the node list
  bool is_file() const { return minortype == 0x8888; }
  bool is_done() const { return maintype == 0xFFFF; }
  // The name field up to its first zero byte.
  std::string name() const {
    std::string field = text.substr(0, 13);
    return field.substr(0, field.find('\0'));
  }
  std::string data() const { return text.size() < 13 ? std::string() : text.substr(13); }
};

struct split_file {
  std::vector<wire_packet> packets;
  size_t whole = 0;     // where the whole packets end
  bool cut = false;     // bytes past them: a packet cut short
};

inline split_file split(const std::string& b) {
  split_file out;
  size_t at = 0;
  while (at < b.size()) {
    if (b.size() - at < 24) break;
    wire_packet p;
    p.at = at;
    p.tonode = u16_at(b, at);
    p.fromnode = u16_at(b, at + 4);
    p.maintype = u16_at(b, at + 8);
    p.minortype = u16_at(b, at + 10);
    std::uint64_t list = std::uint64_t(u16_at(b, at + 12)) * 2;
    std::uint64_t total = 24 + list + u32_at(b, at + 18);
    if (b.size() - at < total) break;
    p.bytes = b.substr(at, size_t(total));
    p.text = p.bytes.substr(size_t(24 + list));
    out.packets.push_back(std::move(p));
    at += size_t(total);
  }
  out.whole = at;
  out.cut = at < b.size();
  return out;
}

}  // namespace oracle
