// The kill sweeps' own tracer kills a run where strace's kill lands: at the
// k-th call of a name of each process apart, never at the program's own
// exec, and not at all past the last call of that name.
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"

#ifdef KILL_AT_EXE
namespace {

const std::string cfg1 = "Node @1\r\nData @data\\\r\nReceive @rcv\\\r\n";

void send_board(const temp_dir& t) {
  make_dir(t / "data");
  make_dir(t / "rcv");
  write_file(t / "BRIMLET.CFG", cfg1);
  write_file(t / "NEWS.TXT", "news");
}

run_result strace_killed_at(const std::string& dir, const std::string& call, int k,
                            const std::vector<std::string>& args) {
  std::vector<std::string> a = {"-f", "-qq", "-o", "/dev/null", "-e",
                                "inject=" + call + ":signal=KILL:when=" + std::to_string(k),
                                brimlet_exe()};
  a.insert(a.end(), args.begin(), args.end());
  return run_program(find_program("strace"), dir, a);
}

}  // namespace
#endif

// A send makes the same calls each time: killed at the last of each name's
// calls, and one past it, each tracer's run ends alike and leaves P0.NET
// of the same size and the lock file alike.
TEST(KillAt, KillsASendWhereStraceDoes) {
#ifndef KILL_AT_EXE
  GTEST_SKIP() << "kill_at is built on Linux only";
#else
  if (find_program("strace").empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  const std::vector<std::string> args = {"NEWS.TXT", "/N2"};
  std::map<std::string, int> calls;
  {
    temp_dir t, io;
    send_board(t);
    ASSERT_EQ(run_program(find_program("strace"), t.path,
                          {"-qq", "-o", io / "trace", brimlet_exe(), "NEWS.TXT", "/N2"})
                  .status,
              0);
    static const std::regex call(R"(^([a-z_0-9]+)\()");
    std::istringstream trace(read_file(io / "trace").value_or(""));
    std::smatch m;
    for (std::string line; std::getline(trace, line);)
      if (std::regex_search(line, m, call)) ++calls[m[1]];
  }
  ASSERT_GT(calls["write"], 0);
  int killed = 0;
  for (const auto& [name, count] : calls) {
    for (int k : {count, count + 1}) {
      SCOPED_TRACE(name + " #" + std::to_string(k));
      temp_dir a, b;
      send_board(a);
      send_board(b);
      run_result ours = run_killed_at(a.path, name, k, args);
      run_result theirs = strace_killed_at(b.path, name, k, args);
      EXPECT_EQ(ours.status, theirs.status);
      // The packets differ only in the second they were sent.
      EXPECT_EQ(read_file(a / "data/P0.NET").value_or("<none>").size(),
                read_file(b / "data/P0.NET").value_or("<none>").size());
      EXPECT_EQ(read_file(a / "data/BRIMLET.LCK").has_value(),
                read_file(b / "data/BRIMLET.LCK").has_value());
      killed += ours.status == -1;
    }
  }
  EXPECT_GT(killed, 10);
#endif
}

// A program the run starts is counted apart: killed at its own exec, the
// hook never ran, and the run goes on and says so, as under strace.
TEST(KillAt, CountsAProgramTheRunStartsApart) {
#ifndef KILL_AT_EXE
  GTEST_SKIP() << "kill_at is built on Linux only";
#else
  if (find_program("strace").empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  auto board = [](const temp_dir& t) {
    make_dir(t / "data");
    make_dir(t / "rcv");
    write_file(t / "BRIMLET.CFG", "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n");
    write_file(t / "BRIMLET.RUL",
               "exec " + without_blanks(HOOK_PROBE_EXE) + " " + t / "calls" + " ok %n\n");
    write_file(t / "data/EXTERNAL.NET",
               packet_bytes({file_packet(2, 7, 1798761598, "NEWS.TXT", "news")}));
  };
  temp_dir a, b;
  board(a);
  board(b);
  run_result ours = run_killed_at(a.path, "execve", 1, {"--log", "log"});
  run_result theirs = strace_killed_at(b.path, "execve", 1, {"--log", "log"});
  EXPECT_EQ(ours.status, 0) << ours.out;
  EXPECT_EQ(theirs.status, 0) << theirs.out;
  EXPECT_FALSE(exists(a / "calls"));
  EXPECT_FALSE(exists(b / "calls"));
  EXPECT_EQ(read_file(a / "rcv/NEWS.TXT"), "news");
  for (const temp_dir* t : {&a, &b})
    EXPECT_NE(read_file(*t / "log").value_or("").find("receive hook NEWS.TXT"), std::string::npos)
        << read_file(*t / "log").value_or("");
#endif
}
