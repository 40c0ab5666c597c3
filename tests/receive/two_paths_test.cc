// One directory reached by two paths: a receive directory that is the data
// directory through a symbolic link or a bind mount, and a board that one
// run reaches as /bbs and the next as /home/bbs. The board's files are the
// same files whatever path reaches them: a received name never takes one,
// and a run killed on one path is repaired through the other, every packet
// once. Links, bind mounts and kills (strace) are POSIX only; a bind mount
// needs root and mount(8).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "packet/board.h"
#include "receive/receive_fixture.h"

namespace {

#ifdef _WIN32
// No links or bind mounts are made on this host: those rows skip.
int make_link(const std::string&, const std::string&) { return -1; }
bool is_root() { return false; }
#else
int make_link(const std::string& to, const std::string& at) {
  return ::symlink(to.c_str(), at.c_str());
}
bool is_root() { return ::geteuid() == 0; }
#endif

enum class way { same_string, link, bind };

// A second path `at` to the directory `to`, gone again however the test
// ends; `why_not` says why it could not be made.
struct second_path {
  std::string at;
  std::string why_not;
  bool mounted = false;

  second_path(way w, const std::string& to, const std::string& where) : at(where) {
    switch (w) {
      case way::same_string:
        break;
      case way::link:
        if (make_link(to, at) != 0) why_not = "no symbolic link could be made";
        break;
      case way::bind: {
        std::string mount = find_program("mount");
        if (!is_root() || mount.empty()) {
          why_not = "a bind mount needs root and mount(8)";
          break;
        }
        make_dir(at);
        run_result r = run_program(mount, "/", {"--bind", to, at});
        mounted = r.status == 0;
        if (!mounted) why_not = "mount --bind failed: " + r.err;
        break;
      }
    }
  }
  ~second_path() {
    if (!mounted) return;
    std::string umount = find_program("umount");
    if (run_program(umount, "/", {at}).status != 0) run_program(umount, "/", {"-l", at});
  }
  second_path(const second_path&) = delete;
  second_path& operator=(const second_path&) = delete;
};

const char* name_of(way w) {
  switch (w) {
    case way::same_string:
      return "the same string";
    case way::link:
      return "a symbolic link";
    case way::bind:
      return "a bind mount";
  }
  return "";
}

// A name of the entry's form, as a sender could write it.
std::string a_name_of(const board::entry& e) {
  std::string name = e.name;
  switch (e.form) {
    case board::shape::numbered:
      return name.substr(0, name.size() - 2) + "07";
    case board::shape::prefix:
      return name + "1-0";  // the name field holds 12 characters
    default:
      return name;
  }
}

}  // namespace

TEST_F(ReceiveRun, NoFileOfTheDataDirectoryIsTakenThroughAnotherPathToIt) {
  POSIX_ONLY("symbolic links and bind mounts");
  // Every file of the board's two directories that a received name may not
  // take; the files an option names live elsewhere here.
  std::vector<std::string> names;
  std::vector<packet> in;
  std::string screen = banner;
  for (const board::entry& e : board::entries()) {
    if (e.received_may_take || e.where == board::dir::option) continue;
    names.push_back(a_name_of(e));
    in.push_back(file_packet(2, 4, new_years_eve, names.back(), "payload"));
    screen += refused(4);
  }
  ASSERT_GE(names.size(), 14u);
  std::vector<packet> old = {file_packet(8, 2, 1, "OLD.TXT", "queued before")};
  std::string skipped;
  for (way w : {way::same_string, way::link, way::bind}) {
    std::filesystem::remove_all(t / "data");
    std::filesystem::remove_all(t / "rcv");
    make_dir(t / "data");
    second_path rcv(w, t / "data", t / "rcv");
    if (!rcv.why_not.empty()) {
      skipped += std::string(name_of(w)) + ": " + rcv.why_not + "; ";
      continue;
    }
    write_file(t / "BRIMLET.CFG", w == way::same_string
                                      ? "Node @2\r\nData @data\\\r\nReceive @data\\\r\n"
                                      : "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n");
    write_file(t / "data/P0.NET", packet_bytes(old));
    write_file(t / "data/LOCAL.NET", "");
    inbound(in);

    run_result r = receive({"/F", "--dupes"});
    EXPECT_EQ(r.out, screen + "\r\n\r\nSending feedback..." + nothing_extracted + closing)
        << name_of(w);
    EXPECT_EQ(r.status, 0) << name_of(w);
    std::vector<packet> want = old;
    want.insert(want.end(), in.begin(), in.end());
    EXPECT_EQ(packets_in("data/P0.NET"), want) << name_of(w) << ": refused packets pass on";
    for (const std::string& name : names)
      EXPECT_NE(file("data/" + name), "payload") << name_of(w) << ": " << name;
    EXPECT_EQ(packets_in("data/LOCAL.NET").size(), 1u) << name_of(w) << ": the report";
  }
  if (!skipped.empty()) GTEST_SKIP() << "not tried: " << skipped;
}

