// Running the built programs as a sysop would, on top of the file helpers:
// harness_posix.cc starts them with fork and exec (and can limit them),
// harness_win.cc with CreateProcessW.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "packet/net_header.h"

// The banner every brimlet run prints first.
extern const std::string banner;
extern const std::string closing;  // "\r\n\r\nNormal program termination."
// A host path as the programs show it: with backslashes on Windows.
inline std::string shown_path(std::string path) {
#ifdef _WIN32
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}
// How a line of the log ends: as the host's text files do.
#ifdef _WIN32
inline const std::string log_line_end = "\r\n";
#else
inline const std::string log_line_end = "\n";
#endif

// Tests that need what only a POSIX host offers (limits, links, FIFOs,
// chattr, strace, other users) skip elsewhere, saying why.
#ifdef _WIN32
#define POSIX_ONLY(why) GTEST_SKIP() << "POSIX only: " << why
#else
#define POSIX_ONLY(why) (void)0
#endif

struct run_options {
  // POSIX only: limits on the child (RLIMIT_FSIZE with SIGXFSZ ignored,
  // RLIMIT_NOFILE, RLIMIT_AS), a closed standard output, another user.
  std::optional<std::uint64_t> fsize_limit;
  std::optional<std::uint64_t> nofile_limit;
  std::optional<std::uint64_t> memory_limit;
  std::string tz = "UTC";
  bool closed_stdout = false;  // standard output is a pipe nobody reads any more
  bool merged = false;  // POSIX only: standard error goes into standard output (cron's mail)
  unsigned timeout_seconds = 0;  // the child is killed after this long
  std::optional<unsigned> as_user;  // run as this user (and group of the same number)
};

run_options file_size_limit(std::uint64_t bytes);
run_options open_file_limit(std::uint64_t files);
run_options memory_limit(std::uint64_t bytes);
run_options time_zone(const std::string& tz);

struct run_result {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

run_result run_program(const std::string& exe, const std::string& dir,
                       const std::vector<std::string>& args, const run_options& opt = {});
run_result run_brimlet(const std::string& dir, const std::vector<std::string>& args,
                       const run_options& opt = {});
// The brimlet under test: the one built here, or the one BRIMLET_UNDER_TEST
// names (to show that a test catches a fault in another build).
std::string brimlet_exe();
// The full path of a program on PATH; empty when there is none.
std::string find_program(const std::string& name);
// For runs under strace: the leak checker cannot work in a traced program,
// so a sanitizer build turns it off; the sanitizers' other checks go on.
void without_leak_checks();

// The brimlet under test in `dir` with `args`, killed on entry to its k-th
// call of `call` (a process it starts, at that one's own k-th), as
// `strace -f -e inject=CALL:signal=KILL:when=K` kills it. Where kill_at was
// built (Linux), that stops the run only at calls of that name; elsewhere
// strace does it, stopping the run at every call. Status -1 when killed.
run_result run_killed_at(const std::string& dir, const std::string& call, int k,
                         const std::vector<std::string>& args);
// The same run with its k-th call of `call` failing with `error` instead
// (strace, stopping the run only at calls of that name).
run_result run_failed_at(const std::string& dir, const std::string& call, int k,
                         const std::vector<std::string>& args, const std::string& error = "EIO");

// A long sweep's share of its cases: with BRIMLET_SWEEP_SHARD=I/N (I from 1
// to N, set per ctest entry) it takes case k when k % N == I - 1, so that N
// processes side by side try every case once; without it, every case.
struct sweep_shard {
  std::size_t index = 0, count = 1;
  bool mine(std::size_t k) const { return k % count == index; }
};
sweep_shard this_sweep_shard();

// The bytes of a BRIMLET.LCK as an older build left them: a send's record
// there names the boot it was written in, `boot`. Empty when it would not fit.
std::string lock_of_an_older_build(std::string lock, const std::string& boot);
// What tells this boot of the machine from the next; empty where the host
// does not say.
std::string this_boot();

// A program started and not yet waited for.
struct started {
  std::intptr_t pid = -1;  // the process id, or the process handle
  unsigned timeout = 0;    // seconds, where the host has no alarm to do it
  std::string out_path, err_path;
  std::shared_ptr<temp_dir> io;
  std::string why_not_started;  // Windows: why the host could not start it
};
started start_program(const std::string& exe, const std::string& dir,
                      const std::vector<std::string>& args, const run_options& opt = {});
run_result wait_program(started& p);

// Linux only: a program that a run this test kills leaves running (an exec
// rule's hook) becomes this process's child, so that wait_for_orphans() can
// wait for it to end before the test looks at the board. Elsewhere neither
// does anything.
void adopt_orphans();
void wait_for_orphans();

// POSIX only. Why user `uid` cannot enter `dir` (and so cannot run there),
// or "" when it can: a test that runs the program as another user skips
// with this reason. A program that user cannot reach (a build directory
// under a home of mode 0700) is run from a copy the harness makes.
std::string cannot_enter_as(unsigned uid, const std::string& dir);

