// Receive runs of the built program: what is extracted, what is passed on to
// P0.NET, and what every kind of failed run leaves behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "receive/receive_fixture.h"

namespace {

packet other_kind(std::uint16_t to, std::uint16_t main, std::uint16_t minor, std::string text,
                  std::vector<std::uint16_t> nodes = {}) {
  net_header h;
  h.tonode = to;
  h.touser = 1;
  h.fromnode = 9;
  h.fromuser = 4;
  h.maintype = main;
  h.minortype = minor;
  h.sendtime = new_years_eve;
  h.method = 3;
  return make_packet(h, std::move(text), std::move(nodes));
}

}  // namespace

TEST_F(ReceiveRun, MixedInboundFile) {
  packet ours = file_packet(2, 1, new_years_eve, "HELLO.TXT", "Hello, node 2!\r\n");
  packet theirs = file_packet(3, 1, new_years_eve, "THEIRS.TXT", "not for us");
  packet mail = other_kind(2, 2, 0, std::string("Subject\0text", 12));
  packet listed = file_packet(2, 5, new_years_eve, "LIST.TXT", "via a list");
  listed.nodes = {2, 3, 7};
  listed.h.listlen = 3;
  packet again = done(file_packet(2, 6, new_years_eve, "AGAIN.TXT", "again"));
  packet other_minor = other_kind(2, 6, 0x1234, name_field("X.TXT") + "x");
  packet empty = file_packet(2, 1, new_years_eve, "EMPTY.DAT", "");
  inbound({ours, theirs, mail, listed, again, other_minor, empty});
  net_header earlier_h;
  std::string earlier = packet_bytes({make_packet(earlier_h, "earlier")});
  write_file(t / "data/P0.NET", earlier);

  run_result r = receive();
  EXPECT_EQ(r.out, banner + extracting("HELLO.TXT   ", 1) + "successful." +
                       extracting("LIST.TXT    ", 5) + "successful." +
                       extracting("AGAIN.TXT   ", 6) + "successful." +
                       extracting("EMPTY.DAT   ", 1) + "successful." + closing);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // Every packet passed on in order; only the unpacked ones marked done.
  EXPECT_EQ(file("data/P0.NET"),
            earlier + packet_bytes({done(ours), theirs, mail, done(listed), done(again),
                                    other_minor, done(empty)}));
  EXPECT_FALSE(exists(t / "data/EXTERNAL.NET"));
  EXPECT_FALSE(exists(t / "data/LOCAL.NET"));
  EXPECT_EQ(list_dir(t / "rcv"),
            (std::vector<std::string>{"AGAIN.TXT", "EMPTY.DAT", "HELLO.TXT", "LIST.TXT"}));
  EXPECT_EQ(file("rcv/HELLO.TXT"), "Hello, node 2!\r\n");
  EXPECT_EQ(file("rcv/LIST.TXT"), "via a list");
  EXPECT_EQ(file("rcv/AGAIN.TXT"), "again");
  EXPECT_EQ(file("rcv/EMPTY.DAT"), "");
}

TEST_F(ReceiveRun, NothingForThisNode) {
  std::vector<packet> packets = {
      file_packet(3, 1, new_years_eve, "A.TXT", "a"),
      other_kind(2, 6, 0, "minor type not ours"),
      other_kind(0, 2, 0, "mail", {4, 5}),
  };
  struct {
    const char* name;
    std::vector<packet> in;
    std::string tail;  // bytes after the packets, shorter than a header
  } cases[] = {
      {"other kinds and nodes", packets, ""},
      {"empty file", {}, ""},
      {"short tail ignored", packets, std::string(23, 'z')},
  };
  for (const auto& c : cases) {
    std::remove((t / "data/P0.NET").c_str());
    write_file(t / "data/EXTERNAL.NET", packet_bytes(c.in) + c.tail);
    run_result r = receive({"/F"});
    EXPECT_EQ(r.out, banner + nothing_extracted + closing) << c.name;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("data/P0.NET"), packet_bytes(c.in)) << c.name;
    EXPECT_FALSE(exists(t / "data/EXTERNAL.NET"));
    EXPECT_FALSE(exists(t / "data/LOCAL.NET")) << "no mail when nothing was extracted";
    EXPECT_TRUE(list_dir(t / "rcv").empty()) << c.name;
  }
}

