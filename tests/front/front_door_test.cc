// The front door: long options, --check, runs that cannot work, host paths
// as file names, and the host's reasons on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// The board is node 2, so the inbound packet of the fixture, which is addressed to node 2, is one
// that a receive extracts.
const std::string cfg = "Node number @2\r\nData directory @data\\\r\nReceive directory @rcv\\\r\n";
// The example is meant to be pasted into the host's shell: a POSIX shell
// would turn data\BRIMLET.LOG into dataBRIMLET.LOG.
#ifdef _WIN32
const std::string scheduled = "  brimlet /F --log data\\BRIMLET.LOG --keep --dupes --quiet\r\n";
#else
const std::string scheduled = "  brimlet /F --log data/BRIMLET.LOG --keep --dupes --quiet\r\n";
#endif
// Compared with the program's whole output, so a change of wording or spacing in the help has to
// be made here as well.
const std::string help_text =
    "Usage: brimlet FILE /Nnode [/Ddir]       send FILE to node\r\n"
    "       brimlet [/F] [/Ddir] [/Rdir]      receive what EXTERNAL.NET holds\r\n"
    "       brimlet --check [/Ddir] [/Rdir]   check BRIMLET.CFG, change nothing\r\n"
    "       brimlet --status [/Ddir] [/Rdir]  show what waits on the board, change nothing\r\n"
    "       brimlet --help | --version\r\n"
    "\r\n"
    "Options begin with / or -, in either case; the leftmost of each counts.\r\n"
    "  /Ddir    data directory instead of the configured one\r\n"
    "  /Rdir    receive directory instead of the configured one\r\n"
    "  /Nnode   the node a file is sent to\r\n"
    "  /F       mail the receive report to user 1 through LOCAL.NET\r\n"
    "  --       what follows is a file name, even when it starts with /\r\n"
    "\r\n"
    "For a board's file desk, each off unless given:\r\n"
    "  --config FILE  read FILE instead of BRIMLET.CFG in the current directory\r\n"
    "  --rules FILE   read the rules for what arrives from FILE, not BRIMLET.RUL\r\n"
    "  --log FILE     append a line per event to FILE (received, sent, refused...)\r\n"
    "  --dry-run      say what the run would do, change no file\r\n"
    "  --keep         never replace a received file: take NAME.001, NAME.002...\r\n"
    "  --dupes        skip a file received before (BRIMLET.DUP keeps the newest)\r\n"
    "  --quiet        print nothing but errors\r\n"
    "  --summary      end with a line of what the run did (received, refused...)\r\n"
    "A scheduled receive, for example:\r\n" +
    scheduled +
    "\r\n"
    "BRIMLET.CFG, in the current directory, gives three values, each after an @:\r\n"
    "this node's number, the data directory and the receive directory.\r\n"
    "\r\n"
    "Exit status: 0 when the job is done (also when there was nothing to\r\n"
    "receive), 1 on any error.\r\n";

// A board with one packet waiting, which makes an unwanted receive visible: if a command that
// should change nothing falls through to a receive, the packet file and the receive directory
// change and the snapshots differ.
struct FrontDoor : testing::Test {
  temp_dir t;
  std::string inbound = packet_bytes({file_packet(2, 1, 5, "IN.TXT", "in")});
  void SetUp() override {
    make_dir(t / "data");
    make_dir(t / "rcv");
    write_file(t / "BRIMLET.CFG", cfg);
    write_file(t / "NEWS.TXT", "news");
    write_file(t / "data/EXTERNAL.NET", inbound);
  }
  // The :: reaches the free function, which the member of the same name hides.
  std::string snapshot() { return ::snapshot(t.path, {"data/", "rcv/"}); }
};

// The size is fixed at 4, so this fits files that hold "news" or other text of four bytes.
std::string sent(const std::string& path, unsigned node) {
  return banner + "\r\n\r\nFile " + path + " sent to node @" + std::to_string(node) +
         ", size=4 bytes" + closing;
}

}  // namespace

