// The seam to the host's process: signals, the process id and waiting.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// SIGINT, SIGTERM and SIGHUP no longer end the process; they are noted, and
// the run stops at its next safe point through its normal put-back. SIGPIPE
// is ignored (a console that went away is no reason to stop half-way: writes
// to it just fail), and so is SIGXFSZ, so a file-size limit fails a write
// instead of killing the run.
void catch_stop_signals();
// The signal noted since catch_stop_signals, or 0.
int stop_signal();

long process_id();
void pause_ms(int ms);

// A time as the host's time-zone rules give it locally.
std::tm local_time(std::time_t when);

// The command line's arguments, in UTF-8 whatever the host's code page.
std::vector<std::string> arguments(int argc, char** argv);

// Standard output and error as bytes: every CR LF the program writes reaches
// the console as it is, and a LF stays a LF.
void binary_console();

// Whether standard output and standard error go to one place (a terminal,
// one pipe, one file), so that what each writes shares its lines.
bool streams_shared();

}  // namespace host

namespace host {

// Writes UTF-8 text to standard output or standard error and flushes it. A
// Windows console is given the characters themselves, whatever its code
// page; anywhere else (a file, a pipe, a Linux terminal) the UTF-8 bytes go
// out as they are. False when not all of it was taken.
bool put_text(std::FILE* stream, std::string_view utf8);

}  // namespace host