TEST_F(ReceiveRun, ReceivedNamesStayInTheReceiveDirectory) {
  struct {
    std::string field;  // the 13-byte name field as sent
    std::string shown;  // on the screen, cut or filled to 12
    std::string stored; // the file in rcv/
  } cases[] = {
      {"..\\EVIL.TXT", "EVIL.TXT    ", "EVIL.TXT"},
      {"C:\\DOS\\A.BAT", "A.BAT       ", "A.BAT"},
      {"../../x/b.txt", "b.txt       ", "b.txt"},
      {"D:c.txt", "c.txt       ", "c.txt"},
      {"THIRTEENCHARS", "THIRTEENCHAR", "THIRTEENCHARS"},
      {"P0.NET", "P0.NET      ", "P0.NET"},  // a name like ours, but not our file
  };
  for (const auto& c : cases) {
    std::string data = "data of " + c.stored;
    inbound({file_packet(2, 1, new_years_eve, c.field, data)});
    run_result r = receive();
    EXPECT_EQ(r.out, banner + extracting(c.shown, 1) + "successful." + closing) << c.field;
    EXPECT_EQ(file("rcv/" + c.stored), data);
    std::remove((t / ("rcv/" + c.stored)).c_str());
  }
  EXPECT_TRUE(list_dir(t / "rcv").empty());
  EXPECT_EQ(list_dir(t.path), (std::vector<std::string>{"BRIMLET.CFG", "data", "rcv"}));
}

TEST_F(ReceiveRun, UnusableNamesAreRefusedAndPassedOn) {
  // Everything in one directory, so a received name could hit any file the
  // run itself uses.
  write_file(t / "BRIMLET.CFG", "Node @2\r\nData @\r\nReceive @\r\n");
  write_file(t / "LOCAL.NET", "");
  std::vector<std::string> fields = {
      "",          ".",           "..",          "C:\\",       "dir/",        "BAD\x01.TXT",
      "TAB\tX",    "DEL\x7F",     "BRIMLET.TMP", "brimlet.tmp", "P0.NET",     "p0.Net",
      "EXTERNAL.NET", "local.net", "BRIMLET.CFG", "x\\Brimlet.Cfg", "BRIMLET.LCK", "brimlet.jnl",
      ".brimlet-1-0.tmp",
      // Names Windows cannot hold, refused on every host.
      "NUL", "aux.txt", "COM1.TXT", "lpt9", "Con.Dat.X", "PRN ", "A<B", "A>B", "A\"B",
      "A|B", "A?B", "A*B", "TRAILING.", "BLANK ", "LOCAL.NET.",
  };
  std::vector<packet> in;
  std::string screen = banner;
  for (const std::string& f : fields) {
    in.push_back(file_packet(2, 4, new_years_eve, f, "payload"));
    screen += refused(4);
  }
  packet short_one = file_packet(2, 4, new_years_eve, "", "");
  short_one.text = "TOOSHORT";  // no whole name field
  short_one.h.length = 8;
  in.push_back(short_one);
  screen += refused(4);
  write_file(t / "EXTERNAL.NET", packet_bytes(in));

  run_result r = receive();
  EXPECT_EQ(r.out, screen + nothing_extracted + closing);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file("P0.NET"), packet_bytes(in)) << "refused packets pass on unchanged";
  EXPECT_EQ(file("LOCAL.NET"), "");
  EXPECT_EQ(file("BRIMLET.CFG"), "Node @2\r\nData @\r\nReceive @\r\n");
  EXPECT_EQ(list_dir(t.path),
            (std::vector<std::string>{"BRIMLET.CFG", "BRIMLET.LCK", "LOCAL.NET", "P0.NET", "data",
                                      "rcv"}));
}

