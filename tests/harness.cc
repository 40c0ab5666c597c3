#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "packet/coding.h"

const std::string banner =
    "\r\n\r\n"
    "                    BRIMLET - version 1.10 released 05/19/91\r\n"   // 20 blanks
    "                              Written by Quillmoor\r\n"             // 30 blanks
    "                     Another Presentation of the Vellamore\r\n";   // 21 blanks
const std::string closing = "\r\n\r\nNormal program termination.";

run_options file_size_limit(rlim_t bytes) {
  run_options opt;
  opt.fsize_limit = bytes;
  return opt;
}

run_options open_file_limit(rlim_t files) {
  run_options opt;
  opt.nofile_limit = files;
  return opt;
}

run_options memory_limit(rlim_t bytes) {
  run_options opt;
  opt.memory_limit = bytes;
  return opt;
}

run_options time_zone(const std::string& tz) {
  run_options opt;
  opt.tz = tz;
  return opt;
}

started start_program(const std::string& exe, const std::string& dir,
                      const std::vector<std::string>& args, const run_options& opt) {
  started p;
  p.io = std::make_shared<temp_dir>();
  p.out_path = *p.io / "out";
  p.err_path = *p.io / "err";
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(p.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(p.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (opt.closed_stdout) {
      int ends[2];
      if (::pipe(ends) != 0) ::_exit(127);
      ::close(ends[0]);
      ::dup2(ends[1], 1);
      ::signal(SIGPIPE, SIG_DFL);  // as a shell leaves it
    }
    // The program gets the standard handles and nothing else of ours.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::setenv("TZ", opt.tz.c_str(), 1);
    if (opt.fsize_limit) ::signal(SIGXFSZ, SIG_IGN);
    auto limit = [](int resource, std::optional<rlim_t> value) {
      if (!value) return;
      struct rlimit lim = {*value, *value};
      if (::setrlimit(resource, &lim) != 0) ::_exit(126);
    };
    limit(RLIMIT_FSIZE, opt.fsize_limit);
    limit(RLIMIT_NOFILE, opt.nofile_limit);
    limit(RLIMIT_AS, opt.memory_limit);
    if (opt.timeout_seconds) ::alarm(opt.timeout_seconds);
    if (opt.as_user && (::setgid(gid_t(*opt.as_user)) != 0 || ::setuid(*opt.as_user) != 0))
      ::_exit(125);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  p.pid = pid;
  return p;
}

run_result wait_program(started& p) {
  run_result r;
  int wstatus = 0;
  if (p.pid > 0 && ::waitpid(p.pid, &wstatus, 0) == p.pid && WIFEXITED(wstatus))
    r.status = WEXITSTATUS(wstatus);
  p.pid = -1;
  r.out = read_file(p.out_path).value_or("");
  r.err = read_file(p.err_path).value_or("");
  return r;
}

run_result run_program(const std::string& exe, const std::string& dir,
                       const std::vector<std::string>& args, const run_options& opt) {
  started p = start_program(exe, dir, args, opt);
  return wait_program(p);
}

std::string brimlet_exe() {
  const char* other = std::getenv("BRIMLET_UNDER_TEST");
  return other && *other ? other : BRIMLET_EXE;
}

run_result run_brimlet(const std::string& dir, const std::vector<std::string>& args,
                       const run_options& opt) {
  return run_program(brimlet_exe(), dir, args, opt);
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    std::string candidate = dirs.substr(at, colon - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = colon + 1;
  }
  return "";
}