TEST_F(FrontDoor, CommandLines) {
  // On a POSIX host this full path starts with a slash, just as an option does. The rows show that
  // it is still taken as a file name, both by itself and after --.
  std::string host_file = t / "NEWS.TXT";
  write_file(t / "dNEWS", "a file whose host path begins with /d... is still /D");
  struct {
    std::vector<std::string> args;
    std::string out;
    int status;
    bool changes;  // whether the run may change files
  } cases[] = {
      {{"--help"}, help_text, 0, false},
      {{"--version"}, "brimlet " BRIMLET_VERSION "\r\n", 0, false},
      {{"NEWS.TXT", "/N3", "--help"}, help_text, 0, false},
      {{"--bogus"}, "\r\n\r\nError, unknown option --bogus (brimlet --help lists the options)", 1,
       false},
      {{"/D", "/N3", "NEWS.TXT"},
       banner + "\r\n\r\nError, /D needs a directory right after it (/D alone would be the root "
                "of the file system)",
       1, false},
      {{"/R"},
       banner + "\r\n\r\nError, /R needs a directory right after it (/R alone would be the root "
                "of the file system)",
       1, false},
      {{"/Dnowhere\\"}, banner + "\r\n\r\nError, the data directory nowhere\\ does not exist", 1,
       false},
      // A share that cannot be reached is no directory there, never a run to repair.
      {{"/D\\\\nowhere-server\\share\\DATA\\"},
       banner + "\r\n\r\nError, the data directory \\\\nowhere-server\\share\\DATA\\ does not exist",
       1, false},
      {{host_file, "/N3"}, sent(host_file, 3), 0, true},
      {{"/N3", "--", host_file}, sent(host_file, 3), 0, true},
      {{"NEWS.TXT", "/N3"}, sent("NEWS.TXT", 3), 0, true},
      {{}, banner + "\r\n*** Extracting file IN.TXT       [sent from system @1]... successful." +
               closing,
       0, true},
  };
  // A receive uses up EXTERNAL.NET, and runs leave packet, lock and received files behind, so each
  // row starts from the same state. With the lock file removed too, a row that may change nothing
  // fails even if the run merely creates a lock.
  for (const auto& c : cases) {
    // The receive row has no arguments, so args[0] must not be read for it.
    std::string label = c.args.empty() ? "(receive)" : c.args[0];
    write_file(t / "data/EXTERNAL.NET", inbound);
    std::remove((t / "data/P0.NET").c_str());
    std::remove((t / "data/BRIMLET.LCK").c_str());
    std::remove((t / "rcv/IN.TXT").c_str());
    std::string before = snapshot();
    run_result r = run_brimlet(t.path, c.args);
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(r.status, c.status) << label;
    // Rows that send or receive are left out, as their changes to the board are intended.
    if (!c.changes) {
      EXPECT_EQ(snapshot(), before) << label << ": nothing may change";
    }
  }
  // An argument whose letter after the '/' is an option's stays that option,
  // as on DOS, even where a host file of that name exists.
  make_dir(t / "NEWS");
  // Naming the new directory NEWS makes the two readings of /dNEWS distinguishable: the packet
  // lands in NEWS only if the argument is taken as /D with a value.
  run_result r = run_brimlet(t.path, {"NEWS.TXT", "/N3", "/dNEWS"});
  EXPECT_EQ(r.out, sent("NEWS.TXT", 3));
  EXPECT_TRUE(exists(t / "NEWS/P0.NET")) << "/dNEWS named the data directory NEWS\\";
}

