// Configurations and directory options that --check calls broken are never
// acted on; what is plainly meant is taken as meant and said.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// One file packet from node 1 to node 2; its text is the 13-byte name field and 2 bytes of data.
const std::string inbound = packet_bytes({file_packet(2, 1, 5, "IN.TXT", "in")});
// Made when asked: banner and closing are globals of another file, which a
// global here cannot count on being made first.
std::string sent() {
  return banner + "\r\n\r\nFile NEWS.TXT sent to node @3, size=4 bytes" + closing;
}
std::string received() {
  return banner + "\r\n*** Extracting file IN.TXT       [sent from system @1]... successful." +
         closing;
}

// Each test gets its own directory. SetUp leaves an empty BRIMLET.CFG, and the tests call fresh()
// again with the configuration they need.
struct BrokenConfig : testing::Test {
  temp_dir t;
  void SetUp() override { fresh(""); }
  // A board of node 2 with a file packet waiting for it, and a file of the
  // sysop's named "da" beside BRIMLET.CFG.
  void fresh(const std::string& cfg) {
    // Undoes what an earlier run in the same test may have left: a successful send writes P0.NET
    // and a receive writes rcv/IN.TXT. Removing a file that is not there does no harm.
    for (const char* f : {"data/P0.NET", "data/EXTERNAL.NET", "data/BRIMLET.LCK", "rcv/IN.TXT"})
      std::remove((t / f).c_str());
    // make_dir fails the test on an existing directory, and from the second call on both may be
    // there.
    for (const char* d : {"data", "rcv"})
      if (!exists(t / d)) make_dir(t / d);
    write_file(t / "BRIMLET.CFG", cfg);
    write_file(t / "NEWS.TXT", "news");
    // "da" is what remains of the data directory "da\0ta/" when a path is cut at its NUL. A run
    // that used such a value would meet this file, and nothing_beside() checks that it is intact.
    write_file(t / "da", "the sysop's own file");
    // Written anew each time because a successful receive takes the packet and leaves no
    // EXTERNAL.NET.
    write_file(t / "data/EXTERNAL.NET", inbound);
  }
  std::string snapshot() { return ::snapshot(t.path, {"data/", "rcv/"}); }
  // Nothing beside the board's own directories came or went.
  void nothing_beside(const std::string& name) {
    // list_dir does not go into data and rcv, so files a run makes there are not seen here; a new
    // entry beside them, such as a directory made from a misread value, fails. Names sort by byte,
    // capitals first.
    EXPECT_EQ(list_dir(t.path),
              (std::vector<std::string>{"BRIMLET.CFG", "NEWS.TXT", "da", "data", "rcv"}))
        << name;
    EXPECT_EQ(read_file(t / "da"), "the sysop's own file") << name;
  }
};

}  // namespace

