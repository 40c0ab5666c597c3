// A program for the exec rule's tests: it appends one line to the file its
// first argument names, holding its other arguments separated by '|', then
// does what its second argument says: "ok" exits 0, "fail" exits 3, "hang"
// waits until it is stopped, "kill" kills the program that started it, as
// a kill of the run while its hook runs, and "term" sends it SIGTERM
// (POSIX), as the sysop stopping the run, then waits to be stopped.
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

void pause_a_second() {
#ifdef _WIN32
  Sleep(1000);
#else
  sleep(1);
#endif
}

// Ends the program that started this one at once, as a kill would.
void kill_parent() {
#ifdef _WIN32
  HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  DWORD self = GetCurrentProcessId(), parent = 0;
  for (BOOL more = Process32First(all, &e); more; more = Process32Next(all, &e))
    if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
  CloseHandle(all);
  if (HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, parent)) {
    TerminateProcess(p, 9);
    CloseHandle(p);
  }
#else
  kill(getppid(), SIGKILL);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string line;
  for (int i = 3; i < argc; ++i) line += std::string(i > 3 ? "|" : "") + argv[i];
  line += "\n";
  if (std::FILE* f = std::fopen(argv[1], "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
  std::string mode = argv[2];
  if (mode == "fail") return 3;
#ifndef _WIN32
  if (mode == "term") {
    kill(getppid(), SIGTERM);
    mode = "hang";
  }
#endif
  if (mode == "hang")
    for (;;) pause_a_second();
  if (mode == "kill") {
    kill_parent();
    pause_a_second();
  }
  return 0;
}
