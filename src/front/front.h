// The front end: banner, configuration, command line and dispatch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "front/settings.h"

// Prints the start-up banner, each line centred on an 80-column screen.
void show_info();

// The whole file, followed by the end-of-data byte 0x1A.
std::vector<std::uint8_t> ReadFile(std::string_view path);

// Takes the node number, the data directory and the receive directory from
// the text of a configuration file ending in 0x1A.
void parse_config(const std::vector<std::uint8_t>& text, settings& s);
// Reads BRIMLET.CFG from the current directory into `s`.
void read_in_data(settings& s);

// Clears the command-line settings and lays the arguments over `s`, from the
// last back to the first, so the leftmost occurrence stays in effect.
void apply_options(const std::vector<std::string>& args, settings& s);

// A whole run: banner, configuration, options, one job, closing line.
// Returns the exit status.
int run(const std::vector<std::string>& args);
