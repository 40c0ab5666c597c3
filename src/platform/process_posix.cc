#include "platform/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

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

bool streams_shared() {
  struct stat out, err;
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void pause_ms(int ms) {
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
