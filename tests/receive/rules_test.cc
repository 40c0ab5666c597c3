// The board's rules file: who may send, how large a file may be, which names
// replace and which are kept beside, and where refused files are held. A
// board without one, or with an empty one, is as it always was.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

#include "receive/receive_fixture.h"

namespace {

constexpr std::uint32_t sent = new_years_eve;

// One inbound for every rules file: senders 7, 12 and 3, a name clash on
// NEWS.TXT and README.DOC, one large file, one packet for another node.
std::vector<packet> one_inbound() {
  return {
      file_packet(2, 7, sent, "NEWS.TXT", "news from seven"),
      file_packet(2, 12, sent, "BIG.ZIP", std::string(100, 'z')),
      file_packet(2, 12, sent, "NEWS.TXT", "news from twelve"),
      file_packet(2, 3, sent, "README.DOC", "doc"),
      file_packet(5, 7, sent, "THEIRS.TXT", "not for us"),
  };
}

struct RulesRun : ReceiveRun {
  void SetUp() override {
    ReceiveRun::SetUp();
    make_dir(t / "held");
    write_file(t / "rcv/NEWS.TXT", "old news");
    write_file(t / "rcv/README.DOC", "old doc");
    inbound(one_inbound());
  }
  // Which packets of P0.NET went on marked done ('d') and which unchanged ('-').
  std::string marks() {
    std::string out;
    for (const packet& p : packets_in("data/P0.NET"))
      out += p.h.maintype == MAIN_TYPE_DONE ? 'd' : '-';
    return out;
  }
  std::map<std::string, std::string> files_in(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const std::string& name : list_dir(t / dir)) out[name] = file(dir + "/" + name);
    return out;
  }
};

struct rules_case {
  const char* what;
  std::string rules;
  std::vector<std::string> args;
  std::map<std::string, std::string> rcv;   // the receive directory afterwards, the report gone
  std::vector<std::string> held;            // names in held/
  std::string marks;                        // P0.NET, packet by packet
  std::vector<std::string> says;            // on the screen, in this order
};

const std::string refused_form = "\r\n*** Refused file packet from system @";

const rules_case cases[] = {
    {"a refused sender's packet passes on unchanged",
     "refuse 7\n",
     {},
     {{"BIG.ZIP", std::string(100, 'z')}, {"NEWS.TXT", "news from twelve"}, {"README.DOC", "doc"}},
     {},
     "-ddd-",
     {refused_form + "7: refused by rule 1 of BRIMLET.RUL"}},
    {"a range of senders, the first matching line deciding",
     "# only the hub's neighbours\r\nrefuse 10-20\r\nACCEPT *\r\nrefuse 3\r\n",
     {},
     {{"NEWS.TXT", "news from seven"}, {"README.DOC", "doc"}},
     {},
     "d--d-",
     {refused_form + "12: refused by rule 2 of BRIMLET.RUL",
      refused_form + "12: refused by rule 2 of BRIMLET.RUL"}},
    {"a list of accepted senders before refusing the rest",
     "Accept 7,99\nrefuse *\n",
     {},
     {{"NEWS.TXT", "news from seven"}, {"README.DOC", "old doc"}},
     {},
     "d----",
     {refused_form + "12: refused by rule 2", refused_form + "3: refused by rule 2"}},
    {"a size limit for one sender",
     "max 12 50\n",
     {},
     {{"NEWS.TXT", "news from twelve"}, {"README.DOC", "doc"}},
     {},
     "d-dd-",
     {refused_form + "12: larger than the 50 bytes rule 1 of BRIMLET.RUL allows"}},
    {"the first size line that names the sender decides",
     "max 1-10 3\nmax * 1000\n",
     {},
     {{"BIG.ZIP", std::string(100, 'z')}, {"NEWS.TXT", "news from twelve"}, {"README.DOC", "doc"}},
     {},
     "-ddd-",
     {refused_form + "7: larger than the 3 bytes rule 1 of BRIMLET.RUL allows"}},
    {"a keep mask keeps both, the rest replaces",
     "keep *.txt\n",
     {},
     {{"BIG.ZIP", std::string(100, 'z')},
      {"NEWS.TXT", "old news"},
      {"NEWS.001", "news from seven"},
      {"NEWS.002", "news from twelve"},
      {"README.DOC", "doc"}},
     {},
     "dddd-",
     {"successful, kept as NEWS.001.", "successful, kept as NEWS.002."}},
    {"a replace mask over --keep, which keeps every name no rule names",
     "replace news.*\n",
     {"--keep"},
     {{"BIG.ZIP", std::string(100, 'z')},
      {"NEWS.TXT", "news from twelve"},
      {"README.DOC", "old doc"},
      {"README.001", "doc"}},
     {},
     "dddd-",
     {"successful, kept as README.001."}},
    {"a refused file is held with why",
     "refuse 7\nhold held\n",
     {},
     {{"BIG.ZIP", std::string(100, 'z')}, {"NEWS.TXT", "news from twelve"}, {"README.DOC", "doc"}},
     {"NEWS.TXT", "NEWS.TXT.WHY"},
     "-ddd-",
     {refused_form + "7: refused by rule 1 of BRIMLET.RUL", "(held as "}},
    {"held files take free names, as --keep does",
     "max * 10\nhold held\n",
     {},
     {{"NEWS.TXT", "old news"}, {"README.DOC", "doc"}},
     {"BIG.ZIP", "BIG.ZIP.WHY", "NEWS.001", "NEWS.001.WHY", "NEWS.TXT", "NEWS.TXT.WHY"},
     "---d-",
     {refused_form + "7: larger than the 10 bytes", refused_form + "12: larger than the 10 bytes",
      refused_form + "12: larger than the 10 bytes"}},
};

