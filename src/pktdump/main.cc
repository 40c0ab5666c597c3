// pktdump: lists the packets of packet files. It only reads.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "pktdump/listing.h"
#include "pktdump/summary.h"
#include "platform/process.h"

namespace {

const char* const usage =
    "usage: pktdump [--json] [--text] [--] FILE...\n"
    "       pktdump --summary [--] FILE...\n"
    "Lists the packets of packet files (P0.NET, EXTERNAL.NET, LOCAL.NET); reads only.\n"
    "  --json     one JSON object per packet\n"
    "  --text     each packet's text as well\n"
    "  --summary  packets, bytes and the oldest send time per destination node\n"
    "  --         what follows is a file name\n"
    "Exit status: 0 when every file reads to a clean end, 1 otherwise.\n";

// The length is passed on because a string_view need not end in a null byte.
void to_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void to_stderr(std::string_view text) {
  // stdout may still hold buffered lines; without this flush a message could appear ahead of the
  // listing lines that came before it.
  std::fflush(stdout);  // in the order they happened
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

// Reads the whole command line before opening any file, then either prints totals itself or hands
// each file to dump_file with the two writers above.
int main(int argc, char** argv) {
  host::binary_console();
  dump_options o;
  std::vector<std::string> files;
  bool names_only = false, summary = false;
  for (const std::string& arg : host::arguments(argc, argv)) {
    // rfind with position 0 tests only the start of the argument, so "-" or "-x" counts as a file
    // name.
    if (names_only || arg.rfind("--", 0) != 0) {
      files.push_back(arg);
    } else if (arg == "--") {
      // From here even "--json" or a second "--" is taken as a file.
      names_only = true;
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--text") {
      o.text = true;
    } else if (arg == "--summary") {
      summary = true;
    } else if (arg == "--help") {
      std::fputs(usage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::fputs("pktdump (brimlet) " BRIMLET_VERSION "\n", stdout);
      return 0;
    } else {
      std::fprintf(stderr, "pktdump: unknown option %s (pktdump --help lists the options)\n",
                   arg.c_str());
      return 1;
    }
  }
  if (files.empty()) {
    std::fputs(usage, stderr);
    return 1;
  }
  // Checked after the loop, so the order of the options does not matter.
  if (summary && (o.json || o.text)) {
    std::fputs("pktdump: --summary goes with neither --json nor --text\n", stderr);
    return 1;
  }
  // Only ever raised to 1: a bad file does not stop the later ones, and a good one after it does
  // not clear the failure.
  int status = 0;
  if (summary) {
    for (const std::string& path : files) {
      packet_totals t = total_packets(path);
      // Printed even when reading stopped early; the totals then cover the whole packets before
      // the problem.
      std::printf("%s\n", path.c_str());
      for (const std::string& line : totals_table(t)) std::printf("%s\n", line.c_str());
      std::printf("%s: %s\n", path.c_str(), totals_line(t).c_str());
      if (!t.problem.empty()) {
        to_stderr("pktdump: " + path + ": " + t.problem + "\n");
        status = 1;
      }
    }
    std::fflush(stdout);
    return status;
  }
  dump_sink sink{to_stdout, to_stderr};
  for (const std::string& path : files)
    if (!dump_file(path, o, sink)) status = 1;
  std::fflush(stdout);
  return status;
}
