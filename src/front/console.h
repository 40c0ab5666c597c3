// Console output. Every message goes to standard output exactly as given:
// line ends are CR LF and are part of the messages themselves.
#pragma once

#include <string>
#include <string_view>

// printf-style formatting into a string of any length.
std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// False when the console did not take it all (it may be gone).
bool say(std::string_view text);
