// A program for the kill sweeps (Linux): it runs a program and kills it on
// entry to its K-th call of a name, as `strace -f -e inject=CALL:signal=KILL:when=K`
// does, but stops the program only at the calls named (a seccomp filter
// hands them to this tracer), not at every call. Each process the program
// starts is followed and counted apart, as strace counts them, and each
// name is counted apart.
//
//   kill_at CALL[,CALL...] K PROGRAM [ARG...]
//
// It waits for every process it follows to end, then ends as the program
// did: with its exit status, or killed by the same signal. It says nothing
// but why it could not run the program (exit status 2).
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#if defined(__x86_64__)
#define KILL_AT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define KILL_AT_ARCH AUDIT_ARCH_AARCH64
#else
#error "kill_at knows the calls of x86_64 and aarch64 only"
#endif

namespace {

struct call_name {
  const char* name;
  long number;
};

// The calls a run (or a program it starts) may make, by the names strace
// gives them: the older ones only x86_64 has, then those of every Linux.
#define CALL(n) {#n, SYS_##n},
const call_name calls[] = {
#if defined(__x86_64__)
    CALL(open) CALL(creat) CALL(stat) CALL(lstat) CALL(access) CALL(rename) CALL(unlink)
    CALL(mkdir) CALL(rmdir) CALL(link) CALL(symlink) CALL(readlink) CALL(chmod) CALL(chown)
    CALL(lchown) CALL(poll) CALL(select) CALL(dup2) CALL(vfork) CALL(fork) CALL(arch_prctl)
    CALL(getdents) CALL(utime) CALL(utimes) CALL(futimesat) CALL(time) CALL(alarm) CALL(pause)
    CALL(getpgrp) CALL(epoll_wait) CALL(epoll_create) CALL(eventfd) CALL(inotify_init)
    CALL(pipe)
#endif
    CALL(newfstatat) CALL(fadvise64) CALL(read) CALL(write) CALL(pread64) CALL(pwrite64)
    CALL(readv) CALL(writev) CALL(preadv) CALL(pwritev) CALL(openat) CALL(openat2) CALL(close)
    CALL(close_range) CALL(fstat) CALL(statx) CALL(lseek) CALL(getdents64) CALL(renameat)
    CALL(renameat2) CALL(unlinkat) CALL(mkdirat) CALL(linkat) CALL(symlinkat) CALL(readlinkat)
    CALL(fchmod) CALL(fchmodat) CALL(fchown) CALL(fchownat) CALL(faccessat) CALL(faccessat2)
    CALL(utimensat) CALL(umask) CALL(fsync) CALL(fdatasync) CALL(syncfs) CALL(sync)
    CALL(sync_file_range) CALL(ftruncate) CALL(truncate) CALL(fallocate) CALL(copy_file_range)
    CALL(sendfile) CALL(splice) CALL(readahead) CALL(flock) CALL(fcntl) CALL(ioctl) CALL(statfs)
    CALL(fstatfs) CALL(getxattr) CALL(lgetxattr) CALL(fgetxattr) CALL(setxattr) CALL(fsetxattr)
    CALL(listxattr) CALL(flistxattr) CALL(removexattr) CALL(getcwd) CALL(chdir) CALL(fchdir)
    CALL(dup) CALL(dup3) CALL(pipe2) CALL(mmap) CALL(munmap) CALL(mremap) CALL(mprotect)
    CALL(madvise) CALL(mincore) CALL(msync) CALL(mlock) CALL(munlock) CALL(memfd_create)
    CALL(brk) CALL(clone) CALL(clone3) CALL(execve) CALL(execveat) CALL(wait4) CALL(waitid)
    CALL(ppoll) CALL(pselect6) CALL(epoll_create1) CALL(epoll_ctl) CALL(epoll_pwait)
    CALL(eventfd2) CALL(inotify_init1) CALL(pidfd_open) CALL(pidfd_send_signal) CALL(nanosleep)
    CALL(clock_nanosleep) CALL(clock_gettime) CALL(clock_getres) CALL(gettimeofday)
    CALL(rt_sigaction) CALL(rt_sigprocmask) CALL(rt_sigreturn) CALL(rt_sigsuspend)
    CALL(sigaltstack) CALL(kill) CALL(tgkill) CALL(tkill) CALL(setpgid) CALL(getpgid)
    CALL(setsid) CALL(getsid) CALL(getpid) CALL(getppid) CALL(gettid) CALL(getuid)
    CALL(geteuid) CALL(getgid) CALL(getegid) CALL(getresuid) CALL(getresgid) CALL(getgroups)
    CALL(setuid) CALL(setgid) CALL(setgroups) CALL(setresuid) CALL(setresgid) CALL(capget)
    CALL(capset) CALL(uname) CALL(sysinfo) CALL(times) CALL(getrusage) CALL(prlimit64)
    CALL(getrandom) CALL(futex) CALL(set_tid_address) CALL(set_robust_list) CALL(rseq)
    CALL(prctl) CALL(exit) CALL(exit_group) CALL(sched_yield) CALL(sched_getaffinity)
    CALL(sched_setaffinity) CALL(membarrier) CALL(restart_syscall) CALL(getitimer)
    CALL(setitimer) CALL(timerfd_create) CALL(signalfd4) CALL(socket) CALL(connect)
    CALL(sendto) CALL(recvfrom)
};
#undef CALL

long number_of(const std::string& name) {
  for (const call_name& c : calls)
    if (name == c.name) return c.number;
  return -1;
}

// The filter: a call of one of `numbers` stops for the tracer, with its
// place in the list as the event's data; every other call goes on.
std::vector<sock_filter> filter_for(const std::vector<long>& numbers) {
  std::vector<sock_filter> f = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, KILL_AT_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
  };
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __u32(numbers[i]), 0, 1));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE | __u32(i)));
  }
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return f;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "kill_at: %s\n", why.c_str());
  std::exit(2);
}