TEST_F(ReceiveRun, SameNameTwiceKeepsTheSecond) {
  inbound({file_packet(2, 1, new_years_eve, "SAME.TXT", "first"),
           file_packet(2, 3, new_years_eve, "same.txt", "second")});
  write_file(t / "rcv/Same.Txt", "older file of that name");
  run_result r = receive();
  EXPECT_EQ(r.out, banner + extracting("SAME.TXT    ", 1) + "successful." +
                       extracting("same.txt    ", 3) + "successful." + closing);
  // DOS names ignore case: both land on the file that was there.
  EXPECT_EQ(list_dir(t / "rcv"), (std::vector<std::string>{"Same.Txt"}));
  EXPECT_EQ(file("rcv/Same.Txt"), "second");
}

// Each failure: its message, exit status 1, P0.NET as it was at the start and
// EXTERNAL.NET untouched, so a later run passes nothing on twice.
struct ReceiveFailure : ReceiveRun {
  std::string p0_before = packet_bytes({file_packet(8, 2, 1, "OLD.TXT", "already queued")});
  std::string external;
  void fill(const std::vector<packet>& packets, const std::string& tail = "") {
    external = packet_bytes(packets) + tail;
    write_file(t / "data/EXTERNAL.NET", external);
    write_file(t / "data/P0.NET", p0_before);
  }
  // `why`: the host's reason on standard error, as "FILE: REASON" with the
  // file below the test's directory; empty when no call failed.
  void expect_untouched(const run_result& r, const std::string& why = "") {
    EXPECT_EQ(r.status, 1);
    if (why != "*") {
      EXPECT_EQ(r.err, why.empty() ? "" : "brimlet: " + t.path + "/" + why + "\n");
    }
    expect_board_as_it_was(t.path, p0_before, external);
    EXPECT_FALSE(exists(t / "rcv/BRIMLET.TMP"));
  }
};

TEST_F(ReceiveFailure, ReportCannotBeCreated) {
  fill({file_packet(2, 1, new_years_eve, "A.TXT", "a")});
  std::filesystem::remove(t / "rcv");
  run_result r = receive({"/F"});
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, unable to open temporary file." +
                       "\r\n\r\nSending feedback...");
  const std::string why = "rcv/BRIMLET.TMP: No such file or directory (the receive directory "
                          "does not exist: make it, or name another in BRIMLET.CFG)";
  expect_untouched(r, why);
  // The report, kept in memory, is mailed with the error in it.
  std::vector<packet> mail = packets_in("data/LOCAL.NET");
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_NE(mail[0].text.find("\r\n\r\n\r\nError, unable to open temporary file.\r\n\r\n"),
            std::string::npos);
  EXPECT_FALSE(exists(t / "data/BRIMLET.JNL")) << "nothing is left to repair";
  // So the next run says the same, not that an interrupted run needs finishing.
  run_result again = receive({"/F"});
  EXPECT_EQ(again.out, r.out);
  expect_untouched(again, why);
  EXPECT_EQ(packets_in("data/LOCAL.NET").size(), 2u);
}

TEST_F(ReceiveFailure, InboundCannotBeOpened) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: limits on the run (RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_AS)";
#else
  // With room for one file beside the standard handles, the report takes it
  // and EXTERNAL.NET finds none left.
  fill({file_packet(2, 1, new_years_eve, "A.TXT", "a")});
  run_result r = receive({}, open_file_limit(4));
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, unable to open data\\EXTERNAL.NET");
  expect_untouched(r, "data/EXTERNAL.NET: Too many open files");
  EXPECT_FALSE(exists(t / "rcv/A.TXT"));
#endif
}

