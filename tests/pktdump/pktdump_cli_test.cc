// pktdump on small packet files: the listing, JSON, and damaged or missing
// files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

constexpr std::uint32_t t0 = 1798761598;  // 2026-12-31 23:59:58 UTC

// Gives each test a fresh directory with P0.NET in it: four packets of 42, 43, 35 and 26 bytes,
// starting at offsets 0, 42, 85 and 120 and ending at 146. The offsets, totals and cut points
// expected below are counted from these sizes, so a packet that changes length shifts whatever
// follows it.
struct Pktdump : testing::Test {
  temp_dir t;
  std::string fixture;
  void SetUp() override {
    packet file = file_packet(2, 1, t0, "HELLO.TXT", "hello");
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, \x03
    // and the 5 would be read as one character.
    packet listed = file_packet(3, 1, t0, "B\x01.\x03" "5X", "ab");
    listed.h.maintype = MAIN_TYPE_DONE;
    listed.nodes = {3, 700};
    // Set by hand along with nodes: the header's count has to match the list, or a reader would
    // take node numbers for text or text for node numbers. Two numbers add 4 bytes, giving 24 + 4
    // + 13 + 2 = 43.
    listed.h.listlen = 2;
    net_header m;
    m.touser = 1;
    m.fromuser = 0xFFFF;
    m.maintype = MAIN_TYPE_MAIL;
    m.sendtime = t0;
    // The count of 11 covers the 9 bytes of title, the zero that ends it, and the "b" after it.
    packet mail = make_packet(m, std::string("\x03" "2Title\x03" "0\0body", 11));
    net_header o;
    o.tonode = 9;
    o.maintype = 17;
    o.minortype = 3;
    o.method = 1;
    packet other = make_packet(o, "zz");
    fixture = packet_bytes({file, listed, mail, other});
    write_file(t / "P0.NET", fixture);
  }
  // Runs in the temporary directory, so files are named, and printed back, without a path. The 20
  // seconds replace any timeout the caller set; other options, such as a memory limit, are passed
  // on.
  run_result dump(std::vector<std::string> args, run_options opt = {}) {
    opt.timeout_seconds = 20;
    return run_program(PKTDUMP_EXE, t.path, args, opt);
  }
};

}  // namespace

