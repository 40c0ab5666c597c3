// What a receive of one file costs in calls to the host, counted by strace:
// the board's paths are found once a run, so the count stays the same
// however deep the board's directory lies.
#include <map>
#include <sstream>

#include "receive/receive_fixture.h"

namespace {

// The calls strace -c counted, by name, and their total.
struct call_counts {
  std::map<std::string, long> by_name;
  long total = 0;
  long stats_and_readlinks() const {
    long n = 0;
    for (const auto& [name, calls] : by_name)
      if (name.find("stat") != std::string::npos || name.find("readlink") != std::string::npos)
        n += calls;
    return n;
  }
};

// A line of the summary is "% time, seconds, usecs/call, calls, [errors,]
// syscall"; the last line's name is "total".
call_counts parse_summary(const std::string& text) {
  call_counts c;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() < 5 || f[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    long calls = std::strtol(f[3].c_str(), nullptr, 10);
    if (f.back() == "total")
      c.total = calls;
    else
      c.by_name[f.back()] += calls;
  }
  return c;
}

}  // namespace

TEST(SystemCalls, AOneFileReceiveStaysWithinItsCountsAtAnyDepth) {
  POSIX_ONLY("strace");
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own calls would be counted with the run's";
#endif
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  // The limits a one-file receive keeps, however deep its board lies; with
  // /F it also reads its report back and mails it.
  constexpr long most_calls = 250;
  struct board_case {
    const char* name;
    std::string under;  // the board's directory below the test's
    std::vector<std::string> args;
    long most_stats;
  };
  const std::vector<board_case> cases = {
      {"shallow", "b", {}, 40},
      {"ten deep", "1/2/3/4/5/6/7/8/9/b", {}, 40},
      {"shallow, /F", "b", {"/F"}, 44},
      {"ten deep, /F", "1/2/3/4/5/6/7/8/9/b", {"/F"}, 44},
  };
  for (const board_case& c : cases) {
    temp_dir t;
    std::string board = t.path;
    std::istringstream names(c.under);
    for (std::string name; std::getline(names, name, '/');) make_dir(board += "/" + name);
    // The directories as absolute paths, as a sysop's BRIMLET.CFG gives them.
    write_file(board + "/BRIMLET.CFG",
               "Node @2\r\nData @" + board + "/\r\nReceive @" + board + "/\r\n");
    write_file(board + "/EXTERNAL.NET",
               packet_bytes({file_packet(2, 1, new_years_eve, "HELLO.TXT", "hello")}));
    temp_dir io;
    std::vector<std::string> args = {"-f", "-c", "-o", io / "summary", brimlet_exe()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = run_program(strace, board, args);
    ASSERT_EQ(r.status, 0) << c.name << r.out << r.err;
    ASSERT_EQ(read_file(board + "/HELLO.TXT").value_or(""), "hello") << c.name;
    if (!c.args.empty()) {
      EXPECT_EQ(parse_packets(read_file(board + "/LOCAL.NET").value_or("")).size(), 1u)
          << c.name << ": the report is mailed";
    }
    call_counts n = parse_summary(read_file(io / "summary").value_or(""));
    ASSERT_GT(n.total, 0) << c.name << ": the summary was not read";
    EXPECT_LE(n.total, most_calls) << c.name;
    EXPECT_LE(n.stats_and_readlinks(), c.most_stats) << c.name;
  }
}
