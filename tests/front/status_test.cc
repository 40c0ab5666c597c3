// brimlet --status on a board in each of its states, and --check on what it
// shows: every line exact, and nothing on the board changed by the look.
#include <gtest/gtest.h>

#include "receive/receive_fixture.h"

namespace {

constexpr std::uint32_t t0 = 1798761598;  // 2026-12-31 23:59:58 UTC

const std::string head = "Board of node 2: data directory data\\, receive directory rcv\\\r\n";
const std::string all_clear = "Nothing waits for the sysop.\r\n";

struct Status : ReceiveRun {
  std::string strace;
  void SetUp() override {
    ReceiveRun::SetUp();
    strace = find_program("strace");
  }
  std::string board() { return snapshot(t.path, {"data/", "rcv/"}); }
  // --status, checked to change nothing on the board.
  run_result status(std::vector<std::string> args = {}) {
    std::string before = board();
    args.insert(args.begin(), "--status");
    run_result r = run_brimlet(t.path, args);
    EXPECT_EQ(board(), before) << "--status changed the board";
    EXPECT_EQ(r.err, "");
    return r;
  }
  // A run killed on entry to its first `call` on `path`.
  void killed(const std::vector<std::string>& args, const std::string& call,
              const std::string& path) {
    std::vector<std::string> s = {"-f", "-qq", "-o", "/dev/null", "-P", path, "-P", t / path,
                                  "-e", "inject=" + call + ":signal=KILL:when=1", brimlet_exe()};
    s.insert(s.end(), args.begin(), args.end());
    ASSERT_EQ(run_program(strace, t.path, s).status, -1) << call << " was never made";
  }
};

}  // namespace

TEST_F(Status, CleanAndQueuedBoards) {
  run_result r = status();
  EXPECT_EQ(r.out, head + "P0.NET: none\r\nLOCAL.NET: none\r\n"
                          "EXTERNAL.NET: none: nothing to receive now\r\n" + all_clear);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(exists(t / "data/BRIMLET.LCK")) << "the look makes no lock file";

  // 41 + 39 + 37 bytes; node 3's oldest packet is the third.
  write_file(t / "data/P0.NET",
             packet_bytes({file_packet(3, 2, t0, "A.TXT", "aaaa"),
                           file_packet(5, 2, t0 + 60, "B.TXT", "bb"),
                           file_packet(3, 2, t0 - 3600, "C.TXT", "")}));
  net_header m;
  m.tonode = 2;
  m.touser = 1;
  m.maintype = MAIN_TYPE_MAIL;
  m.sendtime = t0;
  write_file(t / "data/LOCAL.NET", packet_bytes({make_packet(m, std::string("title\0body", 10))}));
  inbound({file_packet(2, 7, t0, "NEWS.TXT", "news")});
  r = status();
  EXPECT_EQ(r.out,
            head +
            "P0.NET: 3 packets, 117 bytes: for the network software to carry on\r\n"
            "  to node   packets        bytes  oldest sent\r\n"
            "        3         2           78  2026-12-31 22:59:58\r\n"
            "        5         1           39  2027-01-01 00:00:58\r\n"
            "LOCAL.NET: 1 packet, 34 bytes: mail for the network software to deliver here\r\n"
            "  to node   packets        bytes  oldest sent\r\n"
            "        2         1           34  2026-12-31 23:59:58\r\n"
            "EXTERNAL.NET: 1 packet, 41 bytes: for the next receive run\r\n"
            "  to node   packets        bytes  oldest sent\r\n"
            "        2         1           41  2026-12-31 23:59:58\r\n" + all_clear);
  EXPECT_EQ(r.status, 0);
}

TEST_F(Status, SetAsideInboundWaitsForTheSysop) {
  // A real receive of damaged inbound: the whole packet passes on, the cut
  // one is set aside.
  packet whole = file_packet(3, 7, t0, "A.TXT", "a");
  std::string cut = packet_bytes({file_packet(3, 7, t0, "B.TXT", "bbbb")});
  write_file(t / "data/EXTERNAL.NET", packet_bytes({whole}) + cut.substr(0, 30));
  ASSERT_EQ(receive().status, 1);
  ASSERT_TRUE(exists(t / "data/EXTERNAL.B01"));
  const std::string aside =
      "data\\EXTERNAL.B01: the damaged rest of an inbound file, set aside by a receive run. "
      "Look at it (pktdump data\\EXTERNAL.B01), then move it away or delete it.\r\n";
  run_result r = status();
  EXPECT_EQ(r.out, head +
                       "P0.NET: 1 packet, 38 bytes: for the network software to carry on\r\n"
                       "  to node   packets        bytes  oldest sent\r\n"
                       "        3         1           38  2026-12-31 23:59:58\r\n"
                       "LOCAL.NET: none\r\nEXTERNAL.NET: none: nothing to receive now\r\n" +
                       aside + "1 thing waits for the sysop.\r\n");
  EXPECT_EQ(r.status, 1);

  // --check says so too, and a run would still work.
  run_result c = run_brimlet(t.path, {"--check"});
  EXPECT_NE(c.out.find("  Warning: data\\EXTERNAL.B01 holds the damaged rest of an inbound "
                       "file, set aside by a receive run: look at it (pktdump "
                       "data\\EXTERNAL.B01), then move it away or delete it.\r\n"),
            std::string::npos) << c.out;
  EXPECT_NE(c.out.find("A run would work."), std::string::npos) << c.out;
  EXPECT_EQ(c.status, 0);
}

