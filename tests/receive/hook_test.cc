// The exec rule: a program run once for each file a pass lands, with the
// file's facts as its arguments, never through a shell, stopped after its
// time, its outcome in the log; a kill of the run leaves each landed file's
// hook run once to its end, a rerun finishing it with %r 1.
#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "receive/receive_fixture.h"

namespace {

constexpr std::uint32_t sent = new_years_eve;

// The CRC-32 of zip and the packets, bit by bit: an oracle apart from ours.
std::string crc_hex(const std::string& bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  char out[9];
  std::snprintf(out, sizeof out, "%08x", ~c);
  return out;
}

std::string program_path(std::string p) {
#ifdef _WIN32
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
#endif
  return p;
}

// A file name with every character a DOS name may hold that a shell reads.
const std::string shell_name = "$(ID)&'.`!~";

std::vector<packet> hook_inbound() {
  return {
      file_packet(2, 7, sent, "NEWS.TXT", "news from seven"),      // new
      file_packet(2, 12, sent, "SPAM.TXT", "refused"),              // refused by rule
      file_packet(2, 3, sent, "README.DOC", "doc"),                  // kept beside
      file_packet(2, 9, sent, shell_name, "shell"),                  // new, a hostile name
      file_packet(2, 4, sent, "OLD.TXT", "replacing"),               // replaces
      file_packet(5, 7, sent, "THEIRS.TXT", "not for us"),
  };
}

void empty_dir(const std::string& dir) {
  for (const std::string& name : list_dir(dir)) std::remove((dir + "/" + name).c_str());
}

struct HookRun : ReceiveRun {
  std::string calls() { return read_file(t / "calls").value_or(""); }
  std::string log() { return read_file(t / "log").value_or(""); }
  // exec the probe in `mode`, then other lines.
  void rules(const std::string& mode, const std::string& more = "") {
    write_file(t / "BRIMLET.RUL", "refuse 12\nkeep README.*\nexec " +
                                      program_path(without_blanks(HOOK_PROBE_EXE)) + " " + program_path(t / "calls") +
                                      " " + mode + " %f %n %s %b %c %r 100%%\n" + more);
  }
  void SetUp() override {
    ReceiveRun::SetUp();
    reset();
  }
  // The board as before the first run.
  void reset() {
    empty_dir(t / "rcv");
    empty_dir(t / "data");
    std::remove((t / "log").c_str());
    std::remove((t / "calls").c_str());
    write_file(t / "rcv/README.DOC", "old doc");
    write_file(t / "rcv/OLD.TXT", "old");
    inbound(hook_inbound());
  }
  // The line the probe writes for a file of the receive directory.
  std::string call(const std::string& name, unsigned node, const std::string& bytes, int again) {
    return shown_path(t / "rcv/" + name) + "|" + name + "|" + std::to_string(node) + "|" +
           std::to_string(bytes.size()) + "|" + crc_hex(bytes) + "|" + std::to_string(again) +
           "|100%\n";
  }
  std::string landed(int again) {
    return call("NEWS.TXT", 7, "news from seven", again) + call("README.001", 3, "doc", again) +
           call(shell_name, 9, "shell", again) + call("OLD.TXT", 4, "replacing", again);
  }
  // The receive directory, the data directory and P0.NET's packets, but
  // the calls file and the log: what the run did.
  std::string did() { return snapshot(t / "rcv", {}) + snapshot(t / "data", {}); }
};

// Each landed file (new, kept beside, a hostile name, replacing) runs the
// program once, after the pass, in the order they landed, each field one
// argument whatever it holds; refused files, duplicates and packets for
// others run nothing; and the run prints, writes and exits as without it.
TEST_F(HookRun, EachLandedFileRunsItOnceWithItsFieldsAsArguments) {
  write_file(t / "BRIMLET.RUL", "refuse 12\nkeep README.*\n");
  run_result plain = receive({"--dupes"});
  std::string plain_did = did();
  reset();
  rules("ok");
  run_result r = receive({"--dupes", "--log", "log"});
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.status, plain.status);
  EXPECT_EQ(calls(), landed(0));
  EXPECT_EQ(did(), plain_did) << "the hooks changed nothing the run did";
  EXPECT_FALSE(exists(t / "data/BRIMLET.HOK"));
  EXPECT_NE(log().find("receive hook NEWS.TXT from @7 exit 0"), std::string::npos) << log();
  // Received again under --dupes: duplicates, no hook.
  inbound(hook_inbound());
  std::remove((t / "calls").c_str());
  r = receive({"--dupes"});
  EXPECT_EQ(calls(), "");
}

