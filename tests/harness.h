// Running the built programs as a sysop would, on top of the file helpers:
// harness_posix.cc starts them with fork and exec (and can limit them),
// harness_win.cc with CreateProcessW.
#pragma once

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
};
started start_program(const std::string& exe, const std::string& dir,
                      const std::vector<std::string>& args, const run_options& opt = {});
run_result wait_program(started& p);