TEST_F(Status, RecordsWaitingAndWhatTheNextRunDoes) {
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  write_file(t / "data/P0.NET", packet_bytes({file_packet(3, 2, t0, "OLD.TXT", "o")}));
  std::string p0 = file("data/P0.NET");

  // A pass killed before it was on the disk: P0.NET holds part of it.
  inbound({file_packet(3, 7, t0, "X.TXT", "x"), file_packet(2, 7, t0, "Y.TXT", "y")});
  killed({}, "fdatasync", "data/P0.NET");
  ASSERT_TRUE(exists(t / "data/BRIMLET.JNL"));
  run_result r = status();
  EXPECT_NE(r.out.find("BRIMLET.INB: 2 packets, 76 bytes: EXTERNAL.NET as a pass that stopped "
                       "claimed it; the next receive run takes it first\r\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("BRIMLET.JNL records a pass that stopped: the next run puts P0.NET back "
                       "as it was and passes BRIMLET.INB on again.\r\n" + all_clear),
            std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);

  // Another writer appended after the pass's packets: every run stops.
  std::string grown = file("data/P0.NET") + packet_bytes({file_packet(9, 2, t0, "Z.TXT", "z")});
  write_file(t / "data/P0.NET", grown);
  r = status();
  EXPECT_NE(r.out.find("BRIMLET.JNL is left by an interrupted run, and every run stops on it "
                       "until the sysop has looked.\r\n  Error, an interrupted run was passing on "),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 thing waits for the sysop.\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(receive().status, 1) << "the run stops as --status said";

  // Put back as the pass found it: the next run repairs, as --status said.
  write_file(t / "data/P0.NET", p0);
  EXPECT_EQ(receive().status, 0);
  EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
  EXPECT_FALSE(exists(t / "data/BRIMLET.INB"));
  EXPECT_EQ(packets_in("data/P0.NET").size(), 3u) << "the pass was made again, once";
  p0 = file("data/P0.NET");

  // A send killed as it appends, before it said it was sent: its record
  // is in BRIMLET.LCK, and the next run takes back what it appended.
  write_file(t / "NEWS.TXT", "news");
  killed({"NEWS.TXT", "/N3"}, "write", "data/P0.NET");
  r = status();
  EXPECT_NE(r.out.find("\r\nBRIMLET.LCK holds the record of a send that had not said it was "
                       "sent: the next run takes its packet back from P0.NET (what is cut short "
                       "is cut off), so that a rerun of the send appends it once.\r\n" +
                       all_clear),
            std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("BRIMLET.JNL"), std::string::npos) << "one line for one send: " << r.out;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(receive().status, 0);
  EXPECT_EQ(file("data/P0.NET"), p0);
  EXPECT_EQ(status().out.find("BRIMLET.LCK holds"), std::string::npos);

  // Killed as it syncs the packet, its mark written: the packet stays, and
  // the note of it makes a rerun of the send append nothing.
  killed({"NEWS.TXT", "/N3"}, "fdatasync", "data/P0.NET");
  std::string appended = file("data/P0.NET");
  r = status();
  EXPECT_NE(r.out.find("\r\nBRIMLET.LCK holds the record of a send that was about to say it "
                       "was sent: the next run keeps its packet and notes it in BRIMLET.SNT, so "
                       "that a rerun of the send appends nothing.\r\n" + all_clear),
            std::string::npos) << r.out;
  EXPECT_EQ(receive().status, 0);
  EXPECT_EQ(file("data/P0.NET"), appended);
  r = status();
  EXPECT_NE(r.out.find("\r\nBRIMLET.SNT: 1 send noted as sent: a rerun of it appends nothing "
                       "(a note goes after a day).\r\n" + all_clear),
            std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);
}

TEST_F(Status, LastRunFromTheLog) {
  write_file(t / "NEWS.TXT", "news");
  ASSERT_EQ(run_brimlet(t.path, {"NEWS.TXT", "/N3", "--log", "data/BRIMLET.LOG"}).status, 0);
  ASSERT_EQ(run_brimlet(t.path, {"--log", "data/BRIMLET.LOG"}).status, 0);
  std::string log = file("data/BRIMLET.LOG");
  std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  last.pop_back();
  if (!last.empty() && last.back() == '\r') last.pop_back();  // Windows ends its lines CR LF
  ASSERT_NE(last.find(" receive end status 0"), std::string::npos) << log;
  // A line still being written counts for nothing.
  write_file(t / "data/BRIMLET.LOG", log + "2026-12-31 23:59:59 send end st");
  run_result r = status({"--log", "data/BRIMLET.LOG"});
  EXPECT_NE(r.out.find("\r\nLast run: " + last + "\r\n" + all_clear), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);
  r = status({"--log", "data/NONE.LOG"});
  EXPECT_NE(r.out.find("\r\nLast run: data/NONE.LOG cannot be read ("), std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0);
  // What stands in the log's place is named, not only that it failed.
  make_dir(t / "data/LOGS");
  r = status({"--log", "data/LOGS"});
  EXPECT_NE(r.out.find("\r\nLast run: data/LOGS cannot be read (a directory, not a packet "
                       "file).\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0);
}