struct ending_case {
  const char* what;
  std::string program;  // "" for the probe
  std::string mode;
  std::string more;     // further rules
  std::string logged;   // how the log ends each hook's line
};

// However the program ends (fails, hangs past its time, cannot start), the
// run does what it did without it, the log says how it ended, and no later
// run starts it again.
TEST_F(HookRun, AFailingHangingOrMissingProgramChangesNothingAndIsLogged) {
  const ending_case cases[] = {
      {"fails", "", "fail", "", "exit 3"},
      {"hangs", "", "hang", "EXECTIME 1\n", "stopped after 1 second"},
      {"cannot start", "no-such-program-here", "ok", "", "could not start: "},
  };
  write_file(t / "BRIMLET.RUL", "refuse 12\nkeep README.*\n");
  run_result plain = receive();
  std::string plain_did = did();
  for (const ending_case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    if (c.program.empty()) {
      rules(c.mode, c.more);
    } else {
      write_file(t / "BRIMLET.RUL", "refuse 12\nkeep README.*\nexec " + c.program + " %f\n");
    }
    run_result r = receive({"--log", "log"});
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.status, plain.status);
    EXPECT_EQ(did(), plain_did);
    for (const char* name : {"NEWS.TXT", "README.001", "OLD.TXT"})
      EXPECT_NE(log().find(std::string("receive hook ") + name + " from @"), std::string::npos);
    std::regex line("receive hook NEWS.TXT from @7 " + c.logged);
    EXPECT_TRUE(std::regex_search(log(), line)) << log();
    EXPECT_FALSE(exists(t / "data/BRIMLET.HOK"));
    std::string before = calls();
    inbound({});
    receive();
    EXPECT_EQ(calls(), before) << "never run again";
  }
}

struct bad_exec {
  std::string line;
  std::string why;
  std::string first = "accept *";  // line 1
};

TEST_F(HookRun, CheckNamesEachBadExecLine) {
  const bad_exec bad[] = {
      {"exec", "too few fields: write \"exec COMMAND ARG...\""},
      {"exec %n", "the command \"%n\" holds a %: the program run is named as it is"},
      {"exec prog %x", "\"%x\" in \"%x\" is no field (write %f, %n, %s, %b, %c, %r or %%)"},
      {"exec prog a%", "\"%\" in \"a%\" is no field (write %f, %n, %s, %b, %c, %r or %%)"},
      {"exec prog A\x01", "a control byte in the line"},
      {"exectime", "too few fields: write \"exectime SECONDS\""},
      {"exectime 1 2", "too many fields: write \"exectime SECONDS\""},
      {"exectime 0", "\"0\" is no number of seconds (1 to 86400)"},
      {"exectime 86401", "\"86401\" is no number of seconds (1 to 86400)"},
      {"exectime 1s", "\"1s\" is no number of seconds (1 to 86400)"},
      {"exec b", "a second exec line (the first is on line 1)", "exec a %f"},
      {"exectime 9", "a second exectime line (the first is on line 1)", "exectime 5"},
  };
  for (const bad_exec& b : bad) {
    SCOPED_TRACE(b.line);
    write_file(t / "BRIMLET.RUL", b.first + "\n" + b.line + "\n");
    run_result check = receive({"--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("  Problem: BRIMLET.RUL line 2: " + b.why + "\r\n"),
              std::string::npos) << check.out;
    std::string before = snapshot(t.path, {"data/", "rcv/"});
    run_result r = receive();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + "\r\n\r\nError, BRIMLET.RUL line 2: " + b.why);
    EXPECT_EQ(snapshot(t.path, {"data/", "rcv/"}), before);
  }
}

