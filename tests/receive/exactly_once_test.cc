// Every packet passed on once however runs end or overlap: two runs at once,
// a console that goes away, a signal mid-pass, a run killed mid-pass and the
// repair that follows it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "receive/receive_fixture.h"

namespace {

// Runs the real program on a small board, overlaps it, cuts it off or kills it, and compares the
// files left behind with what one undisturbed pass gives. SetUp() builds the inbound packets and,
// beside them, `pass`, the same packets as they must come out. P0.NET has to equal `old` followed
// by `pass`, so a lost, doubled or reordered packet shows as a difference. A run uses up
// EXTERNAL.NET and fills rcv, so a test with several rounds calls reset() before each.
struct ExactlyOnce : ReceiveRun {
  std::vector<packet> old = {file_packet(8, 2, 1, "OLD.TXT", std::string(900, 'o'))};
  std::vector<packet> in;
  std::vector<packet> pass;  // `in` as it must be passed on

  void SetUp() override {
    ReceiveRun::SetUp();
    for (int i = 0; i < 20; ++i) {
      // True for i = 0, 4, 8, 12 and 16: five files for node 2, which must land in rcv and be
      // marked done, among fifteen packets for node 3 that pass on unchanged.
      bool ours = i % 4 == 0;
      std::string name = "F";
      name += std::to_string(i);
      name += ".TXT";
      // Name, length and fill letter all depend on i (F0.TXT is 200 'a's, F19.TXT is 903 't's), so
      // no two packets can be mistaken for each other in a comparison.
      packet p = file_packet(ours ? 2 : 3, 1, new_years_eve, name,
                             std::string(200 + 37 * i, char('a' + i)));
      in.push_back(p);
      pass.push_back(ours ? done(p) : p);
    }
    write_file(t / "WIDE.TXT", "a file for node 3");
    reset();
  }
  void reset() {
    write_file(t / "data/P0.NET", packet_bytes(old));
    inbound(in);
    for (const std::string& name : list_dir(t / "rcv")) std::remove((t / "rcv/" + name).c_str());
  }
  std::vector<packet> expected(bool with_send) {
    std::vector<packet> want = old;
    want.insert(want.end(), pass.begin(), pass.end());
    if (with_send) want.push_back(sent_packet());
    return want;
  }
  // The send time is 0 because outbound_in_order() clears the real one, which depends on when the
  // run happened. The text must stay the same as what SetUp() writes to WIDE.TXT.
  packet sent_packet() { return file_packet(3, 2, 0, "WIDE.TXT", "a file for node 3"); }
  // P0.NET with the send time of the one sent packet cleared and that packet
  // moved to the end, so that either order of two runs compares the same.
  std::vector<packet> outbound_in_order() {
    std::vector<packet> got = packets_in("data/P0.NET");
    auto is_sent = [](const packet& p) { return p.text.rfind(name_field("WIDE.TXT"), 0) == 0; };
    // The partition is stable, so the other packets keep their order and a pass written out of
    // order still fails the comparison. A packet sent twice also stays in the list, making it one
    // too long.
    auto it = std::stable_partition(got.begin(), got.end(), [&](const packet& p) { return !is_sent(p); });
    for (; it != got.end(); ++it) it->h.sendtime = 0;
    return got;
  }
};

// Only looks for the program. The skip itself has to stand in the test body, since GTEST_SKIP
// returns just from the function it is in.
std::string strace_or_skip() { return find_program("strace"); }

}  // namespace

