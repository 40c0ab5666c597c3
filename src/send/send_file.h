// Sending: one file wrapped into one file packet, appended to P0.NET.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/settings.h"

// The largest file that fits in one file packet.
constexpr std::uint64_t max_send_size = 30 * 1024;

// `path` is the file as typed on the command line. `already_appended` is a
// packet that an interrupted run left whole in P0.NET (see repair); when it
// is this very send, nothing is appended again. Stops the run on error.
void send_file(const settings& s, const std::string& path,
               std::span<const std::uint8_t> already_appended = {});

// Stops the run, saying why, when the file's base name is one no board
// could hold. Asked before the file is even looked for: on Windows some of
// those names open a device.
void refuse_names_no_board_can_hold(const std::string& path);