TEST_F(Pktdump, ListsEveryPacket) {
  run_result r = dump({"P0.NET"});
  // The size of a file packet is its length less the 13-byte name field: 18 gives 5, 15 gives 2.
  // Control bytes come out as \x01, and the title ends before its zero byte though the length
  // counts all 11 bytes. The last packet's types have no word beside them, and it shows neither
  // name nor title.
  EXPECT_EQ(r.out,
            "P0.NET\n"
            "       0  to 2/0  from 1/1  main 6 file  minor 0x8888 file  "
            "sent 2026-12-31 23:59:58  length 18  name \"HELLO.TXT\" size 5\n"
            "      42  to 3/0  from 1/1  main 65535 done  minor 0x8888 file  nodes 3,700  "
            "sent 2026-12-31 23:59:58  length 15  name \"B\\x01.\\x035X\" size 2\n"
            "      85  to 0/1  from 0/65535  main 2 mail  minor 0x0000  "
            "sent 2026-12-31 23:59:58  length 11  title \"\\x032Title\\x030\"\n"
            "     120  to 9/0  from 0/0  main 17  minor 0x0003  "
            "sent 1970-01-01 00:00:00  length 2\n"
            "P0.NET: 4 packets, 146 bytes\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Pktdump, JsonObjectPerPacket) {
  run_result r = dump({"--json", "P0.NET"});
  EXPECT_EQ(r.out,
            "{\"file\":\"P0.NET\",\"offset\":0,\"tonode\":2,\"touser\":0,\"fromnode\":1,"
            "\"fromuser\":1,\"maintype\":6,\"minortype\":34952,\"listlen\":0,\"nodes\":[],"
            "\"sendtime\":1798761598,\"sent\":\"2026-12-31 23:59:58\",\"length\":18,"
            "\"method\":0,\"name\":\"HELLO.TXT\",\"size\":5}\n"
            "{\"file\":\"P0.NET\",\"offset\":42,\"tonode\":3,\"touser\":0,\"fromnode\":1,"
            "\"fromuser\":1,\"maintype\":65535,\"minortype\":34952,\"listlen\":2,"
            "\"nodes\":[3,700],\"sendtime\":1798761598,\"sent\":\"2026-12-31 23:59:58\","
            "\"length\":15,\"method\":0,\"name\":\"B\\u0001.\\u00035X\",\"size\":2}\n"
            "{\"file\":\"P0.NET\",\"offset\":85,\"tonode\":0,\"touser\":1,\"fromnode\":0,"
            "\"fromuser\":65535,\"maintype\":2,\"minortype\":0,\"listlen\":0,\"nodes\":[],"
            "\"sendtime\":1798761598,\"sent\":\"2026-12-31 23:59:58\",\"length\":11,"
            "\"method\":0,\"title\":\"\\u00032Title\\u00030\"}\n"
            "{\"file\":\"P0.NET\",\"offset\":120,\"tonode\":9,\"touser\":0,\"fromnode\":0,"
            "\"fromuser\":0,\"maintype\":17,\"minortype\":3,\"listlen\":0,\"nodes\":[],"
            "\"sendtime\":0,\"sent\":\"1970-01-01 00:00:00\",\"length\":2,\"method\":1}\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Pktdump, DamagedAndMissingFiles) {
  // The cut keeps 30 of the second packet's 43 bytes: its header and 6 of the 19 that should
  // follow, 4 of node list and 15 of text. The total then counts only the whole packet before it,
  // 42 bytes, and the exit status is 1.
  struct {
    const char* name;
    std::string bytes;
    std::string last_line;
    std::string err;
  } cases[] = {
      {"cut short", fixture.substr(0, 42 + 30), "F: 1 packet, 42 bytes\n",
       "pktdump: F: packet at offset 42 is cut short: it announces 19 bytes after its "
       "header\n"},
      {"short tail", fixture + "1234567", "F: 4 packets, 146 bytes\n",
       "pktdump: F: 7 trailing bytes at offset 146, shorter than a header\n"},
  };
  for (const auto& c : cases) {
    write_file(t / "F", c.bytes);
    run_result r = dump({"F"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // Without this check a shorter output would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(r.out.size(), c.last_line.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.last_line.size()), c.last_line) << c.name;
  }

  run_result r = dump({"MISSING.NET", "P0.NET"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pktdump: MISSING.NET: cannot open the file: No such file or directory\n");
  EXPECT_NE(r.out.find("P0.NET: 4 packets, 146 bytes\n"), std::string::npos)
      << "the files after it are still listed";
}

TEST_F(Pktdump, TextOfEveryPacket) {
  net_header m;
  m.touser = 1;
  m.fromuser = 0xFFFF;
  m.maintype = MAIN_TYPE_MAIL;
  packet mail = make_packet(m, std::string("Report\0line one\r\nline\ttwo\\\r\n", 28));
  write_file(t / "LOCAL.NET", packet_bytes({mail, file_packet(2, 1, 0, "A.TXT", "x\x01y")}));
  run_result r = dump({"--text", "LOCAL.NET"});
  // The carriage return and line feed end a line and are not shown, and the last pair adds no
  // empty line. A tab becomes \x09, while a backslash stays single. The mail is 24 + 28 = 52
  // bytes, so the file packet starts at offset 52.
  EXPECT_EQ(r.out,
            "LOCAL.NET\n"
            "       0  to 0/1  from 0/65535  main 2 mail  minor 0x0000  "
            "sent 1970-01-01 00:00:00  length 28  title \"Report\"\n"
            "    | line one\n"
            "    | line\\x09two\\\n"
            "      52  to 2/0  from 1/1  main 6 file  minor 0x8888 file  "
            "sent 1970-01-01 00:00:00  length 16  name \"A.TXT\" size 3\n"
            "    | x\\x01y\n"
            "LOCAL.NET: 2 packets, 92 bytes\n");
  EXPECT_EQ(r.status, 0);
  r = dump({"--json", "--text", "LOCAL.NET"});
  EXPECT_NE(r.out.find(",\"title\":\"Report\",\"text\":\"line one\\u000d\\u000aline\\u0009two"
                       "\\\\\\u000d\\u000a\"}\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Pktdump, ReadsOnlyRegularFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: FIFOs, /dev and /proc";
#else
  // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would wait until
  // the timeout.
  ASSERT_EQ(::mkfifo((t / "FIFO").c_str(), 0600), 0);
  make_dir(t / "DIR");
  struct {
    std::string path, why;
  } cases[] = {
      {"FIFO", "a FIFO, not a packet file"},
      {"DIR", "a directory, not a packet file"},
      {"/dev/zero", "a device or special file, not a packet file"},
      {"/proc/self/status", "its size is not known, not a packet file"},
  };
  // /dev/zero would never come to an end, and the /proc file reports a size of 0 though it has
  // text to read. Each is refused before anything is listed, so not even the file's name reaches
  // the output.
  for (const auto& c : cases) {
    run_result r = dump({c.path});
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.err, "pktdump: " + c.path + ": cannot open the file: " + c.why + "\n");
    EXPECT_EQ(r.out, "");
  }
#endif
}

TEST_F(Pktdump, ListsAFileLargerThanItsMemory) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: limits on the run (RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_AS)";
#else
#if defined(__SANITIZE_ADDRESS__)
  // Its shadow memory alone reserves far more address space than the 64 MiB allowed below.
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  // 64 MiB of zeros are 2796202 empty packets and a 16-byte tail; the
  // listing is streamed, not held.
  write_file(t / "ZERO.NET", "");
  // Growing the file this way fills it with zeros without writing them. A header of zeros
  // announces no nodes and no text, so each packet is just its 24 bytes: 2796202 * 24 = 67108848,
  // and 16 are left over.
  ASSERT_EQ(::truncate((t / "ZERO.NET").c_str(), 64 << 20), 0);
  run_options opt;
  // As much address space as the file has bytes, so the program could not hold the whole file
  // beside its own code and stack.
  opt.memory_limit = std::uint64_t(64) << 20;
  run_result r = dump({"ZERO.NET"}, opt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pktdump: ZERO.NET: 16 trailing bytes at offset 67108848, shorter than a header\n");
  const std::string last = "ZERO.NET: 2796202 packets, 67108848 bytes\n";
  ASSERT_GE(r.out.size(), last.size());
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
#endif
}

TEST_F(Pktdump, SummaryPerDestination) {
  // The fixture: a file packet to node 2 (42 bytes), one marked done to 3
  // (43), a mail to node 0 (35) and a packet to 9 sent at time 0 (26).
  run_result r = dump({"--summary", "P0.NET"});
  // Rows go by node number, not by place in the file, where node 0 comes third. Only the header's
  // tonode counts: the packet listing nodes 3 and 700 is added to 3, and 700 gets no row.
  EXPECT_EQ(r.out,
            "P0.NET\n"
            "  to node   packets        bytes  oldest sent\n"
            "        0         1           35  2026-12-31 23:59:58\n"
            "        2         1           42  2026-12-31 23:59:58\n"
            "        3         1           43  2026-12-31 23:59:58\n"
            "        9         1           26  1970-01-01 00:00:00\n"
            "P0.NET: 4 packets, 146 bytes\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // Several packets to one node: counted together, the oldest time kept;
  // then a packet cut short, and a file that is not there.
  write_file(t / "TWO.NET", packet_bytes({file_packet(4, 1, t0, "A", "aa"),
                                          file_packet(4, 1, t0 - 86400, "B", ""),
                                          file_packet(4, 1, t0 + 1, "C", "c")}) +
                                std::string("\x04\0\0\0\x01\0\x01\0\x06\0\x88\x88\0\0\0\0\0\0"
                                            "\x50\0\0\0\0\0", 24));
  r = dump({"--summary", "TWO.NET", "MISSING.NET"});
  // The three whole packets take 39 + 37 + 38 = 114 bytes. The oldest is the second, a day before
  // the first, so taking the first or last time would fail here. The cut packet is also for node 4
  // and has time 0; it is left out altogether, or the oldest would be 1970. The missing file still
  // gets a heading and a total, but no table.
  EXPECT_EQ(r.out,
            "TWO.NET\n"
            "  to node   packets        bytes  oldest sent\n"
            "        4         3          114  2026-12-30 23:59:58\n"
            "TWO.NET: 3 packets, 114 bytes\n"
            "MISSING.NET\n"
            "MISSING.NET: 0 packets, 0 bytes\n");
  // The 80 is the cut packet's length field, 0x50; its node list is empty and the file ends right
  // after its header.
  EXPECT_EQ(r.err,
            "pktdump: TWO.NET: packet at offset 114 is cut short: it announces 80 bytes after "
            "its header\n"
            "pktdump: MISSING.NET: cannot open the file: No such file or directory\n");
  EXPECT_EQ(r.status, 1);

  // The options are refused together before any listing starts, so the output is empty although
  // P0.NET could be read.
  r = dump({"--summary", "--json", "P0.NET"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pktdump: --summary goes with neither --json nor --text\n");
  EXPECT_EQ(r.status, 1);
}
