// Route rules send a sender's files of some names to a directory of their
// own, under every rule the receive directory keeps; the reserve rule keeps
// room free wherever a file goes.
#include <map>
#include <regex>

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
    {"two rules that name one directory by two paths share its names",
     "route 7 NEWS.TXT files\nroute 12 NEWS.TXT lists/../files\n",
     {"--keep"},
     {{"NEWS.TXT", "old news"}, {"NODELIST.123", "list from twelve"}, {"README.DOC", "doc"}},
     {{"NEWS.TXT", "old files news"}, {"NEWS.001", "news from seven"}, {"NEWS.002", "news from twelve"}},
     {},
     "dddd-",
     {"kept as NEWS.001.\r\n    (routed to files\\ by rule 1",
      "kept as NEWS.002.\r\n    (routed to lists/../files\\ by rule 2"}},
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

// Through a route as into the receive directory: a name with a path stays in
// the route directory, a name no board can hold is refused, and a route to
// the data directory, by its own path or another, never takes a board file.
TEST_F(RouteRun, HostileAndBoardNamesThroughARouteToTheDataDirectory) {
  const std::vector<std::string> refused = {"P0.NET",      "BRIMLET.JNL", "EXTERNAL.NET",
                                            "LOCAL.NET",   "BRIMLET.LCK", "EXTERNAL.B07",
                                            "BRIMLET.INB", "BRIMLET.DUP", "BRIMLET.DU$",
                                            "CON",         "A*B"};
  std::vector<std::string> ways = {"data"};
#ifndef _WIN32
  if (::symlink((t / "data").c_str(), (t / "board").c_str()) == 0) ways.push_back("board");
#endif
  for (const std::string& way : ways) {
    SCOPED_TRACE(way);
    clear("data");
    std::vector<packet> in;
    for (const std::string& name : refused) in.push_back(file_packet(2, 9, sent, name, "taken"));
    in.push_back(file_packet(2, 9, sent, "..\\ESCAPE.TXT", "escaped"));
    in.push_back(file_packet(2, 9, sent, "../UP.TXT", "up"));
    in.push_back(file_packet(2, 9, sent, "OK.TXT", "ok"));
    inbound(in);
    write_file(t / "BRIMLET.RUL", "route * * " + way + "\n");
    run_result r = receive({"--dupes"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(files_in("data"), (dir_files{{"BRIMLET.DUP", file("data/BRIMLET.DUP")},
                                           {"BRIMLET.LCK", ""},
                                           {"ESCAPE.TXT", "escaped"},
                                           {"OK.TXT", "ok"},
                                           {"P0.NET", packet_bytes(packets_in("data/P0.NET"))},
                                           {"UP.TXT", "up"}}));
    EXPECT_EQ(marks(), std::string(refused.size(), '-') + "ddd");
    EXPECT_EQ(file("BRIMLET.CFG"), "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n");
    EXPECT_EQ(list_dir(t / "rcv"), std::vector<std::string>{});
    std::vector<packet> got = packets_in("data/P0.NET");
    ASSERT_EQ(got.size(), in.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      got[i].h.maintype = in[i].h.maintype;
      EXPECT_EQ(got[i], in[i]) << i;
    }
  }
}

// The screen, the mailed report and the log each say where a routed file
// went; a file no route took gets no such line.
TEST_F(RouteRun, ARoutedFileIsToldWhereItWent) {
  inbound({file_packet(2, 7, sent, "NEWS.TXT", "news"), file_packet(2, 3, sent, "A.DOC", "a")});
  write_file(t / "BRIMLET.RUL", "route 7 * files\n");
  run_result r = receive({"/F", "--log", "data/BRIMLET.LOG"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("NEWS.TXT     [sent from system @7]... successful.\r\n"
                       "    (routed to files\\ by rule 1 of BRIMLET.RUL)\r\n***"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("A.DOC        [sent from system @3]... successful.\r\n\r\n"),
            std::string::npos) << r.out;
  std::string mail;
  for (const packet& p : packets_in("data/LOCAL.NET")) mail += packet_bytes({p});
  std::size_t at = mail.find("files\\NEWS.TXT");
  ASSERT_NE(at, std::string::npos) << mail;
  std::size_t line = mail.find("    (routed to files\\ by rule 1 of BRIMLET.RUL)\r\n", at);
  EXPECT_NE(line, std::string::npos) << mail;
  EXPECT_EQ(mail.find("routed", line + 10), std::string::npos) << "once, for the routed file";
  std::string log = file("data/BRIMLET.LOG");
  // The log writes a backslash as every byte it escapes, \x5C.
  std::string logged;
  for (char c : shown_path(t / "files/NEWS.TXT")) logged += c == '\\' ? std::string("\\x5C") : std::string(1, c);
  EXPECT_NE(log.find("receive route NEWS.TXT from @7 to " + logged + " by rule 1 of BRIMLET.RUL"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("route A.DOC"), std::string::npos) << log;
  EXPECT_EQ(file("files/NEWS.TXT"), "news");
  EXPECT_EQ(file("rcv/A.DOC"), "a");
}

namespace {

#ifndef _WIN32
bool is_root() { return ::geteuid() == 0; }
#endif

// A file system of 64 KiB, gone again however the test ends.
struct small_fs {
  std::string at, why_not;
  bool mounted = false;
  explicit small_fs(const std::string& where) : at(where) {
#ifdef _WIN32
    why_not = "a small file system needs a tmpfs mount";
#else
    std::string mount = find_program("mount");
    if (!is_root() || mount.empty()) {
      why_not = "a tmpfs mount needs root and mount(8)";
      return;
    }
    make_dir(at);
    run_result r = run_program(mount, "/", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", at});
    mounted = r.status == 0;
    if (!mounted) why_not = "mount -t tmpfs failed: " + r.err;
#endif
  }
  ~small_fs() {
    if (!mounted) return;
    std::string umount = find_program("umount");
    if (run_program(umount, "/", {at}).status != 0) run_program(umount, "/", {"-l", at});
  }
  small_fs(const small_fs&) = delete;
  small_fs& operator=(const small_fs&) = delete;
};

}  // namespace

// On a file system of 64 KiB, whether a route or the receive directory
// leads there, a third file of 16000 bytes would leave 16 KiB or less:
// below a reserve of 20 the run stops before it and puts the pass back, and
// a rerun with a smaller reserve takes every file once.
TEST_F(RouteRun, TheReserveOnASmallFileSystem) {
  small_fs small(t / "small");
  if (!small.mounted) GTEST_SKIP() << small.why_not;
  struct reserve_case {
    const char* what;
    std::string route;    // the rules before the reserve line
    std::string config;   // BRIMLET.CFG
    std::string d_where;  // where D.TXT goes
    std::string rule;     // the reserve's line
  };
  const std::string cfg = "Node @2\r\nData @data\\\r\nReceive @";
  const reserve_case cases[] = {
      {"a route to it", "route * *.ZIP small\n", cfg + "rcv\\\r\n", "rcv", "2"},
      {"the receive directory on it", "", cfg + "small\\\r\n", "small", "1"},
  };
  std::vector<packet> in = {file_packet(2, 7, sent, "A.ZIP", std::string(16000, 'a')),
                            file_packet(2, 7, sent, "B.ZIP", std::string(16000, 'b')),
                            file_packet(2, 7, sent, "C.ZIP", std::string(16000, 'c')),
                            file_packet(2, 7, sent, "D.TXT", "d")};
  const std::string queued = packet_bytes({file_packet(8, 2, 1, "OLD.TXT", "queued before")});
  for (const reserve_case& c : cases) {
    SCOPED_TRACE(c.what);
    clear("small");
    clear("rcv");
    clear("data");
    inbound(in);
    write_file(t / "data/P0.NET", queued);
    write_file(t / "BRIMLET.CFG", c.config);
    write_file(t / "BRIMLET.RUL", c.route + "reserve 20\n");
    std::string before = snapshot(t.path, {"data/", "rcv/", "small/"});
    const std::string below = " KiB would be free in small\\\\, below the reserve of 20 KiB in rule " +
                              c.rule + " of BRIMLET.RUL";
    run_result dry = receive({"--dry-run"});
    // The dry run counts the bytes, the disk its blocks: a KiB or so apart.
    EXPECT_TRUE(std::regex_search(dry.out, std::regex("extract C\\.ZIP [^\r]*; pass on marked done\r\n"
                                                      " +a real run would stop here with status 1: "
                                                      "only 1[0-9]" + below)))
        << dry.out;
    EXPECT_EQ(dry.out.find("would stop"), dry.out.rfind("would stop")) << "once, at C.ZIP";
    run_result r = receive({"/F"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("B\\.ZIP [^\r]*successful\\.[^*]*\r\n\r\nError, only 1[0-9]" + below)))
        << r.out;
    EXPECT_EQ(r.out.find("C.ZIP"), std::string::npos) << "not begun" << r.out;
    EXPECT_TRUE(list_dir(t / "small").empty()) << "no file, no temporary file";
    EXPECT_TRUE(file("data/EXTERNAL.NET") == packet_bytes(in)) << "the pass put back";
    EXPECT_TRUE(file("data/P0.NET") == queued);
    EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
    std::string mail;
    for (const packet& p : packets_in("data/LOCAL.NET")) mail += packet_bytes({p});
    EXPECT_TRUE(std::regex_search(mail, std::regex("Error, only 1[0-9]" + below))) << mail;
    std::remove((t / "data/LOCAL.NET").c_str());
    std::remove((t / "data/BRIMLET.LCK").c_str());
    EXPECT_TRUE(snapshot(t.path, {"data/", "rcv/", "small/"}) == before);

    write_file(t / "BRIMLET.RUL", c.route + "reserve 1\n");
    r = receive({"--keep"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(file("small/A.ZIP"), std::string(16000, 'a'));
    EXPECT_EQ(file("small/C.ZIP"), std::string(16000, 'c'));
    EXPECT_EQ(file(c.d_where + "/D.TXT"), "d");
    EXPECT_EQ(list_dir(t / "small").size(), c.d_where == "small" ? 4u : 3u);
    EXPECT_EQ(marks(), "-dddd");
  }
}

namespace {

struct ReserveInProcess : InProcessRun {
  void rules(const std::string& text) {
    s.rules = board_rules();
    s.rules.in_force = true;
    s.rules.name = "BRIMLET.RUL";
    parse_rules(text, s.rules);
    ASSERT_TRUE(s.rules.problems.empty());
  }
};

}  // namespace

// The free space that cannot be had is an error that puts the pass back,
// with the host's reason; a reserve the disk has room for changes nothing.
TEST_F(ReserveInProcess, AFreeSpaceCallThatFailsPutsThePassBack) {
  std::string in = packet_bytes({file_packet(2, 1, new_years_eve, "A.TXT", "a file"),
                                 file_packet(2, 1, new_years_eve, "B.TXT", "b file")});
  std::string queued = packet_bytes({file_packet(8, 2, 1, "OLD.TXT", "queued before")});
  write_file(t / "data/EXTERNAL.NET", in);
  write_file(t / "data/P0.NET", queued);
  rules("reserve 1\n");
  std::string call = disk::keeps_drive_letters() ? "GetDiskFreeSpaceExW" : "statvfs";
  ASSERT_TRUE(disk::fail_host_call(call, 2));
  testing::internal::CaptureStderr();
  auto [status, out] = run();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("\r\n\r\nError, unable to tell the free space in " + s.rcvdir), std::string::npos)
      << out;
  EXPECT_NE(err.find(disk::absolute(disk::host_path(s.rcvdir)).str()), std::string::npos) << err;
  EXPECT_EQ(file("data/EXTERNAL.NET"), in);
  EXPECT_EQ(file("data/P0.NET"), queued);
  EXPECT_TRUE(list_dir(t / "rcv").empty()) << "A.TXT, written, is not left";
  EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));

  auto [again, said] = run();
  EXPECT_EQ(again, 0) << said;
  EXPECT_EQ(file("rcv/A.TXT"), "a file");
  EXPECT_EQ(file("rcv/B.TXT"), "b file");
  EXPECT_FALSE(exists(t / "data/EXTERNAL.NET"));
}

namespace {

// How often a traced run makes each call that changes the disk.
std::map<std::string, int> changing_calls(const std::string& strace, const std::string& dir,
                                          const std::vector<std::string>& args) {
  temp_dir io;
  std::vector<std::string> a = {"-f", "-qq", "-o", io / "trace", brimlet_exe()};
  a.insert(a.end(), args.begin(), args.end());
  run_result r = run_program(strace, dir, a);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  static const std::vector<std::string> changing = {
      "openat", "write", "fsync", "fdatasync", "rename", "renameat", "renameat2", "unlink",
      "unlinkat", "ftruncate", "pwrite64", "syncfs"};
  std::map<std::string, int> calls;
  std::string trace = read_file(io / "trace").value_or("");
  std::size_t at = 0;
  while (at < trace.size()) {
    std::size_t end = trace.find('\n', at);
    std::string line = trace.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? trace.size() : end + 1;
    std::size_t name = line.find_first_not_of("0123456789 ");
    std::size_t paren = line.find('(', name);
    if (name == std::string::npos || paren == std::string::npos) continue;
    std::string call = line.substr(name, paren - name);
    if (std::find(changing.begin(), changing.end(), call) != changing.end()) ++calls[call];
  }
  return calls;
}

// What a board holds after a receive: every routed and received file, and
// P0.NET as the network software finds it.
std::string board_after(const temp_dir& d) {
  std::string out;
  for (const char* dir : {"rcv", "files", "lists"})
    for (const std::string& name : list_dir(d / dir))
      out += std::string(dir) + "/" + name + "=" + read_file(d / (std::string(dir) + "/" + name)).value_or("?") + "\n";
  return out + "P0.NET=" + read_file(d / "data/P0.NET").value_or("<none>");
}

}  // namespace

// A run with routes killed, or failing, at any call that changes the disk, a
// dry run, and the rerun with other options: the board is what one clean run
// with the rerun's options leaves (or, stopped once its pass was done, the
// first run's options), each file once, in its routed directory, and no
// temporary file is left in any of them.
TEST_F(RouteRun, AKilledOrFailedRunWithRoutesAndItsRerunLeaveEachFileOnce) {
  POSIX_ONLY("strace kills the run at a call");
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  struct flow {
    std::vector<std::string> first, again;
    std::string fault;  // what strace does at the call
    std::string rules;
  };
  const std::string routes = "route 7,12 NEWS.TXT files\nroute 12 NODELIST.* lists\nreserve 1\n";
  const flow flows[] = {
      {{"/F"}, {"--keep", "--dupes"}, "signal=KILL", routes},
      {{"--keep"}, {}, "signal=KILL", routes},
      {{"/F", "--dupes"}, {"--keep"}, "error=EIO", routes},
      // Each routed file's line in its own directory's list, once.
      {{"/F"}, {"--keep", "--dupes"}, "signal=KILL", routes + "list FILES.BBS\n"},
      // The two NEWS.TXT in the receive directory, where no file had the name.
      {{"/F"}, {"--keep"}, "error=EIO", "reserve 1\n"},
  };
  for (const flow& f : flows) {
    SCOPED_TRACE(f.first[0] + " then " + (f.again.empty() ? "no options" : f.again[0]) + ", " +
                 f.fault + ", " + f.rules);
    auto setup = [&](const temp_dir& d) {
      for (const char* dir : {"data", "rcv", "files", "lists"}) make_dir(d / dir);
      write_file(d / "BRIMLET.CFG", "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n");
      write_file(d / "BRIMLET.RUL", f.rules);
      write_file(d / "data/EXTERNAL.NET", packet_bytes(one_inbound()));
    };
    std::string want, done;
    {
      temp_dir d, e;
      setup(d);
      setup(e);
      ASSERT_EQ(run_brimlet(d.path, f.again).status, 0);
      ASSERT_EQ(run_brimlet(e.path, f.first).status, 0);
      want = board_after(d);
      done = board_after(e);
    }
    ASSERT_NE(want, done) << "the options make a difference";
    std::map<std::string, int> calls;
    {
      temp_dir d;
      setup(d);
      calls = changing_calls(strace, d.path, f.first);
    }
    ASSERT_GT(calls["rename"] + calls["renameat"] + calls["renameat2"], 3);
    int stopped = 0;
    for (const auto& [name, count] : calls) {
      for (int k = 1; k <= count; ++k) {
        SCOPED_TRACE(f.fault + " at " + name + " #" + std::to_string(k));
        temp_dir d;
        setup(d);
        run_result faulty = f.fault.starts_with("error=")
                                ? run_failed_at(d.path, name, k, f.first, f.fault.substr(6))
                                : run_killed_at(d.path, name, k, f.first);
        stopped += faulty.status != 0;
        run_result dry = run_brimlet(d.path, {"--dry-run"});
        EXPECT_NE(dry.status, 2) << dry.out;
        run_result rerun = run_brimlet(d.path, f.again);
        ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
        std::string got = board_after(d);
        if (got != done) {
          EXPECT_EQ(got, want);
        }
        if (faulty.status == 0 && f.fault == "signal=KILL") {
          EXPECT_EQ(got, done) << "the kill came after the run's end";
        }
        EXPECT_FALSE(exists(d / "data/BRIMLET.JNL"));
        EXPECT_FALSE(exists(d / "data/EXTERNAL.NET"));
      }
    }
    EXPECT_GT(stopped, 10) << "the faults reached the run";
  }
}

// A record that names files a route put in its directory is repaired only by
// a run whose rules route there: any other leaves it for the sysop and
// changes nothing, as a record naming a file off the board.
TEST_F(RouteRun, AnInterruptedRouteIsRepairedOnlyWhereTheRulesRoute) {
  POSIX_ONLY("strace kills the run at a call");
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  inbound(one_inbound());
  write_file(t / "BRIMLET.RUL", "route 12 * lists\n");
  // Killed as the nodelist, written whole, takes its name: the renames are
  // the record's, then the files' in the order they came.
  run_result killed = run_program(strace, t.path,
                                  {"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
                                   "inject=rename:signal=KILL:when=3", brimlet_exe()});
  ASSERT_NE(killed.status, 0) << killed.out;
  ASSERT_TRUE(exists(t / "data/BRIMLET.JNL"));
  ASSERT_EQ(file("rcv/NEWS.TXT"), "news from seven");
  ASSERT_EQ(list_dir(t / "lists").size(), 2u) << "their temporary files";
  ASSERT_FALSE(exists(t / "lists/NODELIST.123"));
  for (const char* rules : {static_cast<const char*>(nullptr), "route 12 * files\n", "# none\n"}) {
    SCOPED_TRACE(rules ? rules : "no rules file");
    if (rules)
      write_file(t / "BRIMLET.RUL", rules);
    else
      std::remove((t / "BRIMLET.RUL").c_str());
    std::string before = snapshot(t.path, {"data/", "rcv/", "files/", "lists/"});
    run_result r = receive();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("which is not one of this board's files. Nothing was changed"),
              std::string::npos) << r.out;
    EXPECT_EQ(snapshot(t.path, {"data/", "rcv/", "files/", "lists/"}), before);
  }
  write_file(t / "BRIMLET.RUL", "route 12 * lists\n");
  run_result r = receive({"--keep"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(files_in("lists"), (dir_files{{"NEWS.TXT", "news from twelve"},
                                          {"NODELIST.123", "list from twelve"}}));
  EXPECT_EQ(files_in("rcv"), (dir_files{{"NEWS.TXT", "news from seven"}, {"README.DOC", "doc"}}));
  EXPECT_EQ(list_dir(t / "files"), std::vector<std::string>{});
  EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
  EXPECT_EQ(marks(), "dddd-");
}

// A route to the directory of the configuration never takes the
// configuration or the rules file, whatever the case of the name.
TEST_F(RouteRun, NoSenderRewritesTheConfigurationOrTheRules) {
  const std::string rules = "route * * .\n";
  write_file(t / "BRIMLET.RUL", rules);
  inbound({file_packet(2, 9, sent, "brimlet.rul", "route * * /etc\n"),
           file_packet(2, 9, sent, "BRIMLET.CFG", "Node @9\r\n"),
           file_packet(2, 9, sent, "FINE.TXT", "fine")});
  run_result r = receive();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(file("BRIMLET.RUL"), rules);
  EXPECT_EQ(file("BRIMLET.CFG"), "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n");
  EXPECT_EQ(file("FINE.TXT"), "fine");
  EXPECT_EQ(marks(), "--d");
  EXPECT_NE(r.out.find("*** Refused file packet from system @9: unusable file name"),
            std::string::npos) << r.out;
}
