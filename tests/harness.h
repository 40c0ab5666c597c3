// Running the built programs as a sysop would (POSIX: fork and exec, with
// limits), on top of the file helpers.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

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

struct run_options {
  std::optional<rlim_t> fsize_limit;  // RLIMIT_FSIZE for the child, SIGXFSZ ignored
  std::optional<rlim_t> nofile_limit;  // RLIMIT_NOFILE for the child
  std::optional<rlim_t> memory_limit;  // RLIMIT_AS for the child
  std::string tz = "UTC";
  bool closed_stdout = false;  // standard output is a pipe nobody reads any more
  unsigned timeout_seconds = 0;  // the child is killed (SIGALRM) after this long
  std::optional<uid_t> as_user;  // run as this user (and group of the same number)
};

run_options file_size_limit(rlim_t bytes);
run_options open_file_limit(rlim_t files);
run_options memory_limit(rlim_t bytes);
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

// A program started and not yet waited for.
struct started {
  pid_t pid = -1;
  std::string out_path, err_path;
  std::shared_ptr<temp_dir> io;
};
started start_program(const std::string& exe, const std::string& dir,
                      const std::vector<std::string>& args, const run_options& opt = {});
run_result wait_program(started& p);

