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
// Standard output gets a buffer of its own before its first write, where
// the library would first ask the host what the stream is: for a program
// whose every write is flushed at once (put_text), so nothing it prints
// changes.
void buffer_own_output();

// Whether standard output and standard error go to one place (a terminal,
// one pipe, one file), so that what each writes shares its lines.
bool streams_shared();

}  // namespace host

namespace host {

// What became of a program run_program started.
struct program_run {
  enum { exited, timed_out, interrupted, not_started } how = not_started;
  int code = 0;     // its exit status (exited), or the signal that ended it (POSIX)
  bool by_signal = false;  // exited through a signal, `code` being the signal
  std::string why;  // why it could not start
};

// Runs `argv` (UTF-8) and waits for it, never through a shell: argv[0] is
// found as the host finds programs (a name without a separator along PATH),
// each other element reaches the program as one argument, whatever it holds.
// Standard input reads the null device; standard output and error go to it.
// After `seconds`, or once a stop signal is noted (catch_stop_signals), the
// program and what it started are stopped: on POSIX its process group, on
// Windows its job.
program_run run_program(const std::vector<std::string>& argv, unsigned seconds);

// Writes UTF-8 text to standard output or standard error and flushes it. A
// Windows console is given the characters themselves, whatever its code
// page; anywhere else (a file, a pipe, a Linux terminal) the UTF-8 bytes go
// out as they are. False when not all of it was taken.
bool put_text(std::FILE* stream, std::string_view utf8);

}  // namespace host
