// Little-endian fixed-width integers, one byte at a time.
#pragma once

#include <cstdint>
#include <span>

void put_u16(std::span<std::uint8_t> out, std::uint16_t v);
void put_u32(std::span<std::uint8_t> out, std::uint32_t v);
std::uint16_t get_u16(std::span<const std::uint8_t> in);
std::uint32_t get_u32(std::span<const std::uint8_t> in);
