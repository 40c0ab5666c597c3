// The seam's run of a program: every argument reaches it whole, whatever it
// holds, and what became of it (its exit status, stopped after its time,
// could not start) comes back.
#include "platform/process.h"

#include <gtest/gtest.h>

#include "files.h"

namespace {

std::string probe() {
  std::string p = HOOK_PROBE_EXE;
#ifdef _WIN32
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
#endif
  return p;
}

TEST(RunProgram, EachArgumentReachesItWhole) {
  temp_dir t;
  const std::vector<std::string> args = {
      "plain", "two words", "", "a\"quote", "trailing\\", "slashes\\\\\"quote",
      "$(id)&;`x`'y'", "tab\there", "%f %%", "caf\xc3\xa9"};
  std::vector<std::string> argv = {probe(), t / "calls", "ok"};
  argv.insert(argv.end(), args.begin(), args.end());
  host::program_run r = host::run_program(argv, 30);
  EXPECT_EQ(r.how, host::program_run::exited) << r.why;
  EXPECT_EQ(r.code, 0);
  std::string want;
  for (std::size_t i = 0; i < args.size(); ++i) want += (i ? "|" : "") + args[i];
  EXPECT_EQ(read_file(t / "calls"), want + "\n");
}

struct ending {
  const char* what;
  std::string program;  // "" for the probe
  std::string mode;
  int how;
  int code;
};

TEST(RunProgram, SaysHowItEnded) {
  const ending cases[] = {
      {"exits 0", "", "ok", host::program_run::exited, 0},
      {"exits 3", "", "fail", host::program_run::exited, 3},
      {"hangs past its second", "", "hang", host::program_run::timed_out, 0},
      {"is not there", "no-such-program-anywhere", "ok", host::program_run::not_started, 0},
      {"is a batch file", "announce.BAT", "ok", host::program_run::not_started, 0},
  };
  for (const ending& c : cases) {
    SCOPED_TRACE(c.what);
#ifndef _WIN32
    if (c.program == "announce.BAT") continue;  // only Windows runs those through its shell
#endif
    temp_dir t;
    host::program_run r =
        host::run_program({c.program.empty() ? probe() : c.program, t / "calls", c.mode}, 1);
    EXPECT_EQ(r.how, c.how) << r.why;
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.why.empty(), c.how != host::program_run::not_started) << r.why;
    if (c.program.empty()) {
      EXPECT_EQ(read_file(t / "calls"), "\n") << "it ran once";
    }
  }
}

}  // namespace
