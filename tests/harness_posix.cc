// Starting programs on a POSIX host: fork, limits, exec.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "harness.h"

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
    ::dup2(opt.merged ? out : err, 2);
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
    auto limit = [](int resource, std::optional<std::uint64_t> value) {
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
  if (p.pid > 0 && ::waitpid(pid_t(p.pid), &wstatus, 0) == p.pid && WIFEXITED(wstatus))
    r.status = WEXITSTATUS(wstatus);
  p.pid = -1;
  r.out = read_file(p.out_path).value_or("");
  r.err = read_file(p.err_path).value_or("");
  return r;
}