// Each configuration is judged by --check, then tried by a send and a receive; --check must print
// the very reason a run refuses with. The case of node 70000 shows why the range matters: in 16
// bits it would be 70000 - 65536 = 4464, a different node.
TEST_F(BrokenConfig, RunRefusesWhatCheckCallsAProblem) {
  const std::string node_0 = "file packets for this board would never be taken. ";
  const std::string missing =
      "BRIMLET.CFG gives 2 of its three values (each comes after an @): the node number, the "
      "data directory, the receive directory.";
  struct {
    const char* name;
    std::string cfg;
    // "=" in receive_refused stands for the same reason as send_refused and is replaced in the
    // loop. The two differ when the receive line is missing: the send works, the receive does not.
    std::string send_refused, receive_refused;  // the reason, or "" when the run works
  } cases[] = {
      {"node 0", "Node @0\r\nData @data\\\r\nReceive @rcv\\\r\n",
       "the node number is 0: " + node_0 + "Nodes are 1 to 65535.", "="},
      {"node abc", "Node @abc\r\nData @data\\\r\nReceive @rcv\\\r\n",
       "the node number is 0 (\"abc\" after its @ is not a number): " + node_0 +
           "Write this board's node, 1 to 65535, right after the @.",
       "="},
      {"node -3", "Node @-3\r\nData @data\\\r\nReceive @rcv\\\r\n",
       "the node number is 0 (\"-3\" after its @ is not a number): " + node_0 +
           "Write this board's node, 1 to 65535, right after the @.",
       "="},
      {"node missing", "Node @\r\nData @data\\\r\nReceive @rcv\\\r\n",
       "the node number is 0 (nothing follows its @): " + node_0 +
           "Write this board's node, 1 to 65535, right after the @.",
       "="},
      {"node 70000", "Node @70000\r\nData @data\\\r\nReceive @rcv\\\r\n",
       "the node number 70000 is past 65535, the last node: a run would take it as 4464. Nodes "
       "are 1 to 65535.",
       "="},
      {"the node line lost its @",
       "Node number 2\r\nData directory @data\\\r\nReceive directory @rcv\\\r\n",
       "the value after \"Data directory @\" is read as the node number, but its label says data "
       "directory: a line above it has no @, or the lines are out of order.",
       "="},
      {"the data line lost its @", "Node @2\r\nData data\\\r\nReceive @rcv\\\r\n",
       "the value after \"Receive @\" is read as the data directory, but its label says receive "
       "directory: a line above it has no @, or the lines are out of order.",
       "="},
      {"a node number where a directory goes", "@2\r\n@3\r\n@rcv\\\r\n",
       "the data directory is 3, which is a number, not a directory: a line above it has no @, "
       "or the lines are out of order.",
       "="},
      {"no receive line: a send needs none", "Node @2\r\nData @data\\\r\n", "", missing},
      {"a NUL in the data directory", "Node @2\r\nData @da" + std::string(1, '\0') + "ta/\r\nReceive @rcv\\\r\n",
       "the data directory da\\x00ta/ holds a control byte (\\x00), which no path holds: remove "
       "it.",
       "="},
      {"a tab in the receive directory", "Node @2\r\nData @data\\\r\nReceive @rcv\t\\\r\n",
       "the receive directory rcv\\x09\\ holds a control byte (\\x09), which no path holds: "
       "remove it.",
       "="},
      {"an escape", "Node @2\r\nData @data\x1b[2J\\\r\nReceive @rcv\\\r\n",
       "the data directory data\\x1B[2J\\ holds a control byte (\\x1B), which no path holds: "
       "remove it.",
       "="},
      {"a DEL", "Node @2\r\nData @data\\\x7f\r\nReceive @rcv\\\r\n",
       "the data directory data\\\\x7F holds a control byte (\\x7F), which no path holds: remove "
       "it.",
       "="},
      {"a Ctrl-Z hides a line", "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n\x1aNode @5\r\n",
       "BRIMLET.CFG holds a Ctrl-Z (end of data) before its end: nothing after it is read. Remove "
       "it.",
       "="},
      // Good ones stay good, byte for byte.
      {"good", "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n", "", ""},
      {"good with slashes and a Ctrl-Z at its end", "Node @2\nData @data/\nReceive @rcv/\n\x1a",
       "", ""},
      {"good with labels that name nothing", "Board @2\r\nNet @data\\\r\nInbox @rcv\\\r\n", "",
       ""},
      {"good at 65535", "Node @65535\r\nData @data\\\r\nReceive @rcv\\\r\n", "", ""},
  };
  for (auto& c : cases) {
    if (c.receive_refused == "=") c.receive_refused = c.send_refused;
    fresh(c.cfg);
    std::string before = snapshot();
    run_result r = run_brimlet(t.path, {"--check"});
    // --check is held to what the receive needs: a configuration good for a send alone still gives
    // status 1.
    EXPECT_EQ(r.status, c.receive_refused.empty() ? 0 : 1) << c.name << "\n" << r.out;
    if (!c.receive_refused.empty()) {
      EXPECT_NE(r.out.find("  Problem: " + c.receive_refused + "\r\n"), std::string::npos)
          << c.name << "\n" << r.out;
    }
    EXPECT_EQ(snapshot(), before) << c.name << ": --check changes nothing";

    for (bool send : {true, false}) {
      // A new board for each run, because the one before may have written P0.NET or taken the
      // packet. The snapshot must come after it to be the reference for this run.
      fresh(c.cfg);
      before = snapshot();
      std::string refused = send ? c.send_refused : c.receive_refused;
      std::string label = std::string(c.name) + (send ? ", send" : ", receive");
      // A good node 65535 receives nothing for node 2, and says so.
      bool for_us = c.cfg.find("65535") == std::string::npos;
      r = run_brimlet(t.path, send ? std::vector<std::string>{"NEWS.TXT", "/N3"}
                                   : std::vector<std::string>{});
      nothing_beside(label);
      if (!refused.empty()) {
        // Compared whole: a refused run prints the banner and the reason and stops, with neither
        // the closing text nor a line end after it.
        EXPECT_EQ(r.out, banner + "\r\n\r\nError, BRIMLET.CFG: " + refused) << label;
        EXPECT_EQ(r.err, "") << label;
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_EQ(snapshot(), before) << label << ": nothing may change";
        continue;
      }
      EXPECT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
      EXPECT_EQ(r.err, "") << label;
      if (send) {
        EXPECT_EQ(r.out, sent()) << label;
        // A missing P0.NET reads as no packets, so the size check reports it. That check must stay
        // an ASSERT ahead of p0[0], which would be out of range on an empty list.
        auto p0 = parse_packets(read_file(t / "data/P0.NET").value_or(""));
        ASSERT_EQ(p0.size(), 1u) << label;
        // The configured node must reach the packet's header: 65535 at the top of the range, 2 in
        // the other cases that work.
        EXPECT_EQ(p0[0].h.fromnode, c.cfg.find("65535") != std::string::npos ? 65535 : 2)
            << label;
        EXPECT_EQ(read_file(t / "data/EXTERNAL.NET"), inbound) << label;
      } else if (for_us) {
        EXPECT_EQ(r.out, received()) << label;
        EXPECT_EQ(read_file(t / "rcv/IN.TXT"), "in") << label;
        EXPECT_FALSE(exists(t / "data/EXTERNAL.NET")) << label;
      }
    }
  }
}

