// CRC-32 as zlib computes it (polynomial 0xEDB88320, reflected, starting and
// ending with all bits flipped), fed piece by piece.
#pragma once

#include <cstdint>
#include <span>

// crc32_update(0, all) is the CRC of `all`; a CRC can be carried on over
// later pieces: crc32_update(crc32_update(0, a), b) == crc of a then b.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);
