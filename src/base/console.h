// Console output. Every message goes to standard output exactly as given:
// line ends are CR LF and are part of the messages themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/disk.h"

// printf-style formatting into a string of any length.
std::string strf(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));

// False when the console did not take it all (it may be gone). Under
// --quiet only errors are printed.
bool say(std::string_view text);
void set_quiet(bool quiet);
// The last error the run printed, on one line, and the host's reason for it,
// for the log.
std::string last_error_said();

// The host's reason for a failure the run just reported, one line on
// standard error with the host file: "brimlet: /bbs/data/P0.NET: No space
// left on device". Nothing when no call failed.
void say_why(std::optional<disk::failure> why = disk::take_failure());
