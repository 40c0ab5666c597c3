// What follows the files a pass lands, under the board's rules: their lines
// in the directory's list file (`list FILE`) and a receipt to each sender
// (`receipt NODES`), each once, however often a pass is killed and made again.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "base/crc32.h"
#include "receive/receive_fixture.h"

namespace {

constexpr std::uint32_t sent = new_years_eve;  // 12-31-26 on the board's clock

// Senders 7, 12, 3 and 9: a clash on NEWS.TXT, one large file, one packet
// for another node, and one that would take the list file's name.
std::vector<packet> one_inbound() {
  return {
      file_packet(2, 7, sent, "NEWS.TXT", "news from seven"),
      file_packet(2, 12, sent, "BIG.ZIP", std::string(100, 'z')),
      file_packet(2, 12, sent, "NEWS.TXT", "news from twelve"),
      file_packet(2, 3, sent, "README.DOC", "doc"),
      file_packet(5, 7, sent, "THEIRS.TXT", "not for us"),
      file_packet(2, 9, sent, "files.bbs", "a planted list"),
  };
}

const std::string old_line = "OLD.ZIP             42 01-02-26  from @4\r\n";

struct AfterRun : ReceiveRun {
  void SetUp() override {
    ReceiveRun::SetUp();
    write_file(t / "rcv/NEWS.TXT", "old news");
    write_file(t / "rcv/FILES.BBS", old_line);
    inbound(one_inbound());
  }
  // P0.NET's mails, each as pktdump --text shows it.
  std::vector<std::string> mails(const std::string& dir) {
    std::vector<std::string> out;
    for (const packet& p : parse_packets(read_file(dir + "/data/P0.NET").value_or("")))
      if (p.h.maintype == MAIN_TYPE_MAIL) out.push_back(p.text);
    return out;
  }
};

std::string line(const std::string& name, unsigned size, unsigned from) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%-12s %10u 12-31-26  from @%u\r\n", name.c_str(), size, from);
  return buf;
}

struct list_case {
  const char* what;
  std::string rules;
  std::vector<std::string> args;
  std::string listing;  // rcv/FILES.BBS afterwards
};

const list_case list_cases[] = {
    {"new, replaced twice in one pass (the last line stays) and refused",
     "list FILES.BBS\n",
     {},
     old_line + line("BIG.ZIP", 100, 12) + line("NEWS.TXT", 16, 12) + line("README.DOC", 3, 3)},
    {"kept beside: each name its own line, the list found in any case",
     "keep NEWS.*\nlist files.bbs\n",
     {},
     old_line + line("NEWS.001", 15, 7) + line("BIG.ZIP", 100, 12) + line("NEWS.002", 16, 12) +
         line("README.DOC", 3, 3)},
    {"refused by sender and size: no line",
     "refuse 12\nmax 7 10\nlist FILES.BBS\n",
     {},
     old_line + line("README.DOC", 3, 3)},
    {"duplicates are not landed: no line",
     "list FILES.BBS\n",
     {"--dupes"},
     old_line + line("BIG.ZIP", 100, 12) + line("NEWS.TXT", 16, 12) + line("README.DOC", 3, 3)},
};

}  // namespace

TEST_F(AfterRun, ListingsAfterATableOfInbounds) {
  for (const list_case& c : list_cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : list_dir(t / "rcv")) std::remove((t / "rcv/" + name).c_str());
    std::remove((t / "data/P0.NET").c_str());
    std::remove((t / "data/BRIMLET.DUP").c_str());
    write_file(t / "rcv/NEWS.TXT", "old news");
    write_file(t / "rcv/FILES.BBS", old_line);
    write_file(t / "BRIMLET.RUL", c.rules);
    inbound(one_inbound());
    run_result r = receive(c.args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(file("rcv/FILES.BBS"), c.listing);
    // The sender who sent the list file's name is refused, its packet passed on.
    EXPECT_NE(r.out.find("Refused file packet from system @9: unusable file name"), std::string::npos)
        << r.out;
  }
  // Duplicates: the same inbound again lands nothing and lists nothing more.
  inbound(one_inbound());
  std::string before = file("rcv/FILES.BBS");
  ASSERT_EQ(receive({"--dupes"}).status, 0);
  EXPECT_EQ(file("rcv/FILES.BBS"), before);
}

