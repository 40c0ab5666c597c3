/*
 * Builds the command lines and options with which the tests run brimlet, and hands them to
 * start_program and wait_program. The plain, killed and failed runs all go through run_program,
 * which blocks until the child has ended and its output is read. The other helpers read the
 * environment, PATH or the host's boot id, or rewrite the bytes of a lock file.
 */
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "packet/coding.h"

const std::string banner =
    "\r\n\r\n"
    "                    BRIMLET - version 1.10 released 05/19/91\r\n"   // 20 blanks
    "                              Written by Quillmoor\r\n"             // 30 blanks
    "                     Another Presentation of the Vellamore\r\n";   // 21 blanks
const std::string closing = "\r\n\r\nNormal program termination.";

// A limit is applied in the child between fork and exec, so setting one keeps start_program off
// its posix_spawn path; a time zone alone does not.
run_options file_size_limit(std::uint64_t bytes) {
  run_options opt;
  opt.fsize_limit = bytes;
  return opt;
}

run_options open_file_limit(std::uint64_t files) {
  run_options opt;
  opt.nofile_limit = files;
  return opt;
}

run_options memory_limit(std::uint64_t bytes) {
  run_options opt;
  opt.memory_limit = bytes;
  return opt;
}

run_options time_zone(const std::string& tz) {
  run_options opt;
  opt.tz = tz;
  return opt;
}

run_result run_program(const std::string& exe, const std::string& dir,
                       const std::vector<std::string>& args, const run_options& opt) {
  // p owns the temporary directory holding the output files, so it must outlive the wait that
  // reads them.
  started p = start_program(exe, dir, args, opt);
  return wait_program(p);
}

std::string lock_of_an_older_build(std::string lock, const std::string& boot) {
  // "BRIMLET SEND NONCE CRC LENGTH\n" from byte 1024; the CRC-32 covers only
  // the text after it, which moves along and still fits.
  if (lock.size() < 2048 || lock.compare(1024, 13, "BRIMLET SEND ") != 0) return lock;
  size_t nl = lock.find('\n', 1024);
  if (nl == std::string::npos || nl >= 2048) return lock;
  // The insert lengthens the record by boot.size() + 1 bytes: a 36-character id pushes the last 37
  // bytes past 2048. Only NUL padding may be cut off there.
  lock.insert(nl, " " + boot);
  if (lock.find_first_not_of('\0', 2048) != std::string::npos) return "";  // would not fit
  lock.resize(2048);
  return lock;
}

std::string this_boot() {
  std::string id = read_file("/proc/sys/kernel/random/boot_id").value_or("");
  // The id goes into a one-line record, so its newline must go; with no newline, substr keeps the
  // whole text.
  return id.substr(0, id.find('\n'));
}

std::string brimlet_exe() {
  const char* other = std::getenv("BRIMLET_UNDER_TEST");
  // A variable set but empty counts as unset.
  return other && *other ? other : BRIMLET_EXE;
}

run_result run_brimlet(const std::string& dir, const std::vector<std::string>& args,
                       const run_options& opt) {
  return run_program(brimlet_exe(), dir, args, opt);
}

run_result run_killed_at(const std::string& dir, const std::string& call, int k,
                         const std::vector<std::string>& args) {
#ifdef KILL_AT_EXE
  std::vector<std::string> a = {call, std::to_string(k), brimlet_exe()};
  a.insert(a.end(), args.begin(), args.end());
  return run_program(KILL_AT_EXE, dir, a);
#else
  std::vector<std::string> a = {"-f", "-qq", "-o", "/dev/null", "-e",
                                "inject=" + call + ":signal=KILL:when=" + std::to_string(k),
                                brimlet_exe()};
  a.insert(a.end(), args.begin(), args.end());
  return run_program(find_program("strace"), dir, a);
#endif
}

run_result run_failed_at(const std::string& dir, const std::string& call, int k,
                         const std::vector<std::string>& args, const std::string& error) {
  // strace must be on PATH, as find_program's empty result is not checked here. --seccomp-bpf
  // relies on -f, and the trace filter names the calls that stop the run.
  std::vector<std::string> a = {"-f", "-qq", "-o", "/dev/null", "--seccomp-bpf", "-e",
                                "trace=" + call, "-e",
                                "inject=" + call + ":error=" + error + ":when=" + std::to_string(k),
                                brimlet_exe()};
  a.insert(a.end(), args.begin(), args.end());
  return run_program(find_program("strace"), dir, a);
}

sweep_shard this_sweep_shard() {
  const char* s = std::getenv("BRIMLET_SWEEP_SHARD");
  unsigned long i = 0, n = 0;
  char slash = 0, rest = 0;
  if (!s || !*s) return {};
  // A value that does not read as I/N is a mistake in the test's entry.
  if (std::sscanf(s, "%lu%c%lu%c", &i, &slash, &n, &rest) != 3 || slash != '/' || i < 1 || i > n) {
    ADD_FAILURE() << "BRIMLET_SWEEP_SHARD=" << s << " is not I/N with 1 <= I <= N";
    return {};
  }
  return {i - 1, n};
}

std::string find_program(const std::string& name) {
#ifdef _WIN32
  const char sep = ';';
  const std::string suffix = ".exe";
#else
  const char sep = ':';
  const std::string suffix;
#endif
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(sep, at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/" + name + suffix;
    std::error_code ec;
    // With the error_code overload, an unreadable directory is passed over instead of throwing.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    at = end + 1;
  }
  return "";
}


void without_leak_checks() {
#if defined(__SANITIZE_ADDRESS__)
  const char* now = std::getenv("ASAN_OPTIONS");
  // Appended last, as a later option overrides an earlier one. Only programs started after this
  // call inherit it.
  std::string options = now && *now ? std::string(now) + ":detect_leaks=0" : "detect_leaks=0";
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
}
