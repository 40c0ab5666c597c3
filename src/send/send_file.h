// Sending: one file wrapped into one file packet, appended to P0.NET.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/settings.h"
#include "platform/disk.h"

// The largest file that fits in one file packet.
constexpr std::uint64_t max_send_size = 30 * 1024;

// `path` is the file as typed on the command line. A send that an
// interrupted run appended and noted as sent (see repair) is not appended
// again. `lock` is the run's lock file, open, when the run holds it: the
// send's record is kept there. Stops the run on error.
void send_file(const settings& s, const std::string& path, disk::file* lock = nullptr);

// Stops the run, saying why, when the file's base name is one no board
// could hold. Asked before the file is even looked for: on Windows some of
// those names open a device.
void refuse_names_no_board_can_hold(const std::string& path);