// Values whose meaning is plain do not stop a run: it works as if they were written in full, and
// warns. Standard error is compared whole, so a warning given twice fails, and standard output
// must be the same as for a good configuration.
TEST_F(BrokenConfig, PlainMeaningIsTakenAndSaidOnce) {
  // The separator t.path is written with decides which one its data directory gets: /tmp/x/data
  // becomes /tmp/x/data/, while a bare "data" becomes "data\".
  std::string sep = t.path.find('\\') == std::string::npos ? "/" : "\\";
  struct {
    const char* name;
    std::string cfg;
    std::string warning;  // on standard error, after "brimlet: warning: BRIMLET.CFG: "
  } cases[] = {
      {"no backslash", "Node @2\r\nData @data\r\nReceive @rcv\\\r\n",
       "the data directory \"data\" is taken as \"data\\\": it names a directory, so it ends in "
       "\\."},
      // A path written with slashes gets a slash.
      {"host path without its slash", "Node @2\r\nData @" + t.path + "/data\r\nReceive @rcv\\\r\n",
       "the data directory \"" + t.path + "/data\" is taken as \"" + t.path + "/data" + sep +
           "\": it names a directory, so it ends in " + sep + "."},
      {"blanks after the backslash", "Node @2\r\nData @data\\   \r\nReceive @rcv\\\r\n",
       "the data directory \"data\\   \" is taken as \"data\\\": blanks at the end are no part of "
       "a path."},
      {"blanks and no backslash", "Node @2\r\nData @data  \r\nReceive @rcv\\\r\n",
       "the data directory \"data  \" is taken as \"data\\\": blanks at the end are no part of a "
       "path, and it names a directory, so it ends in \\."},
  };
  for (const auto& c : cases) {
    for (bool send : {true, false}) {
      fresh(c.cfg);
      std::string label = std::string(c.name) + (send ? ", send" : ", receive");
      run_result r = run_brimlet(t.path, send ? std::vector<std::string>{"NEWS.TXT", "/N3"}
                                              : std::vector<std::string>{});
      EXPECT_EQ(r.out, send ? sent() : received()) << label;
      EXPECT_EQ(r.err, "brimlet: warning: BRIMLET.CFG: " + c.warning + "\n") << label;
      EXPECT_EQ(r.status, 0) << label;
      nothing_beside(label);
      // The send and the receive must each leave one packet in P0.NET, in data itself. fresh()
      // removed the file before, so the packet comes from this run; with the directory misread the
      // count would be 0.
      EXPECT_EQ(parse_packets(read_file(t / "data/P0.NET").value_or("")).size(), 1u) << label;
    }
    // Runs on the board the receive left, without fresh(), as BRIMLET.CFG is still the same. A
    // warning alone keeps the status at 0.
    run_result r = run_brimlet(t.path, {"--check"});
    EXPECT_NE(r.out.find("  Warning: " + c.warning + "\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
  }
}

// The same rule for directories given on the command line. One board serves the whole table, since
// its runs are refused and the snapshots show that they change nothing.
TEST_F(BrokenConfig, DirectoryOptionsWithControlBytesAreRefused) {
  fresh("Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n");
  const std::string ctl = ", holds a control byte (";
  struct {
    std::vector<std::string> args;
    // The value is shown with its control byte as \x and two hex digits, and with a backslash
    // added when it ends in no separator: da, newline, ta comes out as da\x0Ata\.
    std::string out;  // after the banner
  } cases[] = {
      {{"NEWS.TXT", "/N3", "/Dda\tta/"},
       "\r\n\r\nError, the data directory given with /D, da\\x09ta/" + ctl + "\\x09), which no "
       "path holds: remove it."},
      {{"/Dda\nta"}, "\r\n\r\nError, the data directory given with /D, da\\x0Ata\\" + ctl +
                         "\\x0A), which no path holds: remove it."},
      {{"-rrcv\x01"}, "\r\n\r\nError, the receive directory given with /R, rcv\\x01\\" + ctl +
                          "\\x01), which no path holds: remove it."},
      // A send uses no receive directory, but such a value is never right.
      {{"NEWS.TXT", "/N3", "/Rrcv\x7f"},
       "\r\n\r\nError, the receive directory given with /R, rcv\\x7F\\" + ctl +
           "\\x7F), which no path holds: remove it."},
      // A directory is shown with the one separator it ends in.
      {{"/Dnodir/"}, "\r\n\r\nError, the data directory nodir/ does not exist"},
      {{"/Dnodir"}, "\r\n\r\nError, the data directory nodir\\ does not exist"},
  };
  for (const auto& c : cases) {
    std::string before = snapshot();
    run_result r = run_brimlet(t.path, c.args);
    EXPECT_EQ(r.out, banner + c.out) << c.args.back();
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(snapshot(), before) << c.args.back() << ": nothing may change";
    nothing_beside(c.args.back());
    std::vector<std::string> check = {"--check"};
    // The same arguments follow --check, so it judges the very command line that was just refused.
    check.insert(check.end(), c.args.begin(), c.args.end());
    r = run_brimlet(t.path, check);
    EXPECT_EQ(r.status, 1) << c.args.back() << "\n" << r.out;
    EXPECT_EQ(snapshot(), before) << c.args.back() << ": --check changes nothing";
  }
  // --check judges a /N as the send would.
  for (const char* n : {"/N70000", "/N0", "/N"}) {
    run_result r = run_brimlet(t.path, {"--check", "NEWS.TXT", n});
    EXPECT_EQ(r.status, 1) << n << "\n" << r.out;
    // The problem line opens with the option as typed, so a bare /N is told apart from /N0.
    EXPECT_NE(r.out.find(std::string("  Problem: ") + n + ": "), std::string::npos) << r.out;
  }
  EXPECT_EQ(run_brimlet(t.path, {"--check", "NEWS.TXT", "/N65535"}).status, 0);

  // A configured value the options replace is still refused.
  fresh("Node @2\r\nData @da" + std::string(1, '\0') + "ta\\\r\nReceive @rcv\\\r\n");
  // /Ddata names a good directory and would take the place of the broken value, yet the run stops
  // at the configuration, before it writes a packet to data.
  run_result r = run_brimlet(t.path, {"NEWS.TXT", "/N3", "/Ddata"});
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, BRIMLET.CFG: the data directory da\\x00ta\\ holds a "
                            "control byte (\\x00), which no path holds: remove it.");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(t / "data/P0.NET"));
}