[[noreturn]] void run_filtered(const std::vector<long>& numbers, char** argv) {
  std::vector<sock_filter> f = filter_for(numbers);
  sock_fprog prog = {static_cast<unsigned short>(f.size()), f.data()};
  if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
  ::raise(SIGSTOP);  // the tracer sets its options before the filter counts
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0)
    _exit(126);
  ::execvp(argv[0], argv);
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: kill_at CALL[,CALL...] K PROGRAM [ARG...]");
  std::vector<long> numbers;
  std::string names = argv[1];
  for (std::size_t at = 0; at <= names.size();) {
    std::size_t comma = names.find(',', at);
    if (comma == std::string::npos) comma = names.size();
    std::string name = names.substr(at, comma - at);
    long n = number_of(name);
    if (n < 0) fail("no call named \"" + name + "\" here");
    numbers.push_back(n);
    at = comma + 1;
  }
  long k = std::strtol(argv[2], nullptr, 10);
  if (k < 1) fail("K must be 1 or more");

  pid_t first = ::fork();
  if (first < 0) fail(std::strerror(errno));
  if (first == 0) run_filtered(numbers, argv + 3);
  int st = 0;
  if (::waitpid(first, &st, 0) != first || !WIFSTOPPED(st)) fail("the program did not start");
  long options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                 PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (::ptrace(PTRACE_SETOPTIONS, first, nullptr, options) != 0) fail(std::strerror(errno));
  ::ptrace(PTRACE_CONT, first, nullptr, nullptr);

  std::set<pid_t> live = {first};
  std::map<pid_t, std::map<unsigned long, long>> seen;  // each process's calls, by name
  bool started = false;  // the program's own exec is done: strace counts only from there
  int first_status = 0;
  while (!live.empty()) {
    pid_t pid = ::waitpid(-1, &st, __WALL);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (WIFEXITED(st) || WIFSIGNALED(st)) {
      live.erase(pid);
      seen.erase(pid);  // its number may come again, for a process of its own
      if (pid == first) first_status = st;
      continue;
    }
    if (!WIFSTOPPED(st)) continue;
    int sig = WSTOPSIG(st), event = st >> 16;
    if (live.insert(pid).second && sig == SIGSTOP && event == 0) {
      ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);  // a new process, stopped as it starts
      continue;
    }
    if (event == PTRACE_EVENT_EXEC && pid == first) started = true;
    if (event == PTRACE_EVENT_SECCOMP) {
      unsigned long which = 0;
      ::ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &which);
      if ((started || pid != first) && ++seen[pid][which] == k) {
        ::kill(pid, SIGKILL);  // on entry: the call is never made
        continue;
      }
      ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
      continue;
    }
    // A fork, clone or exec seen, or a signal on its way: it goes on, with
    // its signal (a trap of this tracer's own is not passed on).
    ::ptrace(PTRACE_CONT, pid, nullptr, event != 0 || sig == SIGTRAP ? 0 : sig);
  }
  if (WIFSIGNALED(first_status)) {
    ::signal(WTERMSIG(first_status), SIG_DFL);
    ::kill(::getpid(), WTERMSIG(first_status));
  }
  return WIFEXITED(first_status) ? WEXITSTATUS(first_status) : 2;
}
