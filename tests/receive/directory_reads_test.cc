// What a receive directory already holds costs a run nothing unless a file
// lands there, and then one read of it: counted in a trace of the real run.
#include <sstream>

#include "receive/receive_fixture.h"

namespace {

// How many times the run read `dir` through to its end, in an strace -y
// trace of getdents64.
[[maybe_unused]] int whole_reads(const std::string& trace, const std::string& dir) {
  std::istringstream lines(trace);
  int reads = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.find("getdents64(") != std::string::npos &&
        line.find("<" + dir + ">") != std::string::npos && line.size() >= 4 &&
        line.compare(line.size() - 4, 4, " = 0") == 0)
      ++reads;
  return reads;
}

}  // namespace

TEST_F(ReceiveRun, TheReceiveDirectoryIsReadOnlyWhenAFileLandsThereAndThenOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: strace";
#else
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  // Past the few thousand names from which a directory's names are kept for
  // the run, and other cases of the report's name, left by some other run.
  for (int n = 0; n < 10000; ++n) write_file(t / ("rcv/N" + std::to_string(n) + ".DAT"), "");
  struct run_case {
    const char* name;
    std::vector<packet> packets;
    std::vector<std::string> args;
    int reads;
    const char* landed;  // a file the run puts there, and what it holds; none when null
    const char* holds;
  };
  std::vector<packet> many;
  for (int n = 0; n < 300; ++n)
    many.push_back(file_packet(2, 1, new_years_eve, "M" + std::to_string(n) + ".TXT", "m"));
  const std::vector<run_case> cases = {
      {"packets for other nodes", {file_packet(3, 1, new_years_eve, "A.TXT", "a")}, {"/F"}, 0, nullptr, ""},
      {"a refused file", {file_packet(2, 1, new_years_eve, "..", "x")}, {"/F"}, 0, nullptr, ""},
      {"one file", {file_packet(2, 1, new_years_eve, "ONE.TXT", "one")}, {}, 1, "rcv/ONE.TXT", "one"},
      {"300 files", many, {"/F"}, 1, "rcv/M299.TXT", "m"},
  };
  for (const run_case& c : cases) {
    write_file(t / "rcv/brimlet.tmp", "left by another run");
    inbound(c.packets);
    temp_dir io;
    std::vector<std::string> args = {"-f", "-qq", "-y", "-e", "trace=getdents64", "-o",
                                     io / "trace", brimlet_exe()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = run_program(strace, t.path, args);
    // Said by the screen, not the status: LeakSanitizer fails a traced run.
    EXPECT_NE(r.out.find("Normal program termination."), std::string::npos) << c.name << r.out;
    std::string trace = read_file(io / "trace").value_or("");
    EXPECT_GT(whole_reads(trace, t / "data"), 0) << c.name << ": the trace was not read";
    EXPECT_EQ(whole_reads(trace, t / "rcv"), c.reads) << c.name;
    if (c.landed) {
      EXPECT_EQ(file(c.landed), c.holds) << c.name;
      // Read anyway, so the other cases of the report's name went with it.
      EXPECT_FALSE(exists(t / "rcv/brimlet.tmp")) << c.name;
    }
    EXPECT_FALSE(exists(t / "data/EXTERNAL.NET")) << c.name;
  }
#endif
}
