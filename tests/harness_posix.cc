// Starting programs on a POSIX host: fork, limits, exec.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "harness.h"

extern char** environ;

namespace {

// Whether user `uid` may do `mode` (access(2)'s R_OK, X_OK...) on `path`,
// asked as that user in a child; the reason when not.
std::string denied_as(unsigned uid, const std::string& path, int mode) {
  int ends[2];
  if (::pipe(ends) != 0) return std::string("pipe: ") + std::strerror(errno);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    int err = 0;
    if (::setgid(gid_t(uid)) != 0 || ::setuid(uid) != 0)
      err = errno ? errno : EPERM;
    else if (::access(path.c_str(), mode) != 0)
      err = errno;
    if (::write(ends[1], &err, sizeof err) != sizeof err) ::_exit(1);
    ::_exit(0);
  }
  ::close(ends[1]);
  int err = EIO;
  if (pid < 0 || ::read(ends[0], &err, sizeof err) != sizeof err) err = EIO;
  ::close(ends[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return err == 0 ? "" : std::strerror(err);
}

// A copy of `exe` that user `uid` can run, made once per program in a
// directory of mode 0755 under /tmp (the build directory may lie under a
// home of mode 0700), removed when the tests end.
std::string runnable_as(unsigned uid, const std::string& exe) {
  if (denied_as(uid, exe, X_OK).empty()) return exe;
  static std::map<std::string, std::string> copies;
  static std::string dir;
  if (auto it = copies.find(exe); it != copies.end()) return it->second;
  if (dir.empty()) {
    char name[] = "/tmp/brimlet-exe-XXXXXX";
    if (!::mkdtemp(name) || ::chmod(name, 0755) != 0) return exe;
    dir = name;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
  }
  std::string copy = dir + "/" + std::to_string(copies.size()) + "-" +
                     std::filesystem::path(exe).filename().string();
  std::error_code ec;
  std::filesystem::copy_file(exe, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || ::chmod(copy.c_str(), 0755) != 0) return exe;
  return copies[exe] = copy;
}

// A run with none of the options that need code in the child (limits,
// another user, an alarm, a closed standard output) is started with
// posix_spawn: unlike fork, it does not copy the test process's memory map,
// whose pages every later write would then have to copy back. False when
// this C library cannot, or the start failed (fork then says why, as 127).
bool spawned(started& p, const std::string& run, const std::string& dir,
             const std::vector<std::string>& args, const run_options& opt) {
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
  if (opt.fsize_limit || opt.nofile_limit || opt.memory_limit || opt.as_user ||
      opt.timeout_seconds || opt.closed_stdout)
    return false;
  std::vector<std::string> env_text = {"TZ=" + opt.tz};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TZ=", 3) != 0) env_text.push_back(*e);
  std::vector<char*> env, argv = {const_cast<char*>(run.c_str())};
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, p.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (opt.merged)
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, p.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  // The program gets the standard handles and nothing else of ours.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  int e = ::posix_spawn(&pid, run.c_str(), &fa, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) return false;
  p.pid = pid;
  return true;
#else
  (void)p, (void)run, (void)dir, (void)args, (void)opt;
  return false;
#endif
}

}  // namespace

std::string cannot_enter_as(unsigned uid, const std::string& dir) {
  std::string why = denied_as(uid, dir, X_OK);
  return why.empty() ? "" : "user " + std::to_string(uid) + " cannot enter " + dir + ": " + why;
}

started start_program(const std::string& exe, const std::string& dir,
                      const std::vector<std::string>& args, const run_options& opt) {
  started p;
  const std::string run = opt.as_user ? runnable_as(*opt.as_user, exe) : exe;
  p.io = std::make_shared<temp_dir>();
  p.out_path = *p.io / "out";
  p.err_path = *p.io / "err";
  if (spawned(p, run, dir, args, opt)) return p;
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
    argv.push_back(const_cast<char*>(run.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(run.c_str(), argv.data());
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


void adopt_orphans() {
#ifdef __linux__
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
}

void wait_for_orphans() {
#ifdef __linux__
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
#endif
}
