// A program for the exec rule's tests: it appends one line to the file its
// first argument names, holding its other arguments separated by '|', then
// does what its second argument says: "ok" exits 0, "fail" exits 3, "hang"
// waits until it is stopped, "kill" kills the program that started it
// (POSIX), as a kill of the run while its hook runs.
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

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
  if (mode == "hang")
    for (;;) {
#ifdef _WIN32
      Sleep(1000);
#else
      sleep(1);
#endif
    }
#ifndef _WIN32
  if (mode == "kill") {
    kill(getppid(), SIGKILL);
    sleep(1);
  }
#endif
  return 0;
}