TEST_F(FrontDoor, PktdumpHelpAndVersion) {
  run_result r = run_program(PKTDUMP_EXE, t.path, {"--help"});
  EXPECT_EQ(r.status, 0);
  // Finding the text at position 0 checks that the output begins with the usage line, and leaves
  // the rest of the help free to change.
  EXPECT_EQ(r.out.rfind("usage: pktdump [--json] [--text] [--] FILE...\n", 0), 0u) << r.out;
  r = run_program(PKTDUMP_EXE, t.path, {"--version"});
  EXPECT_EQ(r.out, "pktdump (brimlet) " BRIMLET_VERSION "\n");
  EXPECT_EQ(r.status, 0);
  // The file named after the unknown option exists and could be dumped, so the empty output shows
  // that the whole command was refused.
  r = run_program(PKTDUMP_EXE, t.path, {"--bogus", "data/EXTERNAL.NET"});
  EXPECT_EQ(r.err, "pktdump: unknown option --bogus (pktdump --help lists the options)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  // The file is named like a real option, so just the -- before it can make it a file name. Its 39
  // bytes are 37 before the data plus the two of "in".
  write_file(t / "--json", inbound);
  r = run_program(PKTDUMP_EXE, t.path, {"--", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("--json: 1 packet, 39 bytes\n"), std::string::npos) << r.out;
}

TEST_F(FrontDoor, CheckSaysWhatEachValueMeans) {
  std::string here = t.path;
  // Each row looks for one telling line in the output, because the rest of the report depends on
  // paths and on other checks. Warnings alone keep the status at 0; a row gives 1 when the
  // directory or value named would stop a run.
  struct {
    const char* name;
    std::string config;
    std::vector<std::string> args;
    std::string says;  // a line it must print
    int status;
  } cases[] = {
      {"a good one", cfg, {}, "A run would work.\r\n", 0},
      {"no file", "", {}, "  Problem: there is no BRIMLET.CFG in the current directory.", 1},
      {"a value missing", "Node @2\r\nData @data\\\r\n", {},
       "  Problem: BRIMLET.CFG gives 2 of its three values", 1},
      {"node 0", "Node @ 2\r\nData @data\\\r\nRcv @rcv\\\r\n", {},
       "  Problem: the node number is 0", 1},
      {"no directory", "Node @2\r\nData @nowhere\\\r\nRcv @rcv\\\r\n", {},
       "  Problem: the data directory does not exist: create " + here + "/nowhere/", 1},
      // What is plainly meant is taken as meant, and said.
      {"no backslash", "Node @2\r\nData @data\r\nRcv @rcv\\\r\n", {},
       "  Warning: the data directory \"data\" is taken as \"data\\\": it names a directory, "
       "so it ends in \\.\r\nNode number 2\r\nData directory data\\  ->  " + here + "/data/  "
       "(exists, writable)\r\n", 0},
      {"a trailing blank", "Node @2\r\nData @data\\\r\nRcv @rcv\\ \r\n", {},
       "  Warning: the receive directory \"rcv\\ \" is taken as \"rcv\\\": blanks at the end "
       "are no part of a path.", 0},
      {"a Ctrl-Z inside", "Node @2\r\n\x1A" "Data @data\\\r\nRcv @rcv\\\r\n", {},
       "  Problem: BRIMLET.CFG holds a Ctrl-Z", 1},
#ifndef _WIN32  // a drive letter is dropped only where the host has none
      {"a DOS path from the root", "Node @2\r\nData @C:\\BBS\\DATA\\\r\nRcv @rcv\\\r\n", {},
       "  Warning: the data directory starts at the root of the file system (/BBS/DATA/", 1},
#endif
      {"options count", "Node @2\r\nData @nowhere\\\r\nRcv @rcv\\\r\n", {"/Ddata"},
       "A run would work.\r\n", 0},
      {"a bare /R", cfg, {"/R"}, "  Problem: the option for the receive directory has no "
                                 "directory right after it", 1},
  };
  for (const auto& c : cases) {
    // An empty config stands for no file at all, not for a file without content.
    if (c.config.empty())
      std::remove((t / "BRIMLET.CFG").c_str());
    else
      write_file(t / "BRIMLET.CFG", c.config);
    std::string before = snapshot();
    // The options of the row come after --check, so the check judges the settings as a run with
    // the same options would see them. That is how /Ddata rescues a configuration whose data
    // directory does not exist.
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = run_brimlet(t.path, args);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    EXPECT_EQ(snapshot(), before) << c.name << ": --check changes nothing";
  }
  write_file(t / "BRIMLET.CFG", cfg);
  // Here the full report is compared, which also fixes the order of its lines. P0.NET and
  // LOCAL.NET are missing without being problems, because a run makes them when it needs them.
  run_result r = run_brimlet(t.path, {"--check"});
  EXPECT_EQ(r.out, "BRIMLET.CFG  ->  " + here + "/BRIMLET.CFG  (exists)\r\n"
                   "Node number 2\r\n"
                   "Data directory data\\  ->  " + here + "/data/  (exists, writable)\r\n"
                   "Receive directory rcv\\  ->  " + here + "/rcv/  (exists, writable)\r\n"
                   "P0.NET  ->  " + here + "/data/P0.NET  (missing: made when first needed)\r\n"
                   "EXTERNAL.NET  ->  " + here + "/data/EXTERNAL.NET  (exists, writable)\r\n"
                   "LOCAL.NET  ->  " + here + "/data/LOCAL.NET  (missing: made when first needed)\r\n"
                   "A run would work.\r\n");
}

TEST_F(FrontDoor, ReasonsGoToStandardError) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: file-size limits and other users";
#else
  // A full file system, for real: a file-size limit.
  write_file(t / "data/P0.NET", std::string(990, 'p'));
  // P0.NET already holds 990 bytes and the packet takes 41, so the append would end at 1031 and
  // breaks the limit of 1000.
  run_options full = file_size_limit(1000);
  run_result r = run_brimlet(t.path, {"NEWS.TXT", "/N3"}, full);
  // Standard output gives the path in DOS form as the program knows it, while standard error gives
  // the host's path and the system's reason.
  EXPECT_EQ(r.out, banner + "\r\n\r\nError occured while writing to data\\P0.NET");
  EXPECT_EQ(r.err, "brimlet: " + t.path + "/data/P0.NET: File too large\n");
  EXPECT_EQ(r.status, 1);

  // A directory the run may not write, as a user that modes bind (the lock
  // file the first run left is locked through a read-only handle).
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  // P0.NET has to be created anew, which needs write permission on the directory; appending to an
  // existing file would depend on the file's own mode.
  std::remove((t / "data/P0.NET").c_str());
  ::chmod(t.path.c_str(), 0755);
  ::chmod((t / "data").c_str(), 0555);
  ::chmod((t / "NEWS.TXT").c_str(), 0644);
  run_options nobody;
  nobody.as_user = 65534;
  // The other user may be unable to reach the temporary directory through its parents. The test is
  // then skipped with the reason, as a failure would say nothing about the program.
  if (std::string why = cannot_enter_as(65534, t.path); !why.empty()) GTEST_SKIP() << why;
  r = run_brimlet(t.path, {"NEWS.TXT", "/N3"}, nobody);
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, could not create data\\P0.NET");
  EXPECT_EQ(r.err, "brimlet: " + t.path + "/data/P0.NET: Permission denied\n");
  EXPECT_EQ(r.status, 1);
  // Without a lock file it cannot even be made: the run changes nothing.
  std::remove((t / "data/BRIMLET.LCK").c_str());
  // The data directory is still read-only, so making the lock file fails and the receive stops
  // before it touches the waiting packet.
  r = run_brimlet(t.path, {}, nobody);
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, unable to lock data\\BRIMLET.LCK");
  EXPECT_EQ(r.err, "brimlet: " + t.path + "/data/BRIMLET.LCK: Permission denied\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(t / "data/EXTERNAL.NET"), inbound);
#endif
}

TEST_F(FrontDoor, HelpSpellingsAndHostPathsNeverReceive) {
  make_dir(t / "adir");
  const std::string did_you_mean = "\r\n\r\nError, unknown option ";
  // The near misses must be refused because an unknown DOS option is otherwise ignored: -check
  // would then run as a plain receive and change the board it was meant to inspect.
  struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"-h"}, help_text, 0},
      {{"/?"}, help_text, 0},
      {{"-?"}, help_text, 0},
      {{"/h"}, help_text, 0},
      {{"NEWS.TXT", "/N3", "/H"}, help_text, 0},
      {{"-check"}, did_you_mean + "-check: did you mean --check?", 1},
      {{"/keep"}, did_you_mean + "/keep: did you mean --keep?", 1},
      {{"-dry-run"}, did_you_mean + "-dry-run: did you mean --dry-run?", 1},
      {{"/QUIET"}, did_you_mean + "/QUIET: did you mean --quiet?", 1},
      {{"-log=x.log"}, did_you_mean + "-log=x.log: did you mean --log?", 1},
      {{"-help"}, did_you_mean + "-help: did you mean --help?", 1},
      {{"/version"}, did_you_mean + "/version: did you mean --version?", 1},
      {{t / "missing/NEWS.TXT", "/N3"},
       banner + "\r\n\r\nError, could not find file " + t.path + "/missing/NEWS.TXT", 1},
      {{t / "adir", "/N3"}, banner + "\r\n\r\nError, " + t.path + "/adir is a directory, not a file to send", 1},
  };
  for (const auto& c : cases) {
    // Taken before each row, since a receive started by mistake would move the inbound packet and
    // show up as a difference.
    std::string before = snapshot();
    run_result r = run_brimlet(t.path, c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(snapshot(), before) << c.args[0] << ": nothing may change";
  }
  run_result r = run_brimlet(t.path, {t / "adir", "/N3"});
  EXPECT_EQ(r.err, "brimlet: " + t.path + "/adir: Is a directory\n");

  // What a DOS batch file passes keeps its meaning: an unknown DOS option is
  // ignored, a /D with a host path is the data directory, and after -- a
  // spelling of a word is a file name.
  r = run_brimlet(t.path, {"NEWS.TXT", "/N3", "/D" + t / "data/"});
  EXPECT_EQ(r.out, sent("NEWS.TXT", 3));
  // The file holds four bytes because sent expects that size.
  write_file(t / "-check", "news");
  r = run_brimlet(t.path, {"/N3", "--", "-check"});
  EXPECT_EQ(r.out, sent("-check", 3));
  // No earlier run in this test has received, so the packet from SetUp is still waiting. The
  // unknown /X is ignored, and what remains is a command without a file, which is a receive.
  r = run_brimlet(t.path, {"/X"});
  EXPECT_EQ(r.out, banner + "\r\n*** Extracting file IN.TXT       [sent from system @1]... "
                            "successful." + closing);
  EXPECT_EQ(r.status, 0);
}

