// Listing packet files for people and for scripts. Reads only.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "packet/net_header.h"

// One line for a packet found at `offset`; `body` is its node list and text.
std::string describe(const net_header& h, std::span<const std::uint8_t> body,
                     std::uint64_t offset);
// The same packet as one JSON object, every header field by its name, with
// the packet file it came from.
std::string describe_json(const std::string& file, const net_header& h,
                          std::span<const std::uint8_t> body, std::uint64_t offset);

// Lists every packet of one file into `out` and what is wrong with it into
// `err`. False when the file could not be opened or does not end cleanly.
bool dump_file(const std::string& path, bool json, std::string& out, std::string& err);