void clear(const std::string& dir) {
  for (const std::string& name : list_dir(dir)) std::remove((dir + "/" + name).c_str());
}

}  // namespace

TEST_F(RulesRun, EachRulesFileAgainstOneInbound) {
  for (const rules_case& c : cases) {
    SCOPED_TRACE(c.what);
    clear(t / "held");
    clear(t / "rcv");
    std::remove((t / "data/P0.NET").c_str());
    write_file(t / "rcv/NEWS.TXT", "old news");
    write_file(t / "rcv/README.DOC", "old doc");
    inbound(one_inbound());
    write_file(t / "BRIMLET.RUL", c.rules);
    run_result r = receive(c.args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(files_in("rcv"), c.rcv);
    EXPECT_EQ(list_dir(t / "held"), c.held);
    EXPECT_EQ(marks(), c.marks);
    EXPECT_FALSE(exists(t / "data/EXTERNAL.NET"));
    // The packets themselves pass on whole, refused or not.
    std::vector<packet> got = packets_in("data/P0.NET"), want = one_inbound();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      got[i].h.maintype = want[i].h.maintype;
      EXPECT_EQ(got[i], want[i]) << i;
    }
    std::size_t at = 0;
    for (const std::string& s : c.says) {
      std::size_t found = r.out.find(s, at);
      EXPECT_NE(found, std::string::npos) << s << "\n" << r.out;
      if (found != std::string::npos) at = found + s.size();
    }
  }
}