TEST_F(AfterRun, AListFileMadeByThePassAndNamesOutsideCp437) {
  std::remove((t / "rcv/FILES.BBS").c_str());
  write_file(t / "BRIMLET.RUL", "list DESCRIPT.ION\n");
  inbound({file_packet(2, 7, sent, "M\x81LLER.TXT", "umlaut")});
  run_result r = receive();
  ASSERT_EQ(r.status, 0) << r.out;
  // The name stays in code page 437 in the list, as a DOS board reads it.
  EXPECT_EQ(file("rcv/DESCRIPT.ION"), line("M\x81LLER.TXT", 6, 7));
  EXPECT_EQ(file("rcv/M\xC3\xBCLLER.TXT"), "umlaut");
}

namespace {

struct bad_list {
  std::string line;
  std::string why;
};

const bad_list bad_lists[] = {
    {"list ..\\FILES.BBS", "the list file \"..\\FILES.BBS\" is no bare file name (no path, no wildcard)"},
    {"list /etc/passwd", "the list file \"/etc/passwd\" is no bare file name (no path, no wildcard)"},
    {"list C:FILES.BBS", "the list file \"C:FILES.BBS\" is no bare file name (no path, no wildcard)"},
    {"list *.BBS", "the list file \"*.BBS\" is no bare file name (no path, no wildcard)"},
    {"list ..", "the list file \"..\" is no file name"},
    {"list NUL.BBS", "the list file \"NUL.BBS\" is no name a board can hold: "},
    {"list BRIMLET.TMP", "the list file \"BRIMLET.TMP\" is one of the board's own files (BRIMLET.TMP)"},
    {"list p0.net", "the list file \"p0.net\" is one of the board's own files (P0.NET)"},
    {"list", "too few fields: write \"list FILE\""},
    {"list A B", "too many fields: write \"list FILE\""},
    {"receipt 0", "\"0\" is no node number (1 to 65535), range or *"},
    {"receipt", "too few fields: write \"receipt NODES\""},
};

}  // namespace

