// Route rules send a sender's files of some names to a directory of their
// own, under every rule the receive directory keeps; the reserve rule keeps
// room free wherever a file goes.
#include <map>

#include "base/rules.h"
#include "receive/in_process.h"
#include "receive/receive_fixture.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

constexpr std::uint32_t sent = new_years_eve;

// One inbound for every route table: senders 7, 12 and 3, a name clash on
// NEWS.TXT, a nodelist, one packet for another node.
std::vector<packet> one_inbound() {
  return {
      file_packet(2, 7, sent, "NEWS.TXT", "news from seven"),
      file_packet(2, 12, sent, "NODELIST.123", "list from twelve"),
      file_packet(2, 12, sent, "NEWS.TXT", "news from twelve"),
      file_packet(2, 3, sent, "README.DOC", "doc"),
      file_packet(5, 7, sent, "THEIRS.TXT", "not for us"),
  };
}

using dir_files = std::map<std::string, std::string>;

struct RouteRun : ReceiveRun {
  void SetUp() override {
    ReceiveRun::SetUp();
    make_dir(t / "files");
    make_dir(t / "lists");
  }
  dir_files files_in(const std::string& dir) {
    dir_files out;
    for (const std::string& name : list_dir(t / dir)) out[name] = file(dir + "/" + name);
    return out;
  }
  std::string marks() {
    std::string out;
    for (const packet& p : packets_in("data/P0.NET"))
      out += p.h.maintype == MAIN_TYPE_DONE ? 'd' : '-';
    return out;
  }
  void clear(const std::string& dir) {
    for (const std::string& name : list_dir(t / dir)) std::remove((t / (dir + "/" + name)).c_str());
  }
};

struct route_case {
  const char* what;
  std::string rules;
  std::vector<std::string> args;
  dir_files rcv, files, lists;  // afterwards
  std::string marks;
  std::vector<std::string> says;  // on the screen, in this order
};

const std::string routed_lists = "successful.\r\n    (routed to lists\\ by rule 1 of BRIMLET.RUL)";

const route_case route_cases[] = {
    {"one sender's nodelists go to their directory, the rest as before",
     "route 12 NODELIST.* lists\n",
     {},
     {{"NEWS.TXT", "news from twelve"}, {"README.DOC", "doc"}},
     {{"NEWS.TXT", "old files news"}},
     {{"NODELIST.123", "list from twelve"}},
     "dddd-",
     {"NEWS.TXT     [sent from system @7]... successful.\r\n***", routed_lists}},
    {"a mask for every sender, a clash in the routed directory replaces",
     "route * news.txt files\n",
     {},
     {{"NEWS.TXT", "old news"}, {"NODELIST.123", "list from twelve"}, {"README.DOC", "doc"}},
     {{"NEWS.TXT", "news from twelve"}},
     {},
     "dddd-",
     {"(routed to files\\ by rule 1 of BRIMLET.RUL)", "(routed to files\\ by rule 1"}},
    {"--keep keeps both in the routed directory",
     "route 7,12 NEWS.TXT files\n",
     {"--keep"},
     {{"NEWS.TXT", "old news"}, {"NODELIST.123", "list from twelve"}, {"README.DOC", "doc"}},
     {{"NEWS.TXT", "old files news"}, {"NEWS.001", "news from seven"}, {"NEWS.002", "news from twelve"}},
     {},
     "dddd-",
     {"successful, kept as NEWS.001.\r\n    (routed to files\\", "kept as NEWS.002."}},
    {"a keep rule decides in the routed directory too, the first route line deciding",
     "keep NEWS.*\nroute 7 * files\nroute * * lists\n",
     {},
     {{"NEWS.TXT", "old news"}},
     {{"NEWS.TXT", "old files news"}, {"NEWS.001", "news from seven"}},
     {{"NODELIST.123", "list from twelve"}, {"NEWS.TXT", "news from twelve"}, {"README.DOC", "doc"}},
     "dddd-",
     {"kept as NEWS.001.\r\n    (routed to files\\ by rule 2"}},
    {"the receive directory by another path is the receive directory, its names and all",
     "route 7 NEWS.TXT lists/../rcv\n",
     {"--keep"},
     {{"NEWS.TXT", "old news"}, {"NEWS.001", "news from seven"}, {"NEWS.002", "news from twelve"},
      {"NODELIST.123", "list from twelve"}, {"README.DOC", "doc"}},
     {{"NEWS.TXT", "old files news"}},
     {},
     "dddd-",
     {"kept as NEWS.001.\r\n    (routed to lists/../rcv\\ by rule 1", "kept as NEWS.002."}},
    {"a sender no route names, or a name no mask matches, is not routed",
     "route 99 * files\nroute * *.ZIP lists\n",
     {},
     {{"NEWS.TXT", "news from twelve"}, {"NODELIST.123", "list from twelve"}, {"README.DOC", "doc"}},
     {{"NEWS.TXT", "old files news"}},
     {},
     "dddd-",
     {}},
};

}  // namespace

TEST_F(RouteRun, EachRouteTableAgainstOneInbound) {
  for (const route_case& c : route_cases) {
    SCOPED_TRACE(c.what);
    clear("rcv");
    clear("files");
    clear("lists");
    std::remove((t / "data/P0.NET").c_str());
    write_file(t / "rcv/NEWS.TXT", "old news");
    write_file(t / "files/NEWS.TXT", "old files news");
    inbound(one_inbound());
    write_file(t / "BRIMLET.RUL", c.rules);
    run_result r = receive(c.args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(files_in("rcv"), c.rcv);
    EXPECT_EQ(files_in("files"), c.files);
    EXPECT_EQ(files_in("lists"), c.lists);
    EXPECT_EQ(marks(), c.marks);
    EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
    std::size_t at = 0;
    for (const std::string& s : c.says) {
      std::size_t found = r.out.find(s, at);
      EXPECT_NE(found, std::string::npos) << s << "\n" << r.out;
      if (found != std::string::npos) at = found + s.size();
    }
    if (c.says.empty()) {
      EXPECT_EQ(r.out.find("routed"), std::string::npos) << r.out;
    }
  }
}