TEST_F(RulesRun, AHeldFileIsTheSentFileAndItsTextSaysWhoWhenWhatAndWhy) {
  write_file(t / "BRIMLET.RUL", "refuse 7\nhold held\n");
  run_result r = receive({"--log", "data/BRIMLET.LOG"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(file("held/NEWS.TXT"), "news from seven");
  std::string why = file("held/NEWS.TXT.WHY");
  EXPECT_EQ(why.substr(0, why.find("Held at: ")),
            "Refused file packet from system @7: refused by rule 1 of BRIMLET.RUL\r\n"
            "Name as sent: NEWS.TXT\r\n"
            "Sent at: 2026-12-31 23:59:58\r\n");
  EXPECT_NE(why.find("\r\nHeld as: NEWS.TXT\r\nSize: 15 bytes\r\n"), std::string::npos) << why;
  EXPECT_NE(r.out.find("(held as " + shown_path(t / "held/NEWS.TXT") + ")"), std::string::npos)
      << r.out;
  std::string log = file("data/BRIMLET.LOG");
  EXPECT_NE(log.find("receive refuse NEWS.TXT from @7 refused by rule 1 of BRIMLET.RUL"),
            std::string::npos) << log;
  EXPECT_NE(log.find("receive hold NEWS.TXT from @7 as "), std::string::npos) << log;
  EXPECT_NE(log.find(" refused 1 passed 5 for-other-nodes 1 bytes 119 by-sender-rule 1 "
                     "by-size-rule 0 held 1" + log_line_end),
            std::string::npos) << log;
  // The record named the held file while the pass ran; it is gone now.
  EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
}

// Without a rules file, and with one that holds no rule, every run prints,
// writes and exits as it always did.
TEST_F(RulesRun, AnEmptyRulesFileIsNoRulesFile) {
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"--keep"}, {"/F", "--dupes"}, {"--summary"}, {"--dry-run"}, {"--check"}, {"--status"}};
  for (const std::vector<std::string>& args : option_sets) {
    SCOPED_TRACE(args.empty() ? "no options" : args[0]);
    std::string before;
    run_result without, with;
    for (int pass = 0; pass < 2; ++pass) {
      clear(t / "rcv");
      clear(t / "data");
      write_file(t / "rcv/NEWS.TXT", "old news");
      write_file(t / "rcv/README.DOC", "old doc");
      inbound(one_inbound());
      if (pass == 1) write_file(t / "BRIMLET.RUL", "# no rules yet\r\n\r\n   \r\n");
      run_result r = receive(args);
      std::remove((t / "BRIMLET.RUL").c_str());
      // The mailed report carries the time it was made: compared without it.
      std::string mail;
      for (packet p : packets_in("data/LOCAL.NET")) {
        p.h.sendtime = 0;
        mail += packet_bytes({p});
      }
      mail = std::regex_replace(mail, std::regex(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})"), "TIME");
      if (!mail.empty()) {
        EXPECT_NE(mail.find("\r\nTIME\r\n"), std::string::npos) << mail;
      }
      std::remove((t / "data/LOCAL.NET").c_str());
      std::string after = mail + snapshot(t.path, {"data/", "rcv/", "held/"});
      if (pass == 0) {
        without = r;
        before = after;
      } else {
        with = r;
        EXPECT_EQ(after, before);
      }
    }
    EXPECT_EQ(with.status, without.status);
    EXPECT_EQ(with.err, without.err);
    // --check and --status name the rules file they read; every run that
    // receives prints what it always did.
    if (args.empty() || (args[0] != "--check" && args[0] != "--status")) {
      EXPECT_EQ(with.out, without.out);
    }
  }
}

struct bad_line {
  std::string line;
  std::string why;
};

const bad_line bad_lines[] = {
    {"run /bin/true", "unknown rule \"run\" (the rules are accept, refuse, max, replace, keep, "
                      "hold, route, reserve, list, receipt, exec, exectime)"},
    {"refuse", "too few fields: write \"refuse NODES\""},
    {"accept 1 2", "too many fields: write \"accept NODES\""},
    {"refuse 0", "\"0\" is no node number (1 to 65535), range or *"},
    {"refuse 65536", "\"65536\" is no node number (1 to 65535), range or *"},
    {"refuse 7,", "\"\" is no node number (1 to 65535), range or *"},
    {"refuse x7", "\"x7\" is no node number (1 to 65535), range or *"},
    {"refuse 20-10", "the range \"20-10\" ends before it starts"},
    {"refuse 5-", "\"5-\" is no range of node numbers (1 to 65535, e.g. 10-99)"},
    {"max * -1", "\"-1\" is no number of bytes"},
    {"max * 1k", "\"1k\" is no number of bytes"},
    {"max *", "too few fields: write \"max NODES BYTES\""},
    {"keep ..\\*.TXT", "the mask \"..\\*.TXT\" holds a path separator or a control byte"},
    {"replace a/b", "the mask \"a/b\" holds a path separator or a control byte"},
    {"keep A\x01", "a control byte in the line"},
    {"hold missing", "the hold directory missing\\ does not exist"},
    {"hold BRIMLET.CFG", "the hold directory BRIMLET.CFG\\ is not a directory"},
    {"hold data", "the hold directory data\\ is the data directory: hold refused files in a "
                  "directory of their own"},
    {"hold rcv/", "the hold directory rcv/ is the receive directory: hold refused files in a "
                  "directory of their own"},
    {"route 7 *.TXT", "too few fields: write \"route NODES MASK DIR\""},
    {"route 7 * held x", "too many fields: write \"route NODES MASK DIR\""},
    {"route 0 * held", "\"0\" is no node number (1 to 65535), range or *"},
    {"route * ..\\*.TXT held", "the mask \"..\\*.TXT\" holds a path separator or a control byte"},
    {"route 3 *.ZIP files", "the route directory files\\ does not exist"},
    {"route 3 *.ZIP BRIMLET.CFG", "the route directory BRIMLET.CFG\\ is not a directory"},
    {"reserve", "too few fields: write \"reserve KIB\""},
    {"reserve 1M", "\"1M\" is no number of KiB"},
    {"reserve -5", "\"-5\" is no number of KiB"},
    // The same directories by other paths: known by what they are.
    {"hold ./rcv", "the hold directory ./rcv\\ is the receive directory: hold refused files in "
                   "a directory of their own"},
    {"hold held/../data", "the hold directory held/../data\\ is the data directory: hold refused "
                          "files in a directory of their own"},
    {"hold RCV\\", "the hold directory RCV\\ is the receive directory: hold refused files in a "
                   "directory of their own"},
};

