// pktdump: lists the packets of packet files. It only reads.
#include <cstdio>
#include <string>
#include <vector>

#include "pktdump/listing.h"

int main(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json")
      json = true;
    else
      files.push_back(arg);
  }
  if (files.empty()) {
    std::fputs("usage: pktdump [--json] FILE...\n", stderr);
    return 1;
  }
  int status = 0;
  for (const std::string& path : files) {
    std::string out, err;
    if (!dump_file(path, json, out, err)) status = 1;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
  }
  return status;
}