// Damage in EXTERNAL.NET itself: what comes before it is passed on, the rest
// is kept aside, EXTERNAL.NET goes, and the run ends with status 1.
TEST_F(ReceiveFailure, DamagedInboundIsSetAside) {
  packet first = file_packet(2, 1, new_years_eve, "FIRST.TXT", "first");
  packet other = file_packet(3, 1, new_years_eve, "OTHER.TXT", "for node 3");
  std::string cut = packet_bytes({file_packet(2, 1, new_years_eve, "CUT.TXT", "this is cut")});
  net_header liar;
  liar.tonode = 2;
  liar.minortype = MINOR_TYPE_FILE;
  liar.listlen = 0xFFFF;
  liar.length = 0xFFFFFFF0;
  auto liar_head = encode(liar);
  std::string gigabytes = std::string(liar_head.begin(), liar_head.end()) + "tiny";
  struct {
    const char* name;
    std::vector<packet> whole;  // before the damage
    std::string damaged;
  } cases[] = {
      {"cut in its text", {first, other}, cut.substr(0, cut.size() - 5)},
      {"cut in its name field", {first}, cut.substr(0, 30)},
      {"a header announcing gigabytes", {}, gigabytes},
      {"the last byte missing", {other}, cut.substr(0, cut.size() - 1)},
  };
  for (const auto& c : cases) {
    for (const std::string& name : list_dir(t / "rcv")) std::remove((t / "rcv/" + name).c_str());
    std::remove((t / "data/EXTERNAL.B01").c_str());
    fill(c.whole, c.damaged);
    std::size_t offset = external.size() - c.damaged.size();
    run_result r = receive();
    std::string screen = banner;
    std::vector<packet> passed;
    for (const packet& p : c.whole) {
      bool ours = p.h.tonode == 2;
      if (ours) screen += extracting("FIRST.TXT   ", 1) + "successful.";
      passed.push_back(ours ? done(p) : p);
    }
    EXPECT_EQ(r.out, screen + "\r\n\r\nError occurred while reading data\\EXTERNAL.NET" +
                         "\r\n\r\nThe damaged rest of data\\EXTERNAL.NET, " +
                         std::to_string(c.damaged.size()) + " bytes from offset " +
                         std::to_string(offset) + ", is kept as data\\EXTERNAL.B01")
        << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(file("data/P0.NET"), p0_before + packet_bytes(passed)) << c.name;
    EXPECT_EQ(file("data/EXTERNAL.B01"), c.damaged) << c.name;
    EXPECT_FALSE(exists(t / "data/EXTERNAL.NET")) << c.name;
    EXPECT_FALSE(exists(t / "data/BRIMLET.JNL")) << c.name;
    EXPECT_EQ(exists(t / "rcv/FIRST.TXT"), !c.whole.empty() && c.whole[0] == first) << c.name;
    EXPECT_FALSE(exists(t / "rcv/CUT.TXT"));
    // The next run has nothing left to stumble over.
    inbound({other});
    EXPECT_EQ(receive().status, 0) << c.name;
  }
  // A kept file is never overwritten: the next one gets the next number.
  fill({}, cut.substr(0, 40));
  std::remove((t / "data/EXTERNAL.B01").c_str());
  write_file(t / "data/external.b01", "kept before");
  EXPECT_EQ(receive().status, 1);
  EXPECT_EQ(file("data/external.b01"), "kept before");
  EXPECT_EQ(file("data/EXTERNAL.B02"), cut.substr(0, 40));
}

TEST_F(ReceiveFailure, PacketsLargerThanTheMemoryPassThrough) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: limits on the run (RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_AS)";
#else
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  // 100 MB packets, really in the file (sparse), under a 64 MB address-space
  // limit: one for another node passed on, one for us extracted as well.
  const std::uint32_t big = 100u << 20;
  for (std::uint16_t to : {3, 2}) {
    packet huge = file_packet(to, 1, new_years_eve, "HUGE.BIN", "");
    huge.h.length = big;
    std::string head = packet_bytes({huge});
    fill({file_packet(3, 1, new_years_eve, "A.TXT", "a")}, head);
    const off_t full_size = off_t(external.size() + big - 13);
    ASSERT_EQ(::truncate((t / "data/EXTERNAL.NET").c_str(), full_size), 0);
    run_result r = receive({}, memory_limit(std::uint64_t(64) << 20));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(exists(t / "data/EXTERNAL.NET"));
    struct stat st;
    ASSERT_EQ(::stat((t / "data/P0.NET").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(p0_before.size()) + full_size);
    std::string p0 = read_file(t / "data/P0.NET").value_or("");
    if (to == 2) head = packet_bytes({done(huge)});
    EXPECT_EQ(p0.substr(0, p0_before.size() + external.size()), p0_before + external.substr(0, external.size() - head.size()) + head);
    EXPECT_EQ(p0.find_first_not_of('\0', p0_before.size() + external.size()), std::string::npos);
    if (to == 2) {
      ASSERT_EQ(::stat((t / "rcv/HUGE.BIN").c_str(), &st), 0);
      EXPECT_EQ(st.st_size, off_t(big - 13));
    }
    std::remove((t / "rcv/HUGE.BIN").c_str());
  }
#endif
}