namespace {

// A board reached as `board` by one run and as `other` by the next: each
// run starts in a directory of its own whose BRIMLET.CFG names the board
// by its path.
struct TwoPaths : ReceiveRun {
  std::string strace;
  std::vector<packet> old = {file_packet(8, 2, 1, "OLD.TXT", std::string(300, 'o'))};
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "for us");
  packet b = file_packet(3, 1, new_years_eve, "B.TXT", "for node 3");
  // Larger than a run's buffer: P0.NET is written to mid-pass.
  packet big = file_packet(2, 4, new_years_eve, "BIG.BIN", std::string(1200000, 'b'));

  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: strace, symbolic links and bind mounts";
#endif
    strace = find_program("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  }
  std::string board() { return t / "board"; }
  // A fresh board, and the run directories of both paths.
  void fresh(const std::string& other) {
    std::filesystem::remove_all(board());
    std::filesystem::remove_all(t / "run-a");
    std::filesystem::remove_all(t / "run-b");
    for (const std::string& d : {board(), board() + "/data", board() + "/rcv", t / "run-a", t / "run-b"})
      make_dir(d);
    write_file(board() + "/data/P0.NET", packet_bytes(old));
    for (const auto& [dir, path] : {std::pair{t / "run-a", board()}, std::pair{t / "run-b", other}}) {
      write_file(dir + "/BRIMLET.CFG",
                 "Node @2\r\nData @" + path + "/data\\\r\nReceive @" + path + "/rcv\\\r\n");
      write_file(dir + "/NEWS.TXT", "News of the day\r\n");
    }
  }
  // A run in `dir` killed on entry to the `when`-th call `call` on P0.NET.
  run_result killed(const std::string& dir, const std::vector<std::string>& args,
                    const std::string& call, int when) {
    std::vector<std::string> sargs = {"-f", "-qq", "-o", "/dev/null", "-P", board() + "/data/P0.NET",
                                      "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(when),
                                      brimlet_exe()};
    sargs.insert(sargs.end(), args.begin(), args.end());
    return run_program(strace, dir, sargs);
  }
  std::vector<packet> news_in_p0() {
    std::vector<packet> out;
    for (const packet& p : packets_in("board/data/P0.NET"))
      if (p.text.rfind(name_field("NEWS.TXT"), 0) == 0) out.push_back(p);
    return out;
  }
};

struct kill_point {
  const char* call;
  int when;
};

}  // namespace