TEST_F(RulesRun, CheckNamesEachBadLineAndARunRefusesTheFile) {
  for (const bad_line& b : bad_lines) {
    SCOPED_TRACE(b.line);
    write_file(t / "BRIMLET.RUL", "accept *\n" + b.line + "\n");
    std::string problem = "  Problem: BRIMLET.RUL line 2: " + b.why + "\r\n";
    run_result check = receive({"--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find(problem), std::string::npos) << check.out;
    run_result status = receive({"--status"});
    EXPECT_EQ(status.status, 1);
    EXPECT_NE(status.out.find("  every receive run would stop: BRIMLET.RUL line 2: " + b.why),
              std::string::npos) << status.out;
    std::string before = snapshot(t.path, {"data/", "rcv/", "held/"});
    run_result r = receive();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + "\r\n\r\nError, BRIMLET.RUL line 2: " + b.why);
    EXPECT_EQ(snapshot(t.path, {"data/", "rcv/", "held/"}), before) << "touched nothing";
    // A send has no use for the rules.
    write_file(t / "OUT.TXT", "out");
    EXPECT_EQ(receive({"OUT.TXT", "/N5"}).status, 0);
    std::remove((t / "data/P0.NET").c_str());
  }
  // Every bad line is named, each once.
  write_file(t / "BRIMLET.RUL", "refuse 0\nkeep *\nfrobnicate\n");
  run_result check = receive({"--check"});
  EXPECT_NE(check.out.find("line 1: \"0\""), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("line 3: unknown rule"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("(1 rules, 2 bad lines)"), std::string::npos) << check.out;
  write_file(t / "BRIMLET.RUL", "reserve 100\nReserve 200\n");
  check = receive({"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("line 2: a second reserve line (the first is on line 1)"),
            std::string::npos) << check.out;
  // --rules names a file that must be there.
  run_result named = receive({"--rules", "NONE.RUL"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.out, banner + "\r\n\r\nError, NONE.RUL: there is no such file");
}

TEST_F(RulesRun, RulesFileBesideTheConfigurationOrNamed) {
  make_dir(t / "etc");
  write_file(t / "etc/BOARD.CFG", "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n");
  write_file(t / "etc/brimlet.rul", "refuse 12\n");  // found ignoring case
  write_file(t / "BRIMLET.RUL", "refuse 7\n");        // not beside etc/BOARD.CFG
  run_result r = receive({"--config", "etc/BOARD.CFG"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(marks(), "d--d-");
  inbound(one_inbound());
  std::remove((t / "data/P0.NET").c_str());
  r = receive({"--rules", "etc/brimlet.rul"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(marks(), "d--d-");
  EXPECT_NE(r.out.find("refused by rule 1 of brimlet.rul"), std::string::npos) << r.out;
}

TEST_F(RulesRun, DryRunAndStatusShowTheRules) {
  write_file(t / "BRIMLET.RUL", "refuse 7\nmax 3 1\nkeep NEWS.*\nhold held\nroute 12 BIG.* files\nreserve 64\n");
  make_dir(t / "files");
  std::string before = snapshot(t.path, {"data/", "rcv/", "held/", "files/"});
  run_result dry = receive({"--dry-run"});
  EXPECT_EQ(dry.status, 0);
  std::string held = shown_path(t / "held/");
  EXPECT_NE(dry.out.find("refuse NEWS.TXT: refused by rule 1 of BRIMLET.RUL; pass on unchanged; "
                         "hold it in " + held), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("(kept beside the file there as NEWS.001, by rule 3 of BRIMLET.RUL)"),
            std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("extract BIG.ZIP to " + shown_path(t / "files/BIG.ZIP") +
                         " (a new file, routed to files\\ by rule 5 of BRIMLET.RUL); pass on marked done"),
            std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("would stop here"), std::string::npos) << "room for 64 KiB more" << dry.out;
  EXPECT_NE(dry.out.find("refuse README.DOC: larger than the 1 bytes rule 2 of BRIMLET.RUL "
                         "allows; pass on unchanged; hold it in"), std::string::npos) << dry.out;
  run_result status = receive({"--status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("Rules in force from BRIMLET.RUL:\r\n  line 1: refuse 7\r\n"
                            "  line 2: max 3 1\r\n  line 3: keep NEWS.*\r\n  line 4: hold held\\\r\n"
                            "  line 5: route 12 BIG.* files\\\r\n  line 6: reserve 64\r\n"),
            std::string::npos) << status.out;
  EXPECT_EQ(snapshot(t.path, {"data/", "rcv/", "held/", "files/"}), before);
}

namespace {

struct hostile_hold {
  std::string field;  // the name as the packet carries it
  std::string held;   // the name it is held under
  std::string shown;  // the name as its text shows it
};

const hostile_hold hostile_holds[] = {
    {"CON", "HELD", "CON"},
    {"nul.txt", "HELD.txt", "nul.txt"},
    {"A<B", "A_B", "A<B"},
    {"A*B", "A_B.001", "A*B"},
    {"BEL\x07.TXT", "BEL_.TXT", "BEL\\x07.TXT"},
    {"TRAIL.", "TRAIL", "TRAIL."},
    {"BLANK ", "BLANK_", "BLANK\\x20"},
    {"COM\xFD", "COM_", "COM\\xFD"},
    {"BRIMLET.TMP", "BRIMLET.TMP", "BRIMLET.TMP"},  // the report's name in the receive directory
    {"", "HELD.001", "\\x00"},
};

}  // namespace

// Names no board can hold are held under names that are plain and free in
// the hold directory, never anywhere else, and their text shows the name as
// sent with every odd byte as \xNN.
TEST_F(RulesRun, HostileNamesAreHeldUnderPlainNames) {
  std::vector<packet> in;
  for (const hostile_hold& h : hostile_holds) in.push_back(file_packet(2, 9, sent, h.field, "x"));
  inbound(in);
  clear(t / "rcv");
  write_file(t / "BRIMLET.RUL", "hold held\n");
  run_result r = receive();
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> want;
  for (const hostile_hold& h : hostile_holds) {
    SCOPED_TRACE(h.held);
    want.push_back(h.held);
    want.push_back(h.held + ".WHY");
    EXPECT_EQ(file("held/" + h.held), "x");
    std::string why = file("held/" + h.held + ".WHY");
    EXPECT_NE(why.find("\r\nName as sent: " + h.shown + "\r\n"), std::string::npos) << why;
    EXPECT_EQ(why.find_first_of(std::string("\x07\xFD", 2)), std::string::npos);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(list_dir(t / "held"), want);
  EXPECT_EQ(list_dir(t / "rcv"), std::vector<std::string>{});
  EXPECT_EQ(list_dir(t.path), (std::vector<std::string>{"BRIMLET.CFG", "BRIMLET.RUL", "data", "held", "rcv"}));
  EXPECT_EQ(list_dir(t / "data"), (std::vector<std::string>{"BRIMLET.LCK", "P0.NET"}));
  EXPECT_EQ(marks(), std::string(in.size(), '-'));
}

namespace {

// The calls of one traced run that change the disk, each with how often it
// is made.
std::map<std::string, int> disk_calls(const std::string& strace, const std::string& dir,
                                      const std::vector<std::string>& args) {
  temp_dir io;
  std::vector<std::string> a = {"-f", "-qq", "-o", io / "trace", brimlet_exe()};
  a.insert(a.end(), args.begin(), args.end());
  run_result r = run_program(strace, dir, a);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  static const std::regex call(R"(^\d+\s+([a-z_0-9]+)\()");
  static const std::vector<std::string> changing = {
      "openat", "write", "fsync", "fdatasync", "rename", "renameat", "renameat2", "unlink",
      "unlinkat", "ftruncate", "pwrite64"};
  std::map<std::string, int> calls;
  std::istringstream trace(read_file(io / "trace").value_or(""));
  std::smatch m;
  for (std::string line; std::getline(trace, line);)
    if (std::regex_search(line, m, call) &&
        std::find(changing.begin(), changing.end(), m[1].str()) != changing.end())
      ++calls[m[1]];
  return calls;
}

}  // namespace

// A run killed at any call that changes the disk, with hold in force, then
// run again with other options: each refused file is held once, whole, and
// every packet stands in P0.NET once.
TEST_F(RulesRun, AKilledRunAndItsRerunHoldEachFileOnce) {
  POSIX_ONLY("strace kills the run at a call");
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  const std::string rules = "refuse 7\nmax * 50\nhold held\n";
  auto setup = [&](const temp_dir& d) {
    make_dir(d / "data");
    make_dir(d / "rcv");
    make_dir(d / "held");
    write_file(d / "BRIMLET.CFG", "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n");
    write_file(d / "BRIMLET.RUL", rules);
    write_file(d / "rcv/NEWS.TXT", "old news");
    write_file(d / "data/EXTERNAL.NET", packet_bytes(one_inbound()));
  };
  const std::vector<std::string> first = {"/F"}, again = {"--keep", "--dupes"};
  std::map<std::string, int> calls;
  {
    temp_dir d;
    setup(d);
    calls = disk_calls(strace, d.path, first);
  }
  ASSERT_GT(calls["rename"] + calls["renameat"] + calls["renameat2"], 3);
  const std::vector<std::string> held = {"BIG.ZIP", "BIG.ZIP.WHY", "NEWS.TXT", "NEWS.TXT.WHY"};
  int kills = 0;
  for (const auto& [name, count] : calls) {
    for (int k = 1; k <= count; ++k) {
      std::string fault = "killed at " + name + " #" + std::to_string(k);
      SCOPED_TRACE(fault);
      temp_dir d;
      setup(d);
      std::vector<std::string> a = {"-f", "-qq", "-o", "/dev/null", "-e",
                                    "inject=" + name + ":signal=KILL:when=" + std::to_string(k),
                                    brimlet_exe()};
      a.insert(a.end(), first.begin(), first.end());
      run_result killed = run_program(strace, d.path, a);
      kills += killed.status != 0;
      run_result rerun = run_brimlet(d.path, again);
      ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
      EXPECT_EQ(list_dir(d / "held"), held);
      EXPECT_EQ(read_file(d / "held/NEWS.TXT"), "news from seven");
      EXPECT_EQ(read_file(d / "held/BIG.ZIP"), std::string(100, 'z'));
      EXPECT_NE(read_file(d / "held/BIG.ZIP.WHY").value_or("").find("larger than the 50 bytes"),
                std::string::npos);
      std::vector<packet> got = parse_packets(read_file(d / "data/P0.NET").value_or(""));
      std::vector<packet> want = one_inbound();
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        got[i].h.maintype = want[i].h.maintype;
        EXPECT_EQ(got[i], want[i]) << i;
      }
      EXPECT_FALSE(exists(d / "data/BRIMLET.JNL"));
      EXPECT_FALSE(exists(d / "data/EXTERNAL.NET"));
    }
  }
  EXPECT_GT(kills, 10) << "the kills reached the run";
}

// A record that names held files is repaired only by a run whose rules hold
// in that directory: any other leaves it for the sysop and changes nothing,
// as a record naming a file off the board.
TEST_F(RulesRun, AnInterruptedHoldIsRepairedOnlyWhereTheRulesHold) {
  POSIX_ONLY("strace kills the run at a call");
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  make_dir(t / "other");
  write_file(t / "BRIMLET.RUL", "refuse 7\nhold held\n");
  // Killed as the text beside the held file takes its name.
  run_result killed = run_program(
      strace, t.path,
      {"-f", "-qq", "-o", "/dev/null", "-P", t / "held/NEWS.TXT.WHY", "-e",
       "trace=rename,renameat,renameat2", "-e", "inject=rename,renameat,renameat2:signal=KILL",
       brimlet_exe()});
  ASSERT_NE(killed.status, 0) << killed.out;
  ASSERT_TRUE(exists(t / "data/BRIMLET.JNL"));
  for (const char* rules : {static_cast<const char*>(nullptr), "hold other\n", "# none\n"}) {
    SCOPED_TRACE(rules ? rules : "no rules file");
    if (rules)
      write_file(t / "BRIMLET.RUL", rules);
    else
      std::remove((t / "BRIMLET.RUL").c_str());
    std::string before = snapshot(t.path, {"data/", "rcv/", "held/", "other/"});
    run_result r = receive();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("which is not one of this board's files. Nothing was changed"),
              std::string::npos) << r.out;
    EXPECT_EQ(snapshot(t.path, {"data/", "rcv/", "held/", "other/"}), before);
  }
  write_file(t / "BRIMLET.RUL", "refuse 7\nhold held\n");
  run_result r = receive({"--keep"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(list_dir(t / "held"), (std::vector<std::string>{"NEWS.TXT", "NEWS.TXT.WHY"}));
  EXPECT_EQ(list_dir(t / "other"), std::vector<std::string>{});
  EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
  EXPECT_EQ(marks(), "-ddd-");
}

// The hold directory is known by what it is, not by how a line spells it: a
// link to the receive directory is refused as the directory itself is, and
// a record a killed run left, naming what it held by one path, is repaired
// by a run whose rules reach the same directory by another.
TEST_F(RulesRun, TheHoldDirectoryIsKnownByWhatItIs) {
  POSIX_ONLY("symbolic links to directories, and strace");
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  ASSERT_EQ(run_program("/bin/ln", t.path, {"-s", "rcv", "rlink"}).status, 0);
  write_file(t / "BRIMLET.RUL", "refuse 7\nhold rlink\n");
  std::string before = snapshot(t.path, {"data/", "rcv/", "held/"});
  run_result r = receive();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, BRIMLET.RUL line 2: the hold directory rlink\\ is "
                            "the receive directory: hold refused files in a directory of their own");
  EXPECT_EQ(snapshot(t.path, {"data/", "rcv/", "held/"}), before) << "touched nothing";
  for (const char* again : {"refuse 7\nhold hlink\n", "refuse 7\nhold ./held/../hlink/\n"}) {
    SCOPED_TRACE(again);
    temp_dir d;
    make_dir(d / "data");
    make_dir(d / "rcv");
    make_dir(d / "held");
    ASSERT_EQ(run_program("/bin/ln", d.path, {"-s", "held", "hlink"}).status, 0);
    write_file(d / "BRIMLET.CFG", "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n");
    write_file(d / "BRIMLET.RUL", "refuse 7\nhold held\n");
    write_file(d / "data/EXTERNAL.NET", packet_bytes(one_inbound()));
    // Killed as the text beside the held file takes its name.
    run_result killed = run_program(
        strace, d.path,
        {"-f", "-qq", "-o", "/dev/null", "-P", d / "held/NEWS.TXT.WHY", "-e",
         "trace=rename,renameat,renameat2", "-e", "inject=rename,renameat,renameat2:signal=KILL",
         brimlet_exe()});
    ASSERT_NE(killed.status, 0) << killed.out;
    ASSERT_TRUE(exists(d / "data/BRIMLET.JNL"));
    write_file(d / "BRIMLET.RUL", again);
    r = run_brimlet(d.path, {"--keep"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(list_dir(d / "held"), (std::vector<std::string>{"NEWS.TXT", "NEWS.TXT.WHY"}));
    EXPECT_EQ(read_file(d / "held/NEWS.TXT"), "news from seven");
    EXPECT_FALSE(exists(d / "data/BRIMLET.JNL"));
  }
}

// A send is the next run after a receive killed while it held a file: it
// finishes that receive as the receive would, under the same hold line,
// though it takes no other rule; a rules file a receive would refuse it
// leaves unread, and stops as any run would on a record off its board.
TEST_F(RulesRun, ASendFinishesAReceiveKilledWhileItHeld) {
  POSIX_ONLY("strace kills the run at a call");
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  for (bool broken : {true, false}) {
    SCOPED_TRACE(broken ? "rules a receive refuses" : "the rules the receive had");
    temp_dir d;
    make_dir(d / "data");
    make_dir(d / "rcv");
    make_dir(d / "held");
    write_file(d / "BRIMLET.CFG", "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n");
    write_file(d / "BRIMLET.RUL", "refuse 7\nhold held\n");
    write_file(d / "OUT.TXT", "out");
    write_file(d / "data/EXTERNAL.NET", packet_bytes(one_inbound()));
    run_result killed = run_program(
        strace, d.path,
        {"-f", "-qq", "-o", "/dev/null", "-P", d / "held/NEWS.TXT.WHY", "-e",
         "trace=rename,renameat,renameat2", "-e", "inject=rename,renameat,renameat2:signal=KILL",
         brimlet_exe()});
    ASSERT_NE(killed.status, 0) << killed.out;
    ASSERT_TRUE(exists(d / "data/BRIMLET.JNL"));
    if (broken) write_file(d / "BRIMLET.RUL", "refuse 7\nhold held\nfrobnicate\n");
    std::string before = snapshot(d.path, {"data/", "rcv/", "held/"});
    run_result send = run_brimlet(d.path, {"OUT.TXT", "/N5"});
    if (broken) {
      EXPECT_EQ(send.status, 1);
      EXPECT_NE(send.out.find("which is not one of this board's files. Nothing was changed"),
                std::string::npos) << send.out;
      EXPECT_EQ(snapshot(d.path, {"data/", "rcv/", "held/"}), before);
      continue;
    }
    ASSERT_EQ(send.status, 0) << send.out;
    EXPECT_NE(send.out.find("sent to node @5"), std::string::npos) << send.out;
    EXPECT_FALSE(exists(d / "data/BRIMLET.JNL"));
    run_result receive = run_brimlet(d.path, {});
    ASSERT_EQ(receive.status, 0) << receive.out;
    EXPECT_EQ(list_dir(d / "held"), (std::vector<std::string>{"NEWS.TXT", "NEWS.TXT.WHY"}));
    EXPECT_EQ(read_file(d / "held/NEWS.TXT"), "news from seven");
  }
}

// A name in the hold directory the host cannot look up is no free name: the
// run stops before it makes a file there, and the rerun holds the file under
// its own name, not the next one.
TEST_F(RulesRun, ANameTheHoldCannotLookUpStopsTheRun) {
  POSIX_ONLY("strace fails a call");
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  write_file(t / "BRIMLET.RUL", "refuse 7\nhold held\n");
  std::string in_before = read_file(t / "data/EXTERNAL.NET").value_or("");
  run_result failed = run_program(
      strace, t.path,
      {"-f", "-qq", "-o", "/dev/null", "-P", t / "held/NEWS.TXT", "-e",
       "trace=newfstatat,stat,lstat,statx", "-e",
       "inject=newfstatat,stat,lstat,statx:error=EIO:when=1", brimlet_exe()});
  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_NE(failed.out.find("\r\n\r\nError, unable to create file " + shown_path(t / "held/NEWS.TXT")),
            std::string::npos) << failed.out;
  EXPECT_EQ(list_dir(t / "held"), std::vector<std::string>{});
  // Put back as a failed write puts a pass back: nothing passed on.
  EXPECT_EQ(read_file(t / "data/EXTERNAL.NET"), in_before);
  EXPECT_EQ(read_file(t / "data/P0.NET").value_or(""), "");
  EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
  run_result r = receive();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(list_dir(t / "held"), (std::vector<std::string>{"NEWS.TXT", "NEWS.TXT.WHY"}));
  EXPECT_EQ(read_file(t / "held/NEWS.TXT"), "news from seven");
}
