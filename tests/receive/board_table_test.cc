// The table of the board's files against what runs do: every file of it that
// a received name may not take is refused as one, and every file a run
// makes in the board's directories is one of it, so none is left that a
// received file could take.
#include <regex>
#include <set>
#include <sstream>

#include "packet/board.h"
#include "platform/disk.h"
#include "receive/receive_fixture.h"

namespace {

// A name of the entry's form, as a sender could write it.
std::string a_name_of(const board::entry& e, const settings& s) {
  std::string name = e.name;
  switch (e.form) {
    case board::shape::name:
      return e.option ? s.*e.option : name;
    case board::shape::numbered:
      return name.substr(0, name.size() - 2) + "07";
    case board::shape::prefix:
      return name + "1-0";  // the name field holds 12 characters
    case board::shape::any:
      break;
  }
  return "";
}

// Everything in one directory, so a received name could hit any file of the
// board; the log too is in it.
const std::string one_dir = "Node @2\r\nData @\r\nReceive @\r\n";
const std::vector<std::string> logged = {"--log", "EVENTS.LOG"};

settings one_dir_settings() {
  settings s;
  s.logfile = "EVENTS.LOG";
  return s;
}

}  // namespace

TEST_F(ReceiveRun, NoFileOfTheBoardIsTakenByAReceivedName) {
  // The settings keep their own default of the configuration file's name.
  ASSERT_EQ(settings().config, board::entry_of(board::file::config).name);
  write_file(t / "BRIMLET.CFG", one_dir);
  settings s = one_dir_settings();
  std::vector<packet> in;
  std::vector<std::string> names;
  std::string screen = banner;
  for (const board::entry& e : board::entries()) {
    if (e.received_may_take) continue;
    names.push_back(a_name_of(e, s));
    in.push_back(file_packet(2, 4, new_years_eve, names.back(), "payload"));
    screen += refused(4);
  }
  ASSERT_GT(names.size(), 10u);
  write_file(t / "EXTERNAL.NET", packet_bytes(in));

  std::vector<std::string> args = logged;
  args.push_back("/F");
  run_result r = receive(args);
  EXPECT_EQ(r.out, screen + "\r\n\r\nSending feedback..." + nothing_extracted + closing);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file("P0.NET"), packet_bytes(in)) << "refused packets pass on unchanged";
  EXPECT_EQ(file("BRIMLET.CFG"), one_dir);
  for (const std::string& name : names) EXPECT_NE(file(name), "payload") << name;
}

namespace {

// The names in the test's directory that a traced run created, opened for
// writing or renamed something to.
std::set<std::string> names_written(const std::string& trace, const std::string& dir) {
  static const std::regex open_call(R"re(\b(?:open|openat|creat)\((?:AT_FDCWD, )?"([^"]*)", ([A-Z_|]+))re");
  static const std::regex rename_call(
      R"re(\b(?:rename|renameat|renameat2|link|linkat)\((?:AT_FDCWD, )?"[^"]*", (?:AT_FDCWD, )?"([^"]*)")re");
  std::set<std::string> names;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    std::string path;
    if (std::regex_search(line, m, open_call)) {
      std::string flags = m[2];
      if (flags.find("O_WRONLY") == std::string::npos && flags.find("O_RDWR") == std::string::npos &&
          flags.find("O_CREAT") == std::string::npos)
        continue;
      path = m[1];
    } else if (std::regex_search(line, m, rename_call)) {
      path = m[1];
    } else {
      continue;
    }
    if (path.compare(0, dir.size() + 1, dir + "/") == 0) path.erase(0, dir.size() + 1);
    while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
    if (path.empty() || path[0] == '/' || path.find('/') != std::string::npos) continue;
    names.insert(path);
  }
  return names;
}

// Whether `name` is a file of the table other than a received one.
bool in_table(const std::string& name, const settings& s) {
  for (const board::entry& e : board::entries()) {
    if (e.id == board::file::received) continue;
    if (e.option ? disk::fold_case(name) == disk::fold_case(s.*e.option) : board::has_form(e, name))
      return true;
  }
  return false;
}

}  // namespace

TEST_F(ReceiveRun, EveryFileARunMakesIsOneOfTheBoard) {
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  settings s = one_dir_settings();
  struct run_case {
    const char* name;
    std::vector<std::string> args;
    bool p0_queued;
    const char* done;  // what the screen says once the run did its work
  };
  // Between them they make every file a run can make without being stopped.
  const std::vector<run_case> cases = {
      {"receive, damaged", {"/F", "--dupes", "--keep"}, true, "is kept as EXTERNAL.B01"},
      {"receive, handed over", {"/F", "--dupes"}, false, "Normal program termination."},
      {"send", {"NEWS.TXT", "/N3"}, true, "Normal program termination."},
  };
  for (const run_case& c : cases) {
    temp_dir d;
    write_file(d / "BRIMLET.CFG", one_dir);
    write_file(d / "NEWS.TXT", "news");
    write_file(d / "HELLO.TXT", "there before");
    write_file(d / "BRIMLET.DUP", "not a dupes record");
    if (c.p0_queued)
      write_file(d / "P0.NET", packet_bytes({file_packet(8, 2, 1, "OLD.TXT", "queued")}));
    packet cut = file_packet(2, 5, new_years_eve, "CUT.TXT", "cut short by the end");
    std::string cut_bytes = packet_bytes({cut});
    write_file(d / "EXTERNAL.NET",
               packet_bytes({file_packet(2, 1, new_years_eve, "HELLO.TXT", "hello"),
                             file_packet(2, 1, new_years_eve, "NEW.TXT", "new"),
                             file_packet(3, 1, new_years_eve, "THEIRS.TXT", "theirs")}) +
                   (c.p0_queued ? cut_bytes.substr(0, cut_bytes.size() - 4) : ""));
    temp_dir io;
    std::vector<std::string> args = {"-f", "-qq", "-o", io / "trace", brimlet_exe()};
    args.insert(args.end(), logged.begin(), logged.end());
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = run_program(strace, d.path, args);
    // Said by the screen, not the status: LeakSanitizer fails a traced run.
    EXPECT_NE(r.out.find(c.done), std::string::npos) << c.name << r.out << r.err;
    std::set<std::string> written =
        names_written(read_file(io / "trace").value_or(""), d.path);
    EXPECT_TRUE(written.count("P0.NET")) << c.name << ": the trace was not read";
    const std::set<std::string> received = {"HELLO.TXT", "HELLO.001", "NEW.TXT"};
    for (const std::string& name : written)
      EXPECT_TRUE(received.count(name) || in_table(name, s)) << c.name << ": " << name;
  }
}
