// Listing packet files for people and for scripts. Reads only.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "packet/net_header.h"

#include <string_view>

// One line for a packet found at `offset`; `body` is its node list and at
// least the start of its text (the name field, a mail's title), and
// `text_size` the whole text's size.
std::string describe(const net_header& h, std::span<const std::uint8_t> body,
                     std::uint64_t offset, std::uint64_t text_size);
// The same packet as one JSON object, every header field by its name, with
// the packet file it came from.
std::string describe_json(const std::string& file, const net_header& h,
                          std::span<const std::uint8_t> body, std::uint64_t offset,
                          std::uint64_t text_size);

struct dump_options {
  bool json = false;
  bool text = false;  // each packet's text after its line
};

// Where the listing goes, as it is made: one call per line or message.
struct dump_sink {
  void (*out)(std::string_view);
  void (*err)(std::string_view);
};

// Lists every packet of one file as it reads it, in memory bounded by the
// longest line; what is wrong goes to `err`. False when the file is not a
// regular file, could not be read or does not end cleanly.
bool dump_file(const std::string& path, const dump_options& o, const dump_sink& sink);