TEST_F(ExactlyOnce, TwoRunsAtOnce) {
  struct {
    const char* name;
    std::vector<std::string> first, second;
    run_options first_opt;
    bool receive_done;  // the receive's pass lands
    bool sent;          // a send is among them
  } cases[] = {
      {"receive + receive", {"/F"}, {"/F"}, {}, true, false},
      {"send + receive", {"WIDE.TXT", "/N3"}, {}, {}, true, true},
#ifndef _WIN32  // a file-size limit makes the receive fail: POSIX only
      {"failing receive + send", {}, {"WIDE.TXT", "/N3"}, file_size_limit(2000), false, true},
#endif
  };
  for (const auto& c : cases) {
    // How far the two runs overlap depends on the scheduler, so each case is tried several times
    // from a fresh board.
    for (int round = 0; round < 8; ++round) {
      reset();
      started a = start_program(brimlet_exe(), t.path, c.first, c.first_opt);
      started b = start_program(brimlet_exe(), t.path, c.second);
      run_result ra = wait_program(a), rb = wait_program(b);
      std::string label = c.name;
      label += " round ";
      label += std::to_string(round);
      // In "receive + receive" one run finds the packets already taken; that is still success, so
      // both must end with 0.
      EXPECT_EQ(rb.status, 0) << label << rb.out;
      EXPECT_EQ(ra.status, c.receive_done ? 0 : 1) << label << ra.out;
      // Counts for the three cases: 1 + 20 = 21 packets, 1 + 20 + 1 = 22, and 1 + 1 = 2 when the
      // receive fails and only the send may show.
      std::vector<packet> want = old;
      if (c.receive_done) want.insert(want.end(), pass.begin(), pass.end());
      if (c.sent) want.push_back(sent_packet());
      EXPECT_EQ(outbound_in_order(), want) << label;
      EXPECT_EQ(exists(t / "data/EXTERNAL.NET"), !c.receive_done) << label;
      EXPECT_FALSE(exists(t / "data/BRIMLET.JNL")) << label;
      if (HasFailure()) return;
    }
  }
}

TEST_F(ExactlyOnce, ASecondRunWaitsForTheFirst) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: flock from the test";
#else
  int fd = ::open((t / "data/BRIMLET.LCK").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  started run = start_program(brimlet_exe(), t.path, {});
  // The run has to reach the lock within this time. If it got there after the close below, it
  // would have nothing to wait for and the check for the waiting line would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(exists(t / "data/EXTERNAL.NET")) << "nothing is done while the lock is held";
  EXPECT_EQ(file("data/P0.NET"), packet_bytes(old));
  ::close(fd);
  run_result r = wait_program(run);
  EXPECT_EQ(r.status, 0);
  std::string waiting = "\r\n\r\nWaiting for another Brimlet run to finish with data\\...";
  ASSERT_EQ(r.out.substr(0, banner.size() + waiting.size()), banner + waiting);
  // The first message starts exactly at banner.size(), so searching from one character later can
  // find only a second one.
  EXPECT_EQ(r.out.find(waiting, banner.size() + 1), std::string::npos) << "said once";
  EXPECT_EQ(packets_in("data/P0.NET"), expected(false));
#endif
}

TEST_F(ExactlyOnce, AConsoleThatGoesAwayDoesNotStopTheRun) {
  run_options opt;
  opt.closed_stdout = true;
  run_result r = receive({"/F"}, opt);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(packets_in("data/P0.NET"), expected(false));
  EXPECT_FALSE(exists(t / "data/EXTERNAL.NET"));
  EXPECT_EQ(packets_in("data/LOCAL.NET").size(), 1u);
  // Names compare character by character, which puts F12 and F16 before F4. The full list also
  // shows that no temporary file stays behind.
  EXPECT_EQ(list_dir(t / "rcv"), (std::vector<std::string>{"F0.TXT", "F12.TXT", "F16.TXT",
                                                           "F4.TXT", "F8.TXT"}));
}

TEST_F(ExactlyOnce, ASignalMidPassPutsEverythingBack) {
  std::string strace = strace_or_skip();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  // The first sync_file_range comes when the first received file is written:
  // the signal comes in the middle of the pass.
  for (const char* sig : {"TERM", "INT", "HUP"}) {
    reset();
    run_result r = run_program(strace, t.path,
                               {"-f", "-qq", "-o", "/dev/null", "-e",
                                std::string("inject=sync_file_range:signal=") + sig + ":when=1",
                                brimlet_exe(), "/F"});
    // Status 1 means the run caught the signal and ended by itself; a run that is killed outright
    // gives -1, as in the next test.
    EXPECT_EQ(r.status, 1) << sig;
    // The signal is not acted on at once: F0.TXT still gets its "successful." before the run
    // reports the stop.
    EXPECT_EQ(r.out, banner + extracting("F0.TXT      ", 1) + "successful." +
                         "\r\n\r\nError, run stopped by a signal" +
                         "\r\n\r\nSending feedback...")
        << sig;
    expect_board_as_it_was(t.path, packet_bytes(old), packet_bytes(in), sig);
    EXPECT_FALSE(exists(t / "rcv/BRIMLET.TMP")) << sig;
    run_result again = receive();
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(packets_in("data/P0.NET"), expected(false)) << sig;
  }
}