// Hostile list names never reach a run: --check names the line and why, and
// a run refuses the rules file before it changes anything.
TEST_F(AfterRun, CheckRefusesHostileListNames) {
  for (const bad_list& b : bad_lists) {
    SCOPED_TRACE(b.line);
    write_file(t / "BRIMLET.RUL", "accept *\n" + b.line + "\n");
    run_result check = receive({"--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("  Problem: BRIMLET.RUL line 2: " + b.why), std::string::npos)
        << check.out;
    std::string before = snapshot(t.path, {"data/", "rcv/"});
    run_result r = receive();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\r\n\r\nError, BRIMLET.RUL line 2: " + b.why), std::string::npos) << r.out;
    EXPECT_EQ(snapshot(t.path, {"data/", "rcv/"}), before) << "touched nothing";
  }
  write_file(t / "BRIMLET.RUL", "list FILES.BBS\nlist DESCRIPT.ION\n");
  run_result check = receive({"--check"});
  EXPECT_NE(check.out.find("line 2: a second list line (the first is on line 1)"), std::string::npos)
      << check.out;
}

namespace {

std::uint32_t crc_of(const std::string& s) {
  return crc32_update(0, std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

std::string receipt_line(const std::string& name, const std::string& data, const std::string& what) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%-12s %10zu bytes  CRC-32 %08X  ", name.c_str(), data.size(),
                unsigned(crc_of(data)));
  return buf + what + "\r\n";
}

const std::string signature =
    "\r\n\x03" "1Brimlet version 1\x03" "2.\x03" "110  \x03" "2<\x03" "105/19/91\x03" "2>\x03"
    "1  by Quillmoor \x03" "7[\x03" "1VLM\x03" "7]\x03" "0\r\n";

std::string receipt_body(unsigned from, const std::string& lines) {
  return std::string("\x03" "2Brimlet v1.10 receipt\x03" "0") + '\0' + "Brimlet v1.10 @2\r\nTIME\r\n" +
         "What became of the files system @" + std::to_string(from) + " sent:\r\n" + lines + signature;
}

std::string without_time(const std::string& text) {
  return std::regex_replace(
      text, std::regex(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})"), "TIME");
}

}  // namespace

// Every fate a file can meet, for three senders the rules send receipts to
// and one they do not; the mails stand in P0.NET after the pass's packets,
// addressed to user 1 of each sender, from this node, and pktdump reads them.
TEST_F(AfterRun, ReceiptsReadBackWithPktdump) {
  write_file(t / "rcv/README.DOC", "old doc");
  write_file(t / "BRIMLET.RUL", "receipt 7,9-12\nmax 12 50\nkeep README.*\nlist FILES.BBS\n");
  packet queued = file_packet(8, 2, sent, "QUEUED.TXT", "queued");
  write_file(t / "data/P0.NET", packet_bytes({queued}));
  std::vector<packet> in = one_inbound();
  in.push_back(file_packet(2, 12, sent, "NEWS.TXT", "news from twelve"));
  in.push_back(file_packet(2, 7, sent, "README.DOC", "doc from seven"));
  inbound(in);
  run_result r = receive({"--dupes"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<packet> got = packets_in("data/P0.NET");
  ASSERT_EQ(got.size(), 1 + in.size() + 3);
  std::map<unsigned, std::string> bodies;
  for (std::size_t i = 1 + in.size(); i < got.size(); ++i) {
    const net_header& h = got[i].h;
    EXPECT_EQ(h.maintype, MAIN_TYPE_MAIL);
    EXPECT_EQ(h.touser, 1);
    EXPECT_EQ(h.fromnode, 2);
    EXPECT_EQ(h.listlen, 0);
    bodies[h.tonode] = without_time(got[i].text);
  }
  EXPECT_EQ(bodies[7], receipt_body(7, receipt_line("NEWS.TXT", "news from seven",
                                                    "received, replacing the file of that name") +
                                           receipt_line("README.DOC", "doc from seven",
                                                        "received, kept as README.002 beside the "
                                                        "file of that name")));
  EXPECT_EQ(bodies[12],
            receipt_body(12, receipt_line("BIG.ZIP", std::string(100, 'z'),
                                          "refused: larger than the 50 bytes rule 2 of "
                                          "BRIMLET.RUL allows") +
                                 receipt_line("NEWS.TXT", "news from twelve",
                                              "received, replacing the file of that name") +
                                 receipt_line("NEWS.TXT", "news from twelve",
                                              "a duplicate of a file received before: not written")));
  EXPECT_EQ(bodies[9], receipt_body(9, receipt_line("files.bbs", "a planted list",
                                                    "refused: unusable file name")));
  EXPECT_EQ(bodies.count(3), 0u) << "no receipt rule names @3";

  run_result dump = run_program(PKTDUMP_EXE, t.path, {"data/P0.NET"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  for (const char* to : {"to 7/1  from 2/65535  main 2 mail", "to 9/1  from 2/65535  main 2 mail",
                         "to 12/1  from 2/65535  main 2 mail"})
    EXPECT_NE(dump.out.find(to), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find(": 12 packets, "), std::string::npos) << dump.out;
  run_result text = run_program(PKTDUMP_EXE, t.path, {"--text", "data/P0.NET"});
  EXPECT_NE(text.out.find("\n    | What became of the files system @12 sent:\n    | BIG.ZIP   "),
            std::string::npos) << text.out;
}

// A refused file's bytes go by unwritten, yet its sender's receipt tells
// their size and CRC-32: past a list of nodes, across the reader's buffer,
// and for a text too short to hold a name; "held" is said of the files held
// and of no refusal after them.
TEST_F(AfterRun, ARefusedFilesReceiptTellsOfItsOwnBytes) {
  make_dir(t / "held");
  make_dir(t / "rcv/IN.WAY");
  write_file(t / "BRIMLET.RUL", "receipt 7\nmax 7 100000\nhold held\n");
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 % 251);
  packet listed = file_packet(2, 7, sent, "BIG.ZIP", big);
  listed = make_packet(listed.h, listed.text, {4, 5, 6});
  net_header bare = listed.h;
  packet short_text = make_packet(bare, "SHORT");
  inbound({listed, file_packet(2, 7, sent, "IN.WAY", "a directory is there"), short_text,
           file_packet(2, 7, sent, "OK.TXT", "taken")});
  run_result r = receive();
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> got = mails(t.path);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(without_time(got[0]),
            receipt_body(7, receipt_line("BIG.ZIP", big,
                                         "refused: larger than the 100000 bytes rule 2 of "
                                         "BRIMLET.RUL allows (held for the sysop)") +
                                receipt_line("IN.WAY", "a directory is there",
                                             "refused: a directory is in the way") +
                                receipt_line("", "", "refused: unusable file name (held for the sysop)") +
                                receipt_line("OK.TXT", "taken", "received")));
}

TEST_F(AfterRun, ADryRunAndStatusTellOfListAndReceipt) {
  write_file(t / "BRIMLET.RUL", "list FILES.BBS\nreceipt 12\n");
  std::string before = snapshot(t.path, {"data/", "rcv/"});
  run_result dry = receive({"--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_NE(dry.out.find("extract BIG.ZIP to " + shown_path(t / "rcv/BIG.ZIP") +
                         " (a new file); pass on marked done; list it in FILES.BBS"),
            std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("\r\nA real run would append to P0.NET a receipt for each of @12."),
            std::string::npos) << dry.out;
  run_result status = receive({"--status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("Rules in force from BRIMLET.RUL:\r\n  line 1: list FILES.BBS\r\n"
                            "  line 2: receipt 12\r\n"),
            std::string::npos) << status.out;
  EXPECT_EQ(snapshot(t.path, {"data/", "rcv/"}), before);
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

// The board after a run: the receive directory, FILES.BBS with it, and each
// receipt in P0.NET without the time it was made.
std::string outcome_of(const temp_dir& d) {
  // A held file's text says when it was held.
  std::string out = std::regex_replace(snapshot(d.path, {"rcv/", "held/"}),
                                       std::regex(R"(Held at: [-0-9]+ [:0-9]+)"), "Held at: TIME");
  for (packet p : parse_packets(read_file(d / "data/P0.NET").value_or(""))) {
    p.h.sendtime = 0;
    p.text = without_time(p.text);
    if (p.h.maintype == MAIN_TYPE_DONE) p.h.maintype = MAIN_TYPE_FILE;
    out += packet_bytes({p});
  }
  return out;
}

}  // namespace

// A run killed at any call that changes the disk (or failing there), with
// list and receipt in force; a dry run; then the run again, with the same options or others. With
// the same, the board is the one a clean run leaves, line for line and
// receipt for receipt; with --keep as well, each landed file has one line and
// each sender one receipt telling of each of its files once.
TEST_F(AfterRun, AKilledRunAndItsRerunListAndReceiptEachOnce) {
  POSIX_ONLY("strace kills the run at a call");
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  auto setup = [&](const temp_dir& d, bool queued) {
    make_dir(d / "data");
    make_dir(d / "rcv");
    make_dir(d / "held");
    write_file(d / "BRIMLET.CFG", "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n");
    write_file(d / "BRIMLET.RUL", "list FILES.BBS\nreceipt *\nmax 12 50\nhold held\n");
    write_file(d / "rcv/NEWS.TXT", "old news");
    write_file(d / "rcv/FILES.BBS", old_line);
    write_file(d / "data/EXTERNAL.NET", packet_bytes(one_inbound()));
    if (queued) write_file(d / "data/P0.NET", packet_bytes({file_packet(8, 2, sent, "Q.TXT", "q")}));
  };
  const std::vector<std::string> first = {"/F"};
  std::map<std::string, int> calls;
  std::string clean[2];
  for (int queued = 0; queued < 2; ++queued) {
    temp_dir d;
    setup(d, queued);
    if (!queued) calls = disk_calls(strace, d.path, first);
    else EXPECT_EQ(run_brimlet(d.path, first).status, 0);
    clean[queued] = outcome_of(d);
  }
  int kills = 0, step = 0;
  for (const auto& [name, count] : calls) {
    for (int k = 1; k <= count; ++k, ++step) {
      bool queued = step % 2, keep = step % 3 == 2, fails = step % 4 == 3;
      SCOPED_TRACE((fails ? "failed at " : "killed at ") + name + " #" + std::to_string(k) + (queued ? ", P0.NET queued" : "") +
                   (keep ? ", rerun with --keep" : ""));
      temp_dir d;
      setup(d, queued);
      run_result faulty = fails ? run_failed_at(d.path, name, k, first)
                                : run_killed_at(d.path, name, k, first);
      kills += faulty.status != 0;
      EXPECT_EQ(run_brimlet(d.path, {"--dry-run"}).status, 0);
      std::vector<std::string> again = keep ? std::vector<std::string>{"--keep", "--dupes"} : first;
      run_result rerun = run_brimlet(d.path, again);
      ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
      EXPECT_FALSE(exists(d / "data/BRIMLET.JNL"));
      if (!keep) {
        EXPECT_EQ(outcome_of(d), clean[queued]);
        continue;
      }
      // Each line names a file there, of its size, once; each file the pass
      // landed under a new name has its line.
      std::string listing = read_file(d / "rcv/FILES.BBS").value_or("");
      ASSERT_EQ(listing.substr(0, old_line.size()), old_line);
      std::istringstream lines(listing.substr(old_line.size()));
      std::map<std::string, int> listed;
      for (std::string l; std::getline(lines, l);) {
        std::string n;
        std::size_t size = 0;
        std::istringstream(l) >> n >> size;
        ++listed[n];
        EXPECT_EQ(size, read_file(d / ("rcv/" + n)).value_or("").size()) << l;
      }
      for (const std::string& n : list_dir(d / "rcv"))
        if (n != "FILES.BBS" && n != "NEWS.TXT") {
          EXPECT_EQ(listed[n], 1) << n;
        }
      for (const auto& [n, times] : listed) EXPECT_EQ(times, 1) << n;
      // One receipt a sender, each file of it told once.
      std::map<unsigned, int> receipts;
      for (const packet& p : parse_packets(read_file(d / "data/P0.NET").value_or("")))
        if (p.h.maintype == MAIN_TYPE_MAIL) {
          ++receipts[p.h.tonode];
          std::size_t told = std::count(p.text.begin(), p.text.end(), '\n') - 5;
          EXPECT_EQ(told, p.h.tonode == 12 ? 2u : 1u) << p.text;
        }
      EXPECT_EQ(receipts, (std::map<unsigned, int>{{3, 1}, {7, 1}, {9, 1}, {12, 1}}));
    }
  }
  EXPECT_GT(kills, 10) << "the kills reached the run";
}

// A file that replaces one listed by an earlier pass gets its line below the
// old one: the list only grows, and the newest line of a name is the last.
TEST_F(AfterRun, AReplacedFileListedBeforeGetsItsLineBelowTheOld) {
  write_file(t / "BRIMLET.RUL", "list FILES.BBS\n");
  inbound({file_packet(2, 7, sent, "NEWS.TXT", "first")});
  ASSERT_EQ(receive().status, 0);
  inbound({file_packet(2, 12, sent + 86400, "NEWS.TXT", "second!")});
  ASSERT_EQ(receive().status, 0);
  EXPECT_EQ(file("rcv/FILES.BBS"),
            old_line + line("NEWS.TXT", 5, 7) + "NEWS.TXT              7 01-01-27  from @12\r\n");
  EXPECT_EQ(file("rcv/NEWS.TXT"), "second!");
}

// However many files a sender sends, its receipt stays below the text of the
// largest file packet, and says how many files it left out.
TEST_F(AfterRun, AReceiptOfManyFilesStaysWithinAPacketABoardCarries) {
  write_file(t / "BRIMLET.RUL", "receipt 7\n");
  std::vector<packet> in;
  for (int i = 0; i < 600; ++i) {
    // Built by appending: mingw's GCC warns falsely of "F" + std::to_string(i).
    std::string name = "F";
    name += std::to_string(i) + ".TXT";
    in.push_back(file_packet(2, 7, sent, name, "x"));
  }
  inbound(in);
  ASSERT_EQ(receive().status, 0);
  std::vector<packet> got = packets_in("data/P0.NET");
  ASSERT_EQ(got.size(), in.size() + 1);
  const packet& mail = got.back();
  EXPECT_EQ(mail.h.maintype, MAIN_TYPE_MAIL);
  EXPECT_LE(mail.text.size(), 30720u + 13u);
  std::size_t told = std::count(mail.text.begin(), mail.text.end(), '\n') - 6;
  std::string more = "(";
  more += std::to_string(600 - told) + " more files left out of this receipt)\r\n";
  EXPECT_GT(told, 300u);
  EXPECT_NE(mail.text.find("\r\n" + more + "\r\n\x03"), std::string::npos) << mail.text.substr(mail.text.size() - 200);
  EXPECT_NE(mail.text.find(receipt_line("F0.TXT", "x", "received")), std::string::npos);
}

// A list file that cannot be written (a directory in its place) fails the
// pass before its commit: everything goes back as it was, P0.NET and the
// receipts with it, and the next run, the way clear, lists and mails once.
TEST_F(AfterRun, AListThatCannotBeWrittenPutsThePassBack) {
  std::remove((t / "rcv/FILES.BBS").c_str());
  make_dir(t / "rcv/FILES.BBS");
  write_file(t / "BRIMLET.RUL", "list FILES.BBS\nreceipt *\n");
  packet queued = file_packet(8, 2, sent, "QUEUED.TXT", "queued");
  write_file(t / "data/P0.NET", packet_bytes({queued}));
  std::string inbound_bytes = file("data/EXTERNAL.NET");
  run_result r = receive();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\r\n\r\nError, unable to write " + shown_path(t / "rcv/FILES.BBS")),
            std::string::npos) << r.out;
  EXPECT_EQ(file("data/P0.NET"), packet_bytes({queued}));
  EXPECT_EQ(file("data/EXTERNAL.NET"), inbound_bytes);
  EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
  // A file that replaced one stays, as after any pass put back; the new ones go.
  EXPECT_EQ(list_dir(t / "rcv"), (std::vector<std::string>{"FILES.BBS", "NEWS.TXT"}));
  std::filesystem::remove(t / "rcv/FILES.BBS");
  r = receive();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(file("rcv/FILES.BBS"), line("BIG.ZIP", 100, 12) + line("NEWS.TXT", 16, 12) +
                                       line("README.DOC", 3, 3));
  std::vector<packet> got = packets_in("data/P0.NET");
  EXPECT_EQ(got.size(), 1 + one_inbound().size() + 4);
}

// A file a route rule sends elsewhere gets its line in that directory's list,
// none in the receive directory's, and its receipt says where it went.
TEST_F(AfterRun, ARoutedFileIsListedWhereItLandsAndItsReceiptSaysWhere) {
  make_dir(t / "lists");
  write_file(t / "BRIMLET.RUL", "route 3 README.* lists\nlist FILES.BBS\nreceipt 3\n");
  run_result r = receive();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(file("lists/README.DOC"), "doc");
  EXPECT_EQ(file("lists/FILES.BBS"), line("README.DOC", 3, 3));
  EXPECT_EQ(file("rcv/FILES.BBS").find("README.DOC"), std::string::npos);
  std::vector<std::string> got = mails(t.path);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(without_time(got[0]),
            receipt_body(3, receipt_line("README.DOC", "doc", "received, routed to lists\\")));
}
