// Our CRC-32 gives zlib's values, whole or fed piece by piece.
#include "base/crc32.h"

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::uint32_t zlib_crc(const std::vector<std::uint8_t>& bytes) {
  return std::uint32_t(::crc32(::crc32(0L, Z_NULL, 0), bytes.data(), uInt(bytes.size())));
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Crc32, MatchesZlib) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> random(100000);
  for (auto& b : random) b = std::uint8_t(rng());
  std::vector<std::vector<std::uint8_t>> inputs = {
      {}, bytes_of("a"), bytes_of("123456789"), std::vector<std::uint8_t>(4096, 0),
      std::vector<std::uint8_t>(300, 0xFF), random};
  for (const auto& in : inputs) {
    EXPECT_EQ(crc32_update(0, in), zlib_crc(in)) << in.size() << " bytes";
    // Carried on over pieces of every size up to 17.
    std::uint32_t crc = 0;
    for (std::size_t at = 0, step = 1; at < in.size(); at += step, step = step % 17 + 1)
      crc = crc32_update(crc, std::span(in).subspan(at, std::min(step, in.size() - at)));
    EXPECT_EQ(crc, zlib_crc(in)) << in.size() << " bytes, in pieces";
  }
  EXPECT_EQ(crc32_update(0, bytes_of("123456789")), 0xCBF43926u);  // the check value
}
