// pktdump: lists the packets of packet files. It only reads.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "pktdump/listing.h"

namespace {

void to_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void to_stderr(std::string_view text) {
  std::fflush(stdout);  // in the order they happened
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  dump_options o;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json")
      o.json = true;
    else if (arg == "--text")
      o.text = true;
    else
      files.push_back(arg);
  }
  if (files.empty()) {
    std::fputs("usage: pktdump [--json] [--text] FILE...\n", stderr);
    return 1;
  }
  int status = 0;
  dump_sink sink{to_stdout, to_stderr};
  for (const std::string& path : files)
    if (!dump_file(path, o, sink)) status = 1;
  std::fflush(stdout);
  return status;
}
