// Whole runs of the front end: banner, configuration, dispatch, exit status.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Each value follows an @ and ends at its line end. The directories are relative, so they resolve
// inside the temporary directory in which the program is run.
const std::string cfg = "Node number @1\r\nData directory @data\\\r\nReceive directory @rcv\\\r\n";

// A minimal working board. It has no EXTERNAL.NET, so a run without a file to send finds nothing
// to receive unless the test adds one.
struct FrontRun : testing::Test {
  temp_dir t;
  void SetUp() override {
    make_dir(t / "data");
    make_dir(t / "rcv");
    write_file(t / "BRIMLET.CFG", cfg);
    write_file(t / "hello.txt", "hello");
  }
};

}  // namespace

// Having nothing to receive counts as a finished job: the closing text is printed, and the status
// is 0.
TEST_F(FrontRun, NoArgumentsAndNoInboundFile) {
  run_result r = run_brimlet(t.path, {});
  EXPECT_EQ(r.out, banner + "\r\nThere was no EXTERNAL.NET file." + closing);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(FrontRun, InboundPathThatIsADirectoryCountsAsMissing) {
  make_dir(t / "data/EXTERNAL.NET");
  run_result r = run_brimlet(t.path, {});
  EXPECT_EQ(r.out, banner + "\r\nThere was no EXTERNAL.NET file." + closing);
  EXPECT_EQ(r.status, 0);
}

TEST_F(FrontRun, MissingConfigurationStopsWhateverTheArguments) {
  std::remove((t / "BRIMLET.CFG").c_str());
  // The type written out for the first element gives the whole list its type; the bare braces
  // after it could not be deduced on their own. The rows cover a receive, a send and a lone
  // option, which all stop at the same point, after the banner and without the closing text.
  for (auto args : {std::vector<std::string>{}, {"hello.txt", "/N2"}, {"/Ddata"}}) {
    run_result r = run_brimlet(t.path, args);
    EXPECT_EQ(r.out, banner + "\r\n\aCouldn't open file");
    EXPECT_EQ(r.err, "brimlet: " + t.path + "/BRIMLET.CFG: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(FrontRun, ConfigurationNameIgnoresCase) {
  // A host that tells case apart has no BRIMLET.CFG after this rename, so the program must search
  // the directory for a name that matches without regard to case.
  std::rename((t / "BRIMLET.CFG").c_str(), (t / "brimlet.cfg").c_str());
  run_result r = run_brimlet(t.path, {});
  EXPECT_EQ(r.out, banner + "\r\nThere was no EXTERNAL.NET file." + closing);
  EXPECT_EQ(r.status, 0);
}

TEST_F(FrontRun, SendRefusals) {
  const std::string no_dest =
      "\r\n\r\nError, file to send was specified but no destination node was given";
  // Numbers that come to 0 after wrapping, such as 65536, keep the usual complaint about a missing
  // destination, and standard error explains why. Numbers that would wrap onto a real node, 70000
  // onto 4464 or -3 onto 65533, get an error of their own that already names the cause, so
  // standard error stays empty for them.
  struct {
    std::vector<std::string> args;
    std::string message;
    std::string why;  // on standard error
  } cases[] = {
      {{"hello.txt"}, no_dest, ""},
      // The system's words on standard output; what was wrong on standard error.
      {{"hello.txt", "/N0"}, no_dest, "brimlet: /N0: node 0 is no node: nodes are 1 to 65535\n"},
      {{"hello.txt", "-Nabc"}, no_dest,
       "brimlet: -Nabc: abc is not a number: write the node in decimal, e.g. -N3\n"},
      {{"hello.txt", "/Nthree"}, no_dest,
       "brimlet: /Nthree: three is not a number: write the node in decimal, e.g. /N3\n"},
      {{"hello.txt", "/N65536"}, no_dest,
       "brimlet: /N65536: 65536 is past 65535, the last node: nodes are 1 to 65535\n"},
      {{"hello.txt", "/N", "3"}, no_dest,
       "brimlet: /N: the node number must follow /N with no blank between them: /N3\n"},
      {{"hello.txt", "-n", "12"}, no_dest,
       "brimlet: -n: the node number must follow -n with no blank between them: -n12\n"},
      {{"hello.txt", "/N"}, no_dest,
       "brimlet: /N: no node number follows it: write the node right after the letter, e.g. "
       "/N3\n"},
      {{"hello.txt", "/N-0"}, no_dest, "brimlet: /N-0: node 0 is no node: nodes are 1 to 65535\n"},
      // Numbers the system would wrap onto another node.
      {{"hello.txt", "/N70000"},
       "\r\n\r\nError, /N70000: 70000 is past 65535, the last node: nodes are 1 to 65535", ""},
      {{"hello.txt", "/N99999999999999999999"},
       "\r\n\r\nError, /N99999999999999999999: the number is past 65535, the last node: nodes "
       "are 1 to 65535", ""},
      {{"hello.txt", "/N-3"}, "\r\n\r\nError, /N-3: -3 is no node: nodes are 1 to 65535", ""},
      {{"hello.txt", "--", "/N3"}, no_dest,
       "brimlet: /N3: it comes after --, and everything after -- is a file name: put it before "
       "--\n"},
      {{"missing.txt", "/N2"}, "\r\n\r\nError, could not find file missing.txt",
       "brimlet: " + t.path + "/missing.txt: No such file or directory\n"},
      {{"data", "/N2"}, "\r\n\r\nError, data is a directory, not a file to send",
       "brimlet: " + t.path + "/data: Is a directory\n"},
  };
  for (const auto& c : cases) {
    run_result r = run_brimlet(t.path, c.args);
    EXPECT_EQ(r.out, banner + c.message) << c.args.back();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.why) << c.args.back();
    // A refused send must not leave even an empty packet file behind.
    EXPECT_FALSE(exists(t / "data/P0.NET"));
  }
}

TEST_F(FrontRun, OptionsDecideWhereAndWhatIsSent) {
  make_dir(t / "first");
  make_dir(t / "second");
  write_file(t / "other.txt", "other");
  // Covers the leftmost rule for files, nodes and directories, with options before or after the
  // file. A bare /R does not stop a send, and unknown or empty options are passed over.
  struct {
    std::vector<std::string> args;
    std::string p0;  // where the packet lands
    std::uint16_t tonode;
    std::string sent;  // the file named in the confirmation
  } cases[] = {
      {{"hello.txt", "/N2"}, "data/P0.NET", 2, "hello.txt"},
      {{"/n3", "hello.txt"}, "data/P0.NET", 3, "hello.txt"},
      {{"other.txt", "hello.txt", "-N4", "/N5"}, "data/P0.NET", 4, "other.txt"},
      {{"hello.txt", "/N2", "/Dfirst", "-dsecond"}, "first/P0.NET", 2, "hello.txt"},
      {{"hello.txt", "/N65535", "/R", "/Fx"}, "data/P0.NET", 65535, "hello.txt"},
      {{"hello.txt", "/N+7"}, "data/P0.NET", 7, "hello.txt"},
      {{"hello.txt", "/N 8"}, "data/P0.NET", 8, "hello.txt"},  // one argument: blanks are read
      {{"-", "/", "/Q", "hello.txt", "/N2"}, "data/P0.NET", 2, "hello.txt"},
  };
  // Packet files from the previous row are removed from all three directories, because a send
  // appends and the count of one packet below would no longer hold.
  for (const auto& c : cases) {
    for (const char* p : {"data/P0.NET", "first/P0.NET", "second/P0.NET"})
      std::remove((t / p).c_str());
    run_result r = run_brimlet(t.path, c.args);
    // The size can be fixed at 5 because "hello" and "other" both have five bytes.
    EXPECT_EQ(r.out, banner + "\r\n\r\nFile " + c.sent + " sent to node @" +
                         std::to_string(c.tonode) + ", size=5 bytes" + closing);
    EXPECT_EQ(r.status, 0);
    // A missing file is read as empty text and so gives no packets. The hard stop after it then
    // reports the path before packets[0] is used.
    auto packets = parse_packets(read_file(t / c.p0).value_or(""));
    ASSERT_EQ(packets.size(), 1u) << c.p0;
    EXPECT_EQ(packets[0].h.tonode, c.tonode);
    EXPECT_EQ(packets[0].text, name_field(c.sent) + read_file(t / c.sent).value());
  }
}

TEST_F(FrontRun, LongSettingsAndArgumentsWork) {
  // No fixed-size text: a data directory and file name far past 80 characters.
  std::string deep = std::string(120, 'd');
  // The 120-character directory serves both as the source of the file and as the data directory,
  // so the long text passes through reading, opening and the printed confirmation.
  make_dir(t / deep);
  std::string file = deep + "/" + "x.txt";
  write_file(t / file, "abc");
  std::string long_arg = "/D" + deep + "\\";
  run_result r = run_brimlet(t.path, {file, "/N2", long_arg});
  EXPECT_EQ(r.out, banner + "\r\n\r\nFile " + file + " sent to node @2, size=3 bytes" + closing);
  EXPECT_EQ(parse_packets(read_file(t / (deep + "/P0.NET")).value_or("")).size(), 1u);
}