TEST_F(HookRun, DryRunShowsEachCommandAndStatusListsTheRules) {
  rules("ok", "exectime 5\n");
  std::string before = snapshot(t.path, {"data/", "rcv/"});
  run_result dry = receive({"--dry-run"});
  EXPECT_EQ(dry.status, 0);
  std::string exe = program_path(without_blanks(HOOK_PROBE_EXE));
  EXPECT_NE(dry.out.find("\r\n              then run: " + exe + " " + program_path(t / "calls") +
                         " ok " + shown_path(t / "rcv/NEWS.TXT") + " NEWS.TXT 7 15 " +
                         crc_hex("news from seven") + " 0 100%"),
            std::string::npos) << dry.out;
  run_result status = receive({"--status"});
  EXPECT_NE(status.out.find("  line 3: exec " + exe), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("  line 4: exectime 5\r\n"), std::string::npos) << status.out;
  EXPECT_EQ(snapshot(t.path, {"data/", "rcv/"}), before);
  EXPECT_EQ(calls(), "");
  run_result check = receive({"--check"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out.find("Warning"), std::string::npos) << check.out;
}

// --check warns of a program named by a path that is not there, or is a
// directory; a run still works, and logs each hook that could not start.
TEST_F(HookRun, CheckWarnsOfAProgramThatIsNotThere) {
  for (const std::string& program : {t / "missing", t / "rcv"}) {
    SCOPED_TRACE(program);
    write_file(t / "BRIMLET.RUL", "exec " + program_path(program) + " %f\n");
    run_result check = receive({"--check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("  Warning: BRIMLET.RUL line 1: the program " + program_path(program) +
                             (program == t / "rcv" ? " is a directory" : " is not there") +
                             ": each landed file's hook would fail to start\r\n"),
              std::string::npos) << check.out;
  }
}

// Killed while the first hook runs: the next run, with other options and
// a dry run before it that changes nothing, runs the hook that was cut short
// and those never started, each with %r 1; the files stand once.
TEST_F(HookRun, AKillWhileAHookRunsIsFinishedByTheNextRunWithR1) {
  rules("kill");
  run_result killed = receive();
  ASSERT_NE(killed.status, 0) << killed.out;
  EXPECT_EQ(calls(), call("NEWS.TXT", 7, "news from seven", 0));
  ASSERT_TRUE(exists(t / "data/BRIMLET.HOK"));
  rules("ok");
  std::string before = snapshot(t.path, {"data/", "rcv/"});
  run_result dry = receive({"--dry-run"});
  EXPECT_NE(dry.out.find("An interrupted run left hooks to run: a real run would run them first, "
                         "with %r 1: NEWS.TXT from @7, README.001 from @3, "),
            std::string::npos) << dry.out;
  run_result status = receive({"--status"});
  EXPECT_NE(status.out.find("BRIMLET.HOK holds hooks an interrupted run did not finish"),
            std::string::npos) << status.out;
  EXPECT_EQ(snapshot(t.path, {"data/", "rcv/"}), before);
  run_result rerun = receive({"--keep", "--log", "log"});
  EXPECT_EQ(rerun.status, 0) << rerun.out;
  EXPECT_EQ(calls(), call("NEWS.TXT", 7, "news from seven", 0) + landed(1));
  EXPECT_NE(log().find("receive hook NEWS.TXT from @7 again exit 0"), std::string::npos) << log();
  EXPECT_FALSE(exists(t / "data/BRIMLET.HOK"));
  EXPECT_EQ(list_dir(t / "rcv"),
            (std::vector<std::string>{shell_name, "NEWS.TXT", "OLD.TXT", "README.001", "README.DOC"}));
  receive();
  EXPECT_EQ(calls(), call("NEWS.TXT", 7, "news from seven", 0) + landed(1)) << "once";
}

// Killed by strace as it starts the first hook, after the pass is on the
// disk: the repair finishes the pass, and the hooks, none of which ran,
// run once each with %r 1, but for a file that went meanwhile; a dry run
// before changes nothing.
TEST_F(HookRun, AKillBetweenLandingAndTheHookIsFinishedByTheNextRunWithR1) {
  POSIX_ONLY("strace kills the run at a call");
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  rules("ok");
  run_result killed = run_program(strace, t.path,
                                  {"-qq", "-o", "/dev/null", "-e", "trace=clone,clone3,vfork",
                                   "-e", "inject=clone,clone3,vfork:signal=KILL:when=1",
                                   brimlet_exe()});
  ASSERT_NE(killed.status, 0) << killed.out;
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(read_file(t / "rcv/NEWS.TXT"), "news from seven");
  ASSERT_TRUE(exists(t / "data/BRIMLET.JNL")) << "killed before the record went";
  std::string before = snapshot(t.path, {"data/", "rcv/"});
  run_result dry = receive({"--dry-run"});
  EXPECT_EQ(snapshot(t.path, {"data/", "rcv/"}), before);
  // One file went meanwhile: no program is told of it.
  std::remove((t / "rcv/OLD.TXT").c_str());
  run_result rerun = receive({"--keep", "--log", "log"});
  EXPECT_EQ(calls(), call("NEWS.TXT", 7, "news from seven", 1) + call("README.001", 3, "doc", 1) +
                         call(shell_name, 9, "shell", 1))
      << rerun.out;
  EXPECT_NE(log().find("receive hook OLD.TXT from @4 again not run: the file is gone"),
            std::string::npos) << log();
  EXPECT_FALSE(exists(t / "data/BRIMLET.HOK"));
  EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
  EXPECT_EQ(list_dir(t / "rcv"),
            (std::vector<std::string>{shell_name, "NEWS.TXT", "README.001", "README.DOC"}));
}

// The sysop stops the run (SIGTERM) while a hook runs: the hook is stopped
// with it, the run ends as it would have, and the next run runs that hook
// and the rest with %r 1.
TEST_F(HookRun, AStopSignalWhileAHookRunsStopsItAndLeavesItForTheNextRun) {
  POSIX_ONLY("the probe sends the run SIGTERM");
  write_file(t / "BRIMLET.RUL", "refuse 12\nkeep README.*\n");
  run_result plain = receive();
  std::string plain_rcv = snapshot(t / "rcv", {}), plain_out = file("data/P0.NET");
  reset();
  rules("term");
  run_result r = receive({"--log", "log"});
  EXPECT_EQ(r.status, plain.status);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(snapshot(t / "rcv", {}), plain_rcv);
  EXPECT_EQ(file("data/P0.NET"), plain_out);
  EXPECT_NE(log().find("receive hook NEWS.TXT from @7 stopped with the run: left for the next run"),
            std::string::npos) << log();
  EXPECT_EQ(calls(), call("NEWS.TXT", 7, "news from seven", 0));
  ASSERT_TRUE(exists(t / "data/BRIMLET.HOK"));
  rules("ok");
  receive();
  EXPECT_EQ(calls(), call("NEWS.TXT", 7, "news from seven", 0) + landed(1));
  EXPECT_FALSE(exists(t / "data/BRIMLET.HOK"));
}

// The calls of one run (not its hooks) that change the disk or start a
// program, each with how often it is made.
std::map<std::string, int> traced_calls(const std::string& strace, const std::string& dir) {
  temp_dir io;
  run_result r = run_program(strace, dir, {"-qq", "-o", io / "trace", brimlet_exe()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  static const std::regex call(R"(^([a-z_0-9]+)\()");
  static const std::vector<std::string> changing = {
      "openat", "write", "fsync", "fdatasync", "rename", "renameat", "renameat2", "unlink",
      "unlinkat", "ftruncate", "pwrite64", "clone", "clone3", "vfork", "wait4"};
  std::map<std::string, int> calls;
  std::istringstream trace(read_file(io / "trace").value_or(""));
  std::smatch m;
  for (std::string line; std::getline(trace, line);)
    if (std::regex_search(line, m, call) &&
        std::find(changing.begin(), changing.end(), m[1].str()) != changing.end())
      ++calls[m[1]];
  return calls;
}

// Killed at every call the run makes that changes the disk or starts or
// waits for a hook (after the files landed and before a hook started
// among them), then run again with other options: each landed file's hook
// ran to its end, once with %r 0 at most, and a second time only with %r 1,
// after a kill cut its first short or before its end was noted; a pass
// undone ran none of its hooks; the files and P0.NET stand once.
TEST_F(HookRun, KilledAtEveryCallEachLandedFileHookRunsOnce) {
  POSIX_ONLY("strace kills the run at a call");
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  // A kill at a wait leaves the hook running on: it is waited for before
  // the board is looked at, or its line could land after the look.
  adopt_orphans();
  auto setup = [&](const temp_dir& d) {
    make_dir(d / "data");
    make_dir(d / "rcv");
    write_file(d / "BRIMLET.CFG", "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n");
    write_file(d / "BRIMLET.RUL", "refuse 12\nexec " + without_blanks(HOOK_PROBE_EXE) + " " +
                                      d / "calls" + " ok %n %r\n");
    write_file(d / "rcv/OLD.TXT", "old");
    write_file(d / "data/EXTERNAL.NET", packet_bytes(hook_inbound()));
  };
  std::map<std::string, int> calls;
  {
    temp_dir d;
    setup(d);
    calls = traced_calls(strace, d.path);
  }
  ASSERT_GT(calls["wait4"] + calls["clone"] + calls["clone3"] + calls["vfork"], 0);
  const std::vector<std::string> names = {"NEWS.TXT", "README.DOC", shell_name, "OLD.TXT"};
  int kills = 0;
  for (const auto& [name, count] : calls) {
    for (int k = 1; k <= count; ++k) {
      SCOPED_TRACE("killed at " + name + " #" + std::to_string(k));
      temp_dir d;
      setup(d);
      run_result killed = run_program(
          strace, d.path,
          {"-qq", "-o", "/dev/null", "-e",
           "inject=" + name + ":signal=KILL:when=" + std::to_string(k), brimlet_exe()});
      kills += killed.status != 0;
      wait_for_orphans();
      std::string left = snapshot(d.path, {"data/", "rcv/"});
      run_brimlet(d.path, {"--dry-run"});
      EXPECT_EQ(snapshot(d.path, {"data/", "rcv/"}), left) << "a dry run changes nothing";
      run_result rerun = run_brimlet(d.path, {"/F", "--dupes"});
      // 1 when it received files, 0 when the killed run had committed.
      ASSERT_LE(rerun.status, 1) << rerun.out << rerun.err;
      std::map<std::string, std::vector<std::string>> seen;
      std::istringstream lines(read_file(d / "calls").value_or(""));
      for (std::string l; std::getline(lines, l);) {
        std::size_t bar = l.rfind('|');
        seen[l.substr(0, bar)].push_back(l.substr(bar + 1));
      }
      for (const std::string& n : names) {
        SCOPED_TRACE(n);
        const std::vector<std::string>& r = seen[n];
        ASSERT_GE(r.size(), 1u);
        ASSERT_LE(r.size(), 2u);
        if (r.size() == 2) {
          EXPECT_EQ(r[1], "1") << "a second run finishes the first";
        }
        seen.erase(n);
      }
      EXPECT_TRUE(seen.empty()) << (seen.empty() ? "" : seen.begin()->first);
      EXPECT_EQ(read_file(d / "rcv/NEWS.TXT"), "news from seven");
      EXPECT_EQ(read_file(d / "rcv/OLD.TXT"), "replacing");
      EXPECT_FALSE(exists(d / "rcv/NEWS.001"));
      EXPECT_EQ(parse_packets(read_file(d / "data/P0.NET").value_or("")).size(),
                hook_inbound().size());
      EXPECT_FALSE(exists(d / "data/BRIMLET.HOK"));
      EXPECT_FALSE(exists(d / "data/BRIMLET.JNL"));
    }
  }
  EXPECT_GT(kills, 10) << "the kills reached the run";
}

}  // namespace