TEST_F(ExactlyOnce, ARunKilledMidPassIsUndoneByTheNext) {
  std::string strace = strace_or_skip();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  // SIGKILL cannot be caught, so the run has no chance to put anything back and its record stays
  // for the next one. The -P option limits the injection to calls on BRIMLET.JNL, leaving writes
  // to other files alone.
  auto kill_mid_pass = [&] {
    // Killed as it writes its "commit" step: the whole pass is in P0.NET.
    run_result r = run_program(strace, t.path,
                               {"-f", "-qq", "-o", "/dev/null", "-P", t / "data/BRIMLET.JNL", "-e",
                                "inject=write:signal=KILL", brimlet_exe()});
    EXPECT_EQ(r.status, -1);
    ASSERT_TRUE(exists(t / "data/BRIMLET.JNL"));
  };

  kill_mid_pass();
  std::string p0_host = t / "data/P0.NET";
  std::string half = file("data/P0.NET");
  EXPECT_GT(half.size(), packet_bytes(old).size()) << "part of the pass had reached P0.NET";
  run_result r = receive();
  EXPECT_EQ(r.status, 0);
  // Both sides are cut 60 characters after the banner, so only the start of the repair message is
  // compared, however long the directory's path is.
  EXPECT_EQ(r.out.substr(0, banner.size() + 60),
            (banner + "\r\n\r\nPut " + p0_host + " back as it was before an interrupted run")
                .substr(0, banner.size() + 60));
  // One run does both steps: it first cuts the half-finished pass off P0.NET, then passes the same
  // packets on again. Without the first step they would be there twice.
  EXPECT_EQ(packets_in("data/P0.NET"), expected(false));
  EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
  for (const std::string& name : list_dir(t / "rcv")) EXPECT_EQ(name.find(".brimlet-"), std::string::npos);

  // Another writer appended meanwhile: the run cannot tell its packets from
  // the pass, so it changes nothing and asks the sysop.
  reset();
  kill_mid_pass();
  std::string foreign = packet_bytes({file_packet(9, 2, 5, "OTHER.TXT", "someone else")});
  write_file(t / "data/P0.NET", file("data/P0.NET") + foreign);
  std::string p0 = file("data/P0.NET"), record = file("data/BRIMLET.JNL");
  r = receive();
  EXPECT_EQ(r.status, 1);
  // The byte named is the length of P0.NET before the interrupted pass, here the size of the one
  // old packet, which is where the sysop has to start looking.
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, an interrupted run was passing on " + t.path +
                       "/data/BRIMLET.INB, and " + p0_host +
                       " no longer ends with its packets. Nothing was changed: from byte " +
                       std::to_string(packet_bytes(old).size()) +
                       " it holds the start of the run's packets and then another program's; "
                       "check them, and keep " + t.path +
                       "/data/BRIMLET.JNL until a run finishes with it (without it the packets "
                       "would pass on twice)");
  EXPECT_EQ(file("data/P0.NET"), p0);
  EXPECT_EQ(file("data/BRIMLET.JNL"), record);
  // The inbound packets stay under the name the killed run claimed them by, so they can still be
  // received once the sysop has sorted out P0.NET.
  EXPECT_EQ(file("data/BRIMLET.INB"), packet_bytes(in));
}

TEST_F(ExactlyOnce, ARecordCutShortIsDropped) {
  // The record breaks off inside its second line, with no newline. It must not block the run,
  // which goes on to an ordinary pass.
  write_file(t / "data/BRIMLET.JNL", "BRIMLET RECORD 1\nleftovers /nowhere/ .brim");
  run_result r = receive();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(packets_in("data/P0.NET"), expected(false));
  EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
}

TEST_F(ExactlyOnce, OnlyNoSuchFileMeansNothingToReceive) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: a symbolic link loop";
#else
  std::remove((t / "data/EXTERNAL.NET").c_str());
  // Opening a link to itself fails with a different error from a missing file. Treating both alike
  // would end the run with status 0, as if nothing had arrived. The real file is removed first
  // because symlink() does not replace an existing name.
  ASSERT_EQ(::symlink("EXTERNAL.NET", (t / "data/EXTERNAL.NET").c_str()), 0);  // a loop
  run_result r = receive();
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, data\\EXTERNAL.NET is a link that leads nowhere");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("data/P0.NET"), packet_bytes(old));
#endif
}