TEST_F(ReceiveFailure, InboundReadFails) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: /proc/self/mem behind a symbolic link";
#else
  // Reading /proc/self/mem from its start would fail for real, but it is a
  // link out of the data directory and is never opened (the failing read
  // itself: InProcess.AReadThatFailsAtTheFirstHeader).
  std::remove((t / "data/EXTERNAL.NET").c_str());
  write_file(t / "data/P0.NET", p0_before);
  ASSERT_EQ(::symlink("/proc/self/mem", (t / "data/EXTERNAL.NET").c_str()), 0);
  run_result r = receive();
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, data\\EXTERNAL.NET is a link out of its directory");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("data/P0.NET"), p0_before);
  EXPECT_TRUE(exists(t / "data/EXTERNAL.NET"));
#endif
}

TEST_F(ReceiveFailure, OutboundFileInTheWay) {
  fill({file_packet(3, 1, new_years_eve, "A.TXT", "a")});
  std::remove((t / "data/P0.NET").c_str());
  make_dir(t / "data/P0.NET");
  run_result r = receive();
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, data\\P0.NET is a directory, not a file");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("data/EXTERNAL.NET"), external);

  // A P0.NET that cannot be opened is told when the first packet needs it.
  std::filesystem::remove(t / "data/P0.NET");
  write_file(t / "data/P0.NET", p0_before);
  if (std::system(("chattr +i '" + t / "data/P0.NET" + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this file system cannot make a file immutable";
  r = receive();
  std::system(("chattr -i '" + t / "data/P0.NET" + "'").c_str());
  EXPECT_EQ(r.out, banner + "Error, could not create data\\P0.NET");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("data/EXTERNAL.NET"), external);
  EXPECT_EQ(file("data/P0.NET"), p0_before);
}

TEST_F(ReceiveFailure, EmptyInboundNeedsNoOutbound) {
  fill({});
  std::remove((t / "data/P0.NET").c_str());
  write_file(t / "data/P0.NET", "");
  if (std::system(("chattr +i '" + t / "data/P0.NET" + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this file system cannot make a file immutable";
  run_result r = receive();
  std::system(("chattr -i '" + t / "data/P0.NET" + "'").c_str());
  EXPECT_EQ(r.out, banner + nothing_extracted + closing);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(exists(t / "data/EXTERNAL.NET"));
}

TEST_F(ReceiveRun, TargetsThatCanNeverBeWrittenAreRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: a FIFO in the way";
#else
  // Each would stop every run at the same packet: they are refused, the
  // packet passes on unchanged and the run goes on.
  make_dir(t / "rcv/hello.txt");
  ASSERT_EQ(::mkfifo((t / "rcv/PIPE.TXT").c_str(), 0600), 0);
  packet dir = file_packet(2, 1, new_years_eve, "HELLO.TXT", "hello");
  packet fifo = file_packet(2, 1, new_years_eve, "PIPE.TXT", "pipe");
  packet fine = file_packet(2, 1, new_years_eve, "FINE.TXT", "fine");
  inbound({dir, fifo, fine});
  run_result r = receive();
  EXPECT_EQ(r.out, banner + "\r\n*** Refused file packet from system @1: a directory is in the way" +
                       "\r\n*** Refused file packet from system @1: the name is taken by "
                       "something that is not a file" +
                       extracting("FINE.TXT    ", 1) + "successful." + closing);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file("data/P0.NET"), packet_bytes({dir, fifo, done(fine)}));
  EXPECT_FALSE(exists(t / "data/EXTERNAL.NET"));
#endif
}

TEST_F(ReceiveFailure, OutputWriteFailsAndTheOldFileStays) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: limits on the run (RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_AS)";
#else
  fill({file_packet(2, 1, new_years_eve, "BIG.BIN", std::string(5000, 'b'))});
  write_file(t / "rcv/BIG.BIN", "the old contents");
  run_result r = receive({}, file_size_limit(1000));
  EXPECT_EQ(r.out, banner + extracting("BIG.BIN     ", 1) +
                       "\r\n\r\nError occured while writing to file rcv\\BIG.BIN");
  expect_untouched(r, "*");
  // The temporary file's name holds the process id.
  EXPECT_EQ(r.err.rfind("brimlet: " + t.path + "/rcv/.brimlet-", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(".tmp: File too large\n"), std::string::npos) << r.err;
  EXPECT_EQ(file("rcv/BIG.BIN"), "the old contents");
  EXPECT_EQ(list_dir(t / "rcv"), (std::vector<std::string>{"BIG.BIN"}));
#endif
}

TEST_F(ReceiveFailure, AppendToOutboundFails) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: limits on the run (RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_AS)";
#else
  p0_before = std::string(900, 'p');
  fill({file_packet(3, 1, new_years_eve, "A.TXT", "a"),
        file_packet(3, 1, new_years_eve, "B.TXT", std::string(500, 'b'))});
  run_result r = receive({}, file_size_limit(1000));
  EXPECT_EQ(r.out, banner + "\r\n\r\nError occured while writing to data\\P0.NET");
  expect_untouched(r, "data/P0.NET: File too large");
#endif
}

TEST_F(ReceiveFailure, InboundCannotBeDeleted) {
  fill({file_packet(3, 1, new_years_eve, "A.TXT", "a"),
        file_packet(2, 1, new_years_eve, "B.TXT", "b")});
  if (std::system(("chattr +i '" + t / "data/EXTERNAL.NET" + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this file system cannot make a file immutable";
  run_result r = receive();
  std::system(("chattr -i '" + t / "data/EXTERNAL.NET" + "'").c_str());
  // It cannot be claimed for the pass either: nothing is done.
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, unable to claim data\\EXTERNAL.NET as "
                            "data\\BRIMLET.INB");
  expect_untouched(r, "data/BRIMLET.INB: Operation not permitted");
}

TEST_F(ReceiveFailure, RerunAfterAFailurePassesEachPacketOnOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: limits on the run (RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_AS)";
#else
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a");
  packet b = file_packet(3, 1, new_years_eve, "B.TXT", std::string(500, 'b'));
  p0_before = std::string(900, 'p');
  fill({a, b});
  EXPECT_EQ(receive({}, file_size_limit(1000)).status, 1);
  run_result again = receive();
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(file("data/P0.NET"), p0_before + packet_bytes({done(a), b}));
  EXPECT_FALSE(exists(t / "data/EXTERNAL.NET"));
#endif
}

TEST_F(ReceiveRun, NamesTravelInCodePage437) {
  // On the wire M\x81LLER.TXT; on disk and on the console, in the host's
  // UTF-8, MüLLER.TXT.
  packet p = file_packet(2, 1, new_years_eve, "M\x81LLER.TXT", "gr\x81\xE1" "e");
  inbound({p});
  run_result r = receive();
  EXPECT_EQ(r.out, banner + extracting("M\xC3\xBCLLER.TXT  ", 1) + "successful." + closing);
  EXPECT_EQ(list_dir(t / "rcv"), (std::vector<std::string>{"M\xC3\xBCLLER.TXT"}));
  EXPECT_EQ(file("rcv/M\xC3\xBCLLER.TXT"), "gr\x81\xE1" "e") << "the data is not touched";
}
