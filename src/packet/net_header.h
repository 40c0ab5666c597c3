// The 24-byte header in front of every packet the network software carries.
// A packet is the header, listlen 16-bit node numbers, then length text bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

constexpr std::uint16_t MAIN_TYPE_FILE = 6;
constexpr std::uint16_t MINOR_TYPE_FILE = 0x8888;
constexpr std::uint16_t MAIN_TYPE_MAIL = 2;
constexpr std::uint16_t MAIN_TYPE_DONE = 0xFFFF;

constexpr std::size_t net_header_size = 24;
// Where maintype stands in the header: marking a packet done rewrites these
// two bytes and no others.
constexpr std::size_t maintype_at = 8;

struct net_header {
  std::uint16_t tonode = 0;
  std::uint16_t touser = 0;
  std::uint16_t fromnode = 0;
  std::uint16_t fromuser = 0;
  std::uint16_t maintype = 0;
  std::uint16_t minortype = 0;
  std::uint16_t listlen = 0;
  std::uint32_t sendtime = 0;
  std::uint32_t length = 0;
  std::uint16_t method = 0;

  bool operator==(const net_header&) const = default;
};

// Bytes between the header and the next packet: node list plus text.
inline std::uint64_t body_size(const net_header& h) {
  return std::uint64_t(h.listlen) * 2 + h.length;
}

void encode(const net_header& h, std::span<std::uint8_t, net_header_size> out);
std::array<std::uint8_t, net_header_size> encode(const net_header& h);
net_header decode(std::span<const std::uint8_t, net_header_size> in);
