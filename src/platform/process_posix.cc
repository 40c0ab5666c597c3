#include "platform/process.h"
#include "platform/disk_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>

extern char** environ;

namespace host {

namespace {

volatile sig_atomic_t noted = 0;

void note(int sig) { noted = sig; }

}  // namespace

void catch_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = note;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

int stop_signal() { return noted; }

long process_id() { return long(::getpid()); }

std::tm local_time(std::time_t when) {
  std::tm t{};
  ::localtime_r(&when, &t);
  return t;
}

void binary_console() {}  // bytes already

void buffer_own_output() {
  static char out_buffer[BUFSIZ];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
}

bool streams_shared() {
  struct stat out, err;
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void pause_ms(int ms) {
  // What the disk's last look saw is no answer after a wait, nor after a
  // program of the run's ran: others may have changed the file meanwhile.
  ++disk::detail::host_calls_made;
  struct timespec t = {ms / 1000, long(ms % 1000) * 1000000L};
  ::nanosleep(&t, nullptr);
}

}  // namespace host

namespace host {

bool put_text(std::FILE* stream, std::string_view utf8) {
  bool whole = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
  return std::fflush(stream) == 0 && whole;
}

}  // namespace host

namespace host {

namespace {

// How a child that ended did: its exit status, or the signal that ended it.
void ended(int st, program_run& out) {
  out.how = program_run::exited;
  out.by_signal = WIFSIGNALED(st);
  out.code = out.by_signal ? WTERMSIG(st) : WEXITSTATUS(st);
}

// Its process group is asked to end, and after a grace of two seconds
// made to; the child itself is waited for.
void stop_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  for (int waited = 0; waited < 2000; waited += 20) {
    int st;
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      ::kill(-pid, SIGKILL);  // what it started, if it left any
      return;
    }
    pause_ms(20);
  }
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Standard input from the null device, output and error to it; the signals
// this run catches or ignores as a new program has them; a process group
// of its own, so that it and what it starts can be stopped together, and a
// Ctrl-C meant for the run does not reach it.
int spawn(pid_t& pid, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &defaults);
  posix_spawnattr_setpgroup(&at, 0);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                    POSIX_SPAWN_SETSIGDEF);
  int e = ::posix_spawnp(&pid, args[0], &fa, &at, args.data(), environ);
  posix_spawnattr_destroy(&at);
  posix_spawn_file_actions_destroy(&fa);
  return e;
}

// A descriptor that turns readable once the child ends (Linux), so that
// the wait for a quick program takes no sleep; -1 where the host has none.
int end_of(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  return int(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Up to `ms` for the child to end: on its descriptor when there is one (a
// stop signal cuts that wait short), else a sleep.
void wait_for(int ended_fd, int ms) {
  if (ended_fd < 0) return pause_ms(ms);
  ++disk::detail::host_calls_made;  // as after a wait (pause_ms)
  struct pollfd p = {ended_fd, POLLIN, 0};
  if (::poll(&p, 1, ms) < 0 && errno != EINTR) pause_ms(ms);  // never a busy loop
}

// The child waited for until it ends, its time is up or a stop signal is
// noted. Without a descriptor to wait on, the sleeps between looks grow
// from 1 ms to 50; with one, a look every 50 ms still sees a stop signal
// that came just before the wait.
program_run waited(pid_t pid, int ended_fd, unsigned seconds) {
  program_run out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (int ms = 1;; ms = ms < 50 ? ms * 2 : 50) {
    int st = 0;
    pid_t w = ::waitpid(pid, &st, WNOHANG);
    if (w == pid) {
      ended(st, out);
      return out;
    }
    if (w < 0 && errno != EINTR) {  // not ours to wait for any more: nothing to tell
      out.how = program_run::exited;
      return out;
    }
    bool late = std::chrono::steady_clock::now() >= deadline;
    if (late || stop_signal() != 0) {
      stop_group(pid);
      out.how = late ? program_run::timed_out : program_run::interrupted;
      return out;
    }
    wait_for(ended_fd, ended_fd < 0 ? ms : 50);
  }
}

}  // namespace

program_run run_program(const std::vector<std::string>& argv, unsigned seconds) {
  program_run out;
  ++disk::detail::host_calls_made;  // as after a wait (pause_ms)
  if (argv.empty() || argv[0].empty()) {
    out.why = "no program named";
    return out;
  }
  pid_t pid = 0;
  if (int e = spawn(pid, argv); e != 0) {
    out.why = std::strerror(e);
    return out;
  }
  int ended_fd = end_of(pid);
  out = waited(pid, ended_fd, seconds);
  if (ended_fd >= 0) ::close(ended_fd);
  return out;
}

}  // namespace host
