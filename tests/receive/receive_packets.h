// What receive runs print and pass on, for the tests to expect.
#pragma once

#include <cstdint>
#include <string>

#include "files.h"

inline packet done(packet p) {
  p.h.maintype = MAIN_TYPE_DONE;
  return p;
}

inline std::string extracting(const std::string& shown, unsigned from) {
  return "\r\n*** Extracting file " + shown + " [sent from system @" + std::to_string(from) +
         "]... ";
}

inline std::string refused(unsigned from) {
  return "\r\n*** Refused file packet from system @" + std::to_string(from) +
         ": unusable file name";
}

const std::string nothing_extracted = "\rEXTERNAL.NET did not contain Brimlet packets.";

// 2026-12-31 23:59:58 UTC
constexpr std::uint32_t new_years_eve = 1798761598;
