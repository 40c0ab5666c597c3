// Little-endian fixed-width integers, one byte at a time. Inline: the
// receive pass decodes a header per packet, millions of them a run.
#pragma once

#include <cstdint>
#include <span>

inline void put_u16(std::span<std::uint8_t> out, std::uint16_t v) {
  out[0] = std::uint8_t(v);
  out[1] = std::uint8_t(v >> 8);
}

inline void put_u32(std::span<std::uint8_t> out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(v >> (8 * i));
}

inline std::uint16_t get_u16(std::span<const std::uint8_t> in) {
  return std::uint16_t(in[0] | (in[1] << 8));
}

inline std::uint32_t get_u32(std::span<const std::uint8_t> in) {
  return std::uint32_t(in[0]) | (std::uint32_t(in[1]) << 8) | (std::uint32_t(in[2]) << 16) |
         (std::uint32_t(in[3]) << 24);
}
