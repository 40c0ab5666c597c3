// Console output. Every message goes to standard output exactly as given:
// line ends are CR LF and are part of the messages themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/disk.h"

// printf-style formatting into a string of any length.
std::string strf(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));

// What a message is, decided where it is made: --quiet prints only errors,
// and the log takes the last error the run printed.
enum class said { note, error };

// False when the console did not take it all (it may be gone).
bool say(std::string_view text, said kind = said::note);
void set_quiet(bool quiet);
// A line asked for by name (--summary): printed under --quiet too.
bool say_always(std::string_view text);
// The last error the run printed, on one line, and the host's reason for it,
// for the log.
std::string last_error_said();

// The host's reason for a failure the run just reported, one line on
// standard error with the host file: "brimlet: /bbs/data/P0.NET: No space
// left on device". Nothing when no call failed.
void say_why(const std::optional<disk::failure>& why);

// One line on standard error, "brimlet: TEXT". Where standard output shares
// the stream (a terminal, cron's mail) and a message there has not ended its
// line, the line is ended first, so each message stands on a line of its own.
void say_on_stderr(const std::string& text);

// Text that came from outside (a path, a host's reason) as a message shows
// it: UTF-8 characters as they are; control bytes (C0, DEL, C1) and bytes
// that are not UTF-8 as \xNN, so nothing reaches the terminal as a command.
std::string shown(std::string_view text);
// A name as a packet carries it (code page 437), shown the same way in the
// host's characters.
std::string shown_dos(std::string_view name);
// A DOS directory setting with a packet's name joined onto it.
std::string shown_in(std::string_view dir, std::string_view dos_name);