TEST_F(TwoPaths, AReceiveKilledOnOnePathIsRepairedThroughTheOther) {
  const kill_point points[] = {{"write", 1}, {"write", 2}, {"fdatasync", 1}};
  std::string skipped;
  for (way w : {way::link, way::bind}) {
    for (const kill_point& k : points) {
      std::string what = std::string(name_of(w)) + ", killed at " + k.call + " #" + std::to_string(k.when);
      std::filesystem::remove(t / "other");
      fresh(t / "other");
      second_path other(w, board(), t / "other");
      if (!other.why_not.empty()) {
        skipped = std::string(name_of(w)) + ": " + other.why_not;
        break;
      }
      write_file(board() + "/data/EXTERNAL.NET", packet_bytes({a, b, big}));
      run_result first = killed(t / "run-a", {}, k.call, k.when);
      ASSERT_EQ(first.status, -1) << what << ": the call was never made: " << first.out;
      ASSERT_TRUE(exists(board() + "/data/BRIMLET.JNL")) << what << ": no record to repair";

      run_result r = run_brimlet(t / "run-b", {});
      EXPECT_EQ(r.status, 0) << what << r.out;
      EXPECT_EQ(r.out.find("not one of this board's files"), std::string::npos) << what << r.out;
      EXPECT_EQ(packets_in("board/data/P0.NET"), (std::vector<packet>{old[0], done(a), b, done(big)}))
          << what;
      EXPECT_EQ(list_dir(board() + "/data"), (std::vector<std::string>{"BRIMLET.LCK", "P0.NET"}))
          << what;
      EXPECT_EQ(list_dir(board() + "/rcv"), (std::vector<std::string>{"A.TXT", "BIG.BIN"})) << what;
      EXPECT_EQ(file("board/rcv/A.TXT"), "for us") << what;
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "not tried: " << skipped;
}

TEST_F(TwoPaths, ASendKilledOnOnePathIsRepairedThroughTheOther) {
  // Before its packet is appended, and after, before it says it was sent.
  const kill_point points[] = {{"write", 1}, {"fdatasync", 1}};
  std::string skipped;
  for (way w : {way::link, way::bind}) {
    for (const kill_point& k : points) {
      std::string what = std::string(name_of(w)) + ", killed at " + k.call + " #" + std::to_string(k.when);
      std::filesystem::remove(t / "other");
      fresh(t / "other");
      second_path other(w, board(), t / "other");
      if (!other.why_not.empty()) {
        skipped = std::string(name_of(w)) + ": " + other.why_not;
        break;
      }
      run_result first = killed(t / "run-a", {"NEWS.TXT", "/N3"}, k.call, k.when);
      ASSERT_EQ(first.status, -1) << what << ": the call was never made: " << first.out;

      // Not told it was sent, the sysop sends it again, from the other path.
      run_result r = run_brimlet(t / "run-b", {"NEWS.TXT", "/N3"});
      EXPECT_EQ(r.status, 0) << what << r.out;
      EXPECT_EQ(r.out.find("not one of this board's files"), std::string::npos) << what << r.out;
      EXPECT_EQ(news_in_p0().size(), 1u) << what << ": the file packet stands once";
      std::vector<packet> p0 = packets_in("board/data/P0.NET");
      ASSERT_FALSE(p0.empty()) << what;
      EXPECT_EQ(p0[0], old[0]) << what;
      EXPECT_EQ(p0.size(), 2u) << what;
      EXPECT_FALSE(exists(board() + "/data/BRIMLET.JNL")) << what;
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "not tried: " << skipped;
}

TEST_F(ReceiveRun, ALinkIntoItsOwnDirectoryByAnotherPathIsFollowed) {
  POSIX_ONLY("symbolic links and bind mounts");
  std::string skipped;
  for (way w : {way::link, way::bind}) {
    std::filesystem::remove_all(t / "data");
    std::filesystem::remove(t / "alias");
    make_dir(t / "data");
    second_path alias(w, t / "data", t / "alias");
    if (!alias.why_not.empty()) {
      skipped = std::string(name_of(w)) + ": " + alias.why_not;
      continue;
    }
    packet old = file_packet(5, 2, 1, "OLD.TXT", "queued");
    packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a file");
    write_file(t / "data/P0.REAL", packet_bytes({old}));
    ASSERT_EQ(make_link(t / "alias/P0.REAL", t / "data/P0.NET"), 0);
    inbound({a});
    run_result r = receive();
    EXPECT_EQ(r.status, 0) << name_of(w) << r.out;
    EXPECT_EQ(packets_in("data/P0.REAL"), (std::vector<packet>{old, done(a)})) << name_of(w);
    EXPECT_EQ(file("rcv/A.TXT"), "a file") << name_of(w);
    std::filesystem::remove(t / "rcv/A.TXT");
  }
  if (!skipped.empty()) GTEST_SKIP() << "not tried: " << skipped;
}

// A directory setting holding a NUL ("da<NUL>ta\") names no file: the host
// would read it as "da", the sysop's file beside BRIMLET.CFG. The run fails
// and touches nothing, whatever it is.
TEST_F(ReceiveRun, ADirectorySettingHoldingANulTouchesNothing) {
  const std::string nul(1, '\0');
  write_file(t / "da", "the sysop's own file");
  write_file(t / "NEWS.TXT", "News of the day\r\n");
  write_file(t / "data/BRIMLET.LCK", "");  // a lock file may stay for good
  inbound({file_packet(2, 1, new_years_eve, "A.TXT", "a file")});
  struct {
    const char* name;
    std::string config;
    std::vector<std::string> args;
  } cases[] = {
      {"a receive, data directory", "Node @2\r\nData @da" + nul + "ta\\\r\nReceive @rcv\\\r\n", {"/F"}},
      {"a receive, receive directory", "Node @2\r\nData @data\\\r\nReceive @da" + nul + "ta\\\r\n",
       {"/F"}},
      {"a send", "Node @2\r\nData @da" + nul + "ta\\\r\nReceive @rcv\\\r\n", {"NEWS.TXT", "/N3"}},
  };
  for (const auto& c : cases) {
    write_file(t / "BRIMLET.CFG", c.config);
    std::string before = snapshot(t.path, {"data/", "rcv/"});
    run_result r = receive(c.args);
    EXPECT_EQ(r.status, 1) << c.name << r.out;
    EXPECT_EQ(snapshot(t.path, {"data/", "rcv/"}), before) << c.name << r.out;
  }
}