TEST_F(FrontDoor, CheckFailsWheneverARunWould) {
  write_file(t / "afile", "not a directory");
  // The node rows sit on both sides of the 16-bit limit: 65535 is accepted, 65536 would become 0,
  // and 70000 would become 4464. The report must show the number as written as well as the one
  // that a run would use.
  struct {
    const char* name;
    std::string config;
    std::string says;
    int status;
  } cases[] = {
      {"node 0", "Node @0\r\nData @data\\\r\nRcv @rcv\\\r\n", "  Problem: the node number is 0", 1},
      {"node 65536", "Node @65536\r\nData @data\\\r\nRcv @rcv\\\r\n",
       "  Problem: the node number 65536 is past 65535, the last node: a run would take it as 0.",
       1},
      {"node 70000", "Node @70000\r\nData @data\\\r\nRcv @rcv\\\r\n",
       "  Problem: the node number 70000 is past 65535, the last node: a run would take it as "
       "4464.",
       1},
      {"node 65535", "Node @65535\r\nData @data\\\r\nRcv @rcv\\\r\n", "A run would work.", 0},
      {"a data directory that is a file", "Node @2\r\nData @afile\\\r\nRcv @rcv\\\r\n",
       "Data directory afile\\  ->  " + t.path + "/afile/  (a file, NOT a directory)\r\n"
       "  Problem: the data directory is a file, not a directory",
       1},
      {"host paths draw no DOS warning",
       "Node @2\r\nData @" + t.path + "/data/\r\nRcv @" + t.path + "/rcv/\r\n",
       "A run would work.", 0},
  };
  for (const auto& c : cases) {
    write_file(t / "BRIMLET.CFG", c.config);
    std::string before = snapshot();
    run_result r = run_brimlet(t.path, {"--check"});
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << "\n" << r.out;
    // None of these rows is a matter of warning: each is either a problem or a configuration that
    // works, and full host paths in particular must not be mistaken for DOS paths from the root.
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    EXPECT_EQ(snapshot(), before) << c.name << ": --check changes nothing";
  }
  write_file(t / "BRIMLET.CFG", cfg);

  // Packet files that are no files: the network software could never use them.
  std::remove((t / "data/EXTERNAL.NET").c_str());
  // The file of this name was removed first, as a directory cannot take its place while it exists.
  // P0.NET has not been made yet, so it needs no such step.
  make_dir(t / "data/EXTERNAL.NET");
  make_dir(t / "data/P0.NET");
  run_result r = run_brimlet(t.path, {"--check"});
  EXPECT_NE(r.out.find("P0.NET  ->  " + t.path + "/data/P0.NET  (a directory, NOT a file)\r\n"
                       "  Problem: P0.NET is a directory"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Problem: EXTERNAL.NET is a directory"), std::string::npos) << r.out;
  // Both directories must be counted, which shows that the check goes on after the first problem
  // it meets.
  EXPECT_NE(r.out.find("2 problems: a run would not work as it stands."), std::string::npos);
  EXPECT_EQ(r.status, 1);
  // A send is used here because it needs P0.NET, one of the two names that are now directories.
  r = run_brimlet(t.path, {"NEWS.TXT", "/N3"});
  EXPECT_EQ(r.status, 1) << "the run fails as --check said";

  // A run record that is no file stops every run.
  std::remove((t / "data/P0.NET").c_str());
  make_dir(t / "data/BRIMLET.JNL");
  r = run_brimlet(t.path, {"--check"});
  // EXTERNAL.NET is still a directory and gives status 1 by itself, so this search for the text is
  // what proves that the run record was judged too.
  EXPECT_NE(r.out.find("  Problem: BRIMLET.JNL is not a file"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
  // P0.NET is no longer a directory, so this send fails because of the run record.
  r = run_brimlet(t.path, {"NEWS.TXT", "/N3"});
  EXPECT_EQ(r.status, 1) << "the run fails as --check said";

#ifndef _WIN32
  // A configuration that cannot be read (on Linux a directory opens, and its
  // read fails) is a problem, never taken for an empty one.
  std::remove((t / "BRIMLET.CFG").c_str());
  make_dir(t / "BRIMLET.CFG");
  r = run_brimlet(t.path, {"--check"});
  // The problem line is matched up to the colon alone, which leaves the host's own wording of the
  // reason open.
  EXPECT_NE(r.out.find("BRIMLET.CFG  ->  " + t.path + "/BRIMLET.CFG  (cannot be read)\r\n"
                       "  Problem: BRIMLET.CFG cannot be read: "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
#endif
}

TEST_F(FrontDoor, CheckTellsALeftoverRecordThatStopsEveryRun) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: strace";
#else
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "needs strace to kill a run at a real call";
  // Killed as it writes its "commit" step: the whole pass is in P0.NET, and
  // the record says so.
  write_file(t / "data/P0.NET", "");
  // The kill is tied to writes on BRIMLET.JNL, so the run dies in the middle of its work and
  // leaves the record behind. P0.NET was made beforehand, which sends the run down the path that
  // appends packets instead of renaming the inbound file.
  run_result r = run_program(strace, t.path,
                             {"-f", "-qq", "-o", "/dev/null", "-P", t / "data/BRIMLET.JNL", "-e",
                              "inject=write:signal=KILL", brimlet_exe()});
  // Hard stops: if the kill missed or no record was left, the checks below would be judging an
  // ordinary board.
  ASSERT_EQ(r.status, -1);
  ASSERT_TRUE(exists(t / "data/BRIMLET.JNL"));
  std::string before = snapshot();
  // A record that the next run can finish by itself is mentioned but is no problem, hence status
  // 0.
  r = run_brimlet(t.path, {"--check"});
  EXPECT_NE(r.out.find("BRIMLET.JNL  ->  " + t.path + "/data/BRIMLET.JNL  (left by an "
                       "interrupted run: a run finishes its work first)\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(snapshot(), before) << "--check repairs nothing";

  // Another writer appended meanwhile: the repair needs the sysop, and
  // --check says so before a run does.
  write_file(t / "data/P0.NET",
             *read_file(t / "data/P0.NET") + packet_bytes({file_packet(9, 2, 5, "X.TXT", "x")}));
  // The state is saved again because the test itself has just added a packet to P0.NET.
  before = snapshot();
  // The extra packet means that P0.NET no longer ends where the record left it, so the interrupted
  // work cannot be completed automatically. The check has to show the very error with which a run
  // would stop.
  r = run_brimlet(t.path, {"--check"});
  EXPECT_NE(r.out.find("  Problem: every run would stop: Error, an interrupted run was passing "
                       "on " + t.path + "/data/BRIMLET.INB"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(snapshot(), before);
  // Comes last because it is a real run, while the comparisons above need an untouched board.
  EXPECT_EQ(run_brimlet(t.path, {}).status, 1) << "the run stops as --check said";
#endif
}

TEST_F(FrontDoor, CheckJudgesTheFilesOfTheRunsOptionsAsTheRunFares) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: another user";
#else
  // Files a root-run schedule left behind, met by the board's own user:
  // under the options that use them, --check calls them a problem, and the
  // run with those options fails too; without them both go on.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the check as another user";
  run_options nobody;
  nobody.as_user = 65534;
  // The directories are open to everybody, so a failure below can come just from the mode of the
  // one file under test.
  for (const char* dir : {"", "/data", "/rcv"}) ::chmod((t.path + dir).c_str(), 0777);
  ::chmod((t / "BRIMLET.CFG").c_str(), 0644);
  if (std::string why = cannot_enter_as(65534, t.path); !why.empty()) GTEST_SKIP() << why;
  // The modes cover two different obstacles. With 0644 the other user can read root's file but not
  // write to it, and with 0600 that user cannot even read it.
  struct {
    const char* name;
    std::string file;
    unsigned mode;
    std::vector<std::string> options;
    std::string says;  // under the options; empty: a run would work
    std::string without;  // what --check says without them
  } cases[] = {
      {"LOCAL.NET under /F", "data/LOCAL.NET", 0644, {"/F"},
       "  Problem: LOCAL.NET is not writable for this user (Permission denied): a run would "
       "fail. Give this user write permission on it.\r\n",
       "  Warning: LOCAL.NET is not writable for this user: a run under /F could not mail its "
       "report.\r\n"},
      {"BRIMLET.DUP under --dupes", "data/BRIMLET.DUP", 0600, {"--dupes"},
       "  Problem: BRIMLET.DUP cannot be read by this user (Permission denied): a run under "
       "--dupes would fail. Give this user read and write permission on it.\r\n",
       ""},
  };
  for (const auto& c : cases) {
    // The packet is laid out again for each row, as the run at the end of the previous row may
    // have used it. Its mode is then opened because root owns the file, and the run as the other
    // user must be able to write to it.
    write_file(t / "data/EXTERNAL.NET", inbound);
    ::chmod((t / "data/EXTERNAL.NET").c_str(), 0666);
    write_file(t / c.file, "");
    ::chmod((t / c.file).c_str(), c.mode);
    std::vector<std::string> check = {"--check"};
    check.insert(check.end(), c.options.begin(), c.options.end());
    std::string before = snapshot();
    // The check runs as the restricted user too; root would not be bound by the modes and would
    // see no problem.
    run_result r = run_brimlet(t.path, check, nobody);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.status, 1) << c.name;
    r = run_brimlet(t.path, {"--check"}, nobody);
    // The two texts are joined, so the warning has to stand directly before the verdict. For
    // BRIMLET.DUP the first part is empty, and the verdict alone is looked for.
    EXPECT_NE(r.out.find(c.without + "A run would work.\r\n"), std::string::npos)
        << c.name << "\n" << r.out;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name << ": the check changed the board";
    // Runs after the snapshot comparison, because even a failing run may leave files behind.
    EXPECT_EQ(run_brimlet(t.path, c.options, nobody).status, 1)
        << c.name << ": the run with the options fails too";
    // Removes the blocked file and whatever the run may have produced, so the next row meets one
    // obstacle and not two.
    std::remove((t / c.file).c_str());
    std::remove((t / "data/P0.NET").c_str());
    std::remove((t / "rcv/IN.TXT").c_str());
  }
#endif
}

TEST_F(FrontDoor, CheckWritesAsTheRunWrites) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: another user";
#else
  // Modes bind only a user that is not root: the check is made as nobody.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the check as another user";
  run_options nobody;
  nobody.as_user = 65534;
  ::chmod(t.path.c_str(), 0755);
  ::chmod((t / "BRIMLET.CFG").c_str(), 0644);
  ::chmod((t / "data").c_str(), 0777);
  ::chmod((t / "rcv").c_str(), 0777);
  ::chmod((t / "data/EXTERNAL.NET").c_str(), 0666);
  write_file(t / "data/P0.NET", "");
  ::chmod((t / "data/P0.NET").c_str(), 0666);
  if (std::string why = cannot_enter_as(65534, t.path); !why.empty()) GTEST_SKIP() << why;
  // Shows first that the board works for this user with every mode open. A problem reported later
  // can then be put down to the single mode that its row takes away.
  run_result r = run_brimlet(t.path, {"--check"}, nobody);
  EXPECT_NE(r.out.find("A run would work."), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);
  // For a directory, 0555 still lets the user enter and list it but not create files there. For
  // P0.NET, 0444 allows reading but no appending.
  struct {
    const char* name;
    std::string path;
    unsigned mode;
    std::string says;
  } cases[] = {
      {"data directory", t / "data", 0555,
       "  Problem: the data directory is not writable for this user (Permission denied): a run "
       "would fail."},
      {"receive directory", t / "rcv", 0555,
       "  Problem: the receive directory is not writable for this user (Permission denied)"},
      {"P0.NET", t / "data/P0.NET", 0444,
       "  Problem: P0.NET is not writable for this user (Permission denied): a run would fail."},
  };
  for (const auto& c : cases) {
    // The mode to put back at the end of the row: 0666 for the packet file and 0777 for a
    // directory, which also needs its execute bits to be entered. Without this step the obstacles
    // would add up from row to row.
    unsigned was = c.path == t / "data/P0.NET" ? 0666 : 0777;
    ::chmod(c.path.c_str(), c.mode);
    // Taken after the mode has been changed, so the comparison covers what the check does and not
    // what the test did.
    std::string before = snapshot();
    r = run_brimlet(t.path, {"--check"}, nobody);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
    // The real run must agree with the check. It comes after the comparison because it is allowed
    // to change the board before it fails.
    EXPECT_EQ(run_brimlet(t.path, {}, nobody).status, 1) << c.name << ": the run fails too";
    ::chmod(c.path.c_str(), was);
  }
#endif
}
