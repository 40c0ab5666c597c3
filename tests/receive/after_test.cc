// What follows the files a pass lands, under the board's rules: their lines
// in the directory's list file (`list FILE`) and a receipt to each sender
// (`receipt NODES`), each once, however often a pass is killed and made again.
#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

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
