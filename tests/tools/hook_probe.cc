// A program for the exec rule's tests: it appends one line to the file its
// first argument names, holding its other arguments separated by '|', then
// does what its second argument says: "ok" exits 0, "fail" exits 3, "hang"
// waits until it is stopped, "kill" kills the program that started it, as
// a kill of the run while its hook runs, and "term" sends it SIGTERM
// (POSIX), as the sysop stopping the run, then waits to be stopped.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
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

// The arguments in UTF-8: on Windows from the wide command line, whatever
// the code page.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; wide && i < n; ++i) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string a(std::size_t(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, a.data(), size, nullptr, nullptr);
    out.push_back(a);
  }
  if (wide) LocalFree(wide);
  return out;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = arguments(argc, argv);
  if (args.size() < 3) return 2;
  std::string line;
  for (std::size_t i = 3; i < args.size(); ++i) line += (i > 3 ? "|" : "") + args[i];
  line += "\n";
  if (std::FILE* f = std::fopen(args[1].c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
  std::string mode = args[2];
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
