#include <csignal>
#include <string>
#include <vector>

#include "front/front.h"

int main(int argc, char** argv) {
  // A write past a file-size limit must fail as a write, so the packet files
  // can be put back, rather than kill the run half-way.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run(args);
}
