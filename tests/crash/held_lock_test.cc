// A clean-up deletes BRIMLET.LCK, or deletes it and makes it anew, while a
// run holds it: the run is paused just after one of its calls (strace stops
// it there with SIGSTOP), the lock file goes, a second run starts, then the
// first goes on. However the two meet, after the sysop's rerun every packet
// stands in P0.NET once, every received file once, and no run asks the sysop
// to delete a record.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32

// 2026-12-31 23:59:58 UTC
constexpr std::uint32_t sent_time = 1798761598;

const std::string cfg2 = "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n";

std::vector<packet> old_outbound() { return {file_packet(8, 2, 1, "OLD.TXT", "already queued")}; }

std::vector<packet> inbound() {
  return {
      file_packet(2, 1, sent_time, "HELLO.TXT", "Hello, node 2!\r\n"),
      file_packet(3, 1, sent_time, "THEIRS.TXT", "not for us"),
      file_packet(2, 4, sent_time, "NEWS.TXT", std::string(5000, 'n')),
      file_packet(2, 6, sent_time, "EMPTY.DAT", ""),
  };
}

std::vector<packet> passed_on() {
  std::vector<packet> out;
  for (packet p : inbound()) {
    if (p.h.tonode == 2) p.h.maintype = MAIN_TYPE_DONE;
    out.push_back(p);
  }
  return out;
}

const std::vector<std::string> received = {"EMPTY.DAT", "HELLO.TXT", "NEWS.TXT"};

const std::string sent_text = "Sent from here\r\n";

struct flow {
  const char* name;
  std::vector<std::string> first;   // the run that is paused
  std::vector<std::string> second;  // the run that starts meanwhile
  bool queued = true;               // a P0.NET waits for the network software
};

void setup(const temp_dir& t, const flow& f) {
  make_dir(t / "data");
  make_dir(t / "rcv");
  write_file(t / "BRIMLET.CFG", cfg2);
  if (f.queued) write_file(t / "data/P0.NET", packet_bytes(old_outbound()));
  write_file(t / "data/EXTERNAL.NET", packet_bytes(inbound()));
  write_file(t / "OUT.TXT", sent_text);
}

// One line a packet, sorted: the two runs may append in either order.
std::vector<std::string> described(const std::vector<packet>& packets) {
  std::vector<std::string> out;
  for (const packet& p : packets) {
    std::ostringstream line;
    line << "to " << p.h.tonode << " from " << p.h.fromnode << " main " << p.h.maintype
         << " name " << p.text.substr(0, p.text.find('\0')) << " size " << p.text.size();
    out.push_back(line.str());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A receive, with the cron's receive meanwhile (also with no P0.NET queued:
// EXTERNAL.NET becomes P0.NET); a send, with a receive meanwhile; --keep
// shows a file received twice as a second copy.
const std::vector<flow> flows = {
    {"receive", {}, {}},
    {"receive, no P0.NET", {}, {}, false},
    {"receive --keep", {"--keep"}, {"--keep"}},
    {"send", {"OUT.TXT", "/N3"}, {}},
};

void check_board(const temp_dir& t, const flow& f, const std::string& label) {
  std::vector<packet> want = f.queued ? old_outbound() : std::vector<packet>{};
  for (const packet& p : passed_on()) want.push_back(p);
  if (!f.first.empty() && f.first[0] == "OUT.TXT") want.push_back(file_packet(3, 2, 0, "OUT.TXT", sent_text));
  std::vector<packet> got = parse_packets(read_file(t / "data/P0.NET").value_or(""));
  EXPECT_EQ(described(got), described(want)) << label;
  EXPECT_EQ(list_dir(t / "rcv"), received) << label;
  EXPECT_EQ(read_file(t / "rcv/NEWS.TXT"), std::string(5000, 'n')) << label;
  std::vector<std::string> data = list_dir(t / "data");
  std::erase(data, "BRIMLET.LCK");
  std::erase(data, "BRIMLET.SNT");
  EXPECT_EQ(data, std::vector<std::string>{"P0.NET"}) << label;
}

struct point {
  std::string name;
  int k;
};

// The calls of one run that change the disk while it holds the lock file's
// lock: where a clean-up can meet a run that holds it.
// How the first run is traced: with the directory's lock or without it (its
// flock failing as on a file system that has no such locks).
std::vector<std::string> strace_args(const std::string& trace, bool dir_lock) {
  std::vector<std::string> args = {"-f", "-qq", "-o", trace};
  if (!dir_lock) args.insert(args.end(), {"-e", "inject=flock:error=ENOLCK:when=1"});
  return args;
}

std::vector<point> points_of(const flow& f, bool dir_lock) {
  temp_dir t, io;
  setup(t, f);
  std::vector<std::string> args = strace_args(io / "trace", dir_lock);
  args.push_back(brimlet_exe());
  args.insert(args.end(), f.first.begin(), f.first.end());
  run_result r = run_program(find_program("strace"), t.path, args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  static const std::vector<std::string> changing = {
      "write", "pwrite64", "fsync", "fdatasync", "rename", "renameat2", "unlink", "ftruncate",
      "openat", "flock"};
  static const std::regex call(R"(^\d+\s+([a-z_0-9]+)\((.*))");
  std::map<std::string, int> seen;
  bool holds = false;    // the lock file's lock is taken
  std::string lock_fd;  // the lock file's handle
  std::string held_fd;  // the first lock the run took goes with it
  std::vector<point> out;
  std::istringstream trace(read_file(io / "trace").value_or(""));
  std::smatch m;
  for (std::string line; std::getline(trace, line);) {
    if (!std::regex_search(line, m, call)) continue;
    int k = ++seen[m[1]];
    std::string rest = m[2];
    bool done = line.size() > 4 && line.compare(line.size() - 4, 4, " = 0") == 0;
    if (m[1] == "openat" && rest.find("/BRIMLET.LCK\"") != std::string::npos)
      lock_fd = line.substr(line.rfind(' ') + 1);
    if (m[1] == "flock") {
      std::string fd = rest.substr(0, rest.find(','));
      if (held_fd.empty() && done) held_fd = fd;
      if (fd == lock_fd && done) holds = true;
      if (!dir_lock) continue;  // its only flock is faulted already
    }
    if (!holds) continue;
    if (m[1] == "close" && rest.rfind(held_fd + ")", 0) == 0) break;
    if (m[1] == "openat" && line.find("O_CREAT") == std::string::npos) continue;
    if (std::find(changing.begin(), changing.end(), m[1]) != changing.end()) out.push_back({m[1], k});
  }
  return out;
}

// Waits, without a time of its own, until `done` holds or the program ends.
template <typename F>
bool until(started& p, int& status, F done) {
  for (;;) {
    if (done()) return true;
    int w = 0;
    if (p.pid > 0 && ::waitpid(pid_t(p.pid), &w, WNOHANG) == p.pid) {
      status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
      p.pid = -1;
      return done();
    }
    ::usleep(2000);
  }
}

run_result finish(started& p, int status) {
  if (p.pid > 0) return wait_program(p);
  return {status, read_file(p.out_path).value_or(""), read_file(p.err_path).value_or("")};
}

// The pid strace says it stopped, once it has.
std::string stopped_pid(const std::string& trace_path) {
  std::string trace = read_file(trace_path).value_or("");
  std::size_t at = trace.find(" --- stopped by SIGSTOP ---");
  if (at == std::string::npos) return "";
  std::size_t line = trace.rfind('\n', at);
  return trace.substr(line == std::string::npos ? 0 : line + 1,
                      at - (line == std::string::npos ? 0 : line + 1));
}

const std::string lost = "was deleted or replaced while this run held it";

// Plays one meeting; with `second`, a second run starts while the first is
// paused (which only the directory's lock makes wait). True when the first
// run said it lost its lock file.
bool meet(const flow& f, const point& p, bool made_anew, bool dir_lock, bool second) {
  std::string label = std::string(f.name) + (dir_lock ? "" : ", no lock of the directory") +
                      ", lock file " + (made_anew ? "deleted and made anew" : "deleted") +
                      " after " + p.name + " #" + std::to_string(p.k);
  temp_dir t, io;
  setup(t, f);
  std::vector<std::string> args = strace_args(io / "trace", dir_lock);
  args.insert(args.end(), {"-e", "inject=" + p.name + ":signal=SIGSTOP:when=" + std::to_string(p.k),
                           brimlet_exe()});
  args.insert(args.end(), f.first.begin(), f.first.end());
  started first = start_program(find_program("strace"), t.path, args);
  int first_status = -1, second_status = -1;
  std::string pid;
  bool reached = until(first, first_status, [&] { return !(pid = stopped_pid(io / "trace")).empty(); });
  EXPECT_TRUE(reached) << label << ": the run never reached the call";
  if (!reached) return false;

  // The clean-up, then the second run, which waits for the first.
  EXPECT_EQ(std::remove((t / "data/BRIMLET.LCK").c_str()), 0) << label;
  if (made_anew) write_file(t / "data/BRIMLET.LCK", "");
  started other;
  if (second) {
    other = start_program(brimlet_exe(), t.path, f.second);
    bool waited = until(other, second_status, [&] {
      return read_file(other.out_path).value_or("").find("Waiting for another") != std::string::npos;
    });
    EXPECT_TRUE(waited) << label << ": the second run did not wait for the first\n"
                        << read_file(other.out_path).value_or("");
  }
  ::kill(pid_t(std::stol(pid)), SIGCONT);
  run_result a = finish(first, first_status);
  std::vector<run_result> runs = {a};
  bool said_lost = a.out.find(lost) != std::string::npos;
  // A run that goes on to its end says nothing of it; one that stops says
  // so, and nothing else stops it here.
  EXPECT_EQ(a.status != 0, said_lost) << label << a.out;
  if (said_lost) {
    const std::string said = "\r\n\r\nError, data\\BRIMLET.LCK " + lost +
                             ", so another run may be using the board: this run stopped before "
                             "its next change. Run it again";
    EXPECT_EQ(a.out.substr(a.out.size() - std::min(a.out.size(), said.size())), said) << label;
    EXPECT_EQ(a.err, "brimlet: " + t.path + "/data/BRIMLET.LCK: " +
                         // a second run makes the lock file anew as it starts to wait
                         (made_anew || second ? "replaced by another file" : "deleted") +
                         " while this run held it locked\n") << label;
  }
  if (second) runs.push_back(finish(other, second_status));

  // The sysop runs again what did not say it was done.
  bool said_sent = a.out.find("sent to node") != std::string::npos;
  if (a.status != 0 && !(f.first.size() && f.first[0] == "OUT.TXT" && said_sent))
    runs.push_back(run_brimlet(t.path, f.first));
  if (second && runs[1].status != 0) runs.push_back(run_brimlet(t.path, f.second));
  runs.push_back(run_brimlet(t.path, f.second));  // and the cron's next run finds nothing to do
  EXPECT_EQ(runs.back().status, 0) << label << runs.back().out;
  std::string outputs;
  for (const run_result& r : runs) {
    outputs += "\n--- status " + std::to_string(r.status) + ":" + r.out + r.err;
    EXPECT_EQ(r.out.find("then delete"), std::string::npos) << label << r.out;
  }
  check_board(t, f, label);
  if (testing::Test::HasFailure()) ADD_FAILURE() << label << outputs;
  return said_lost;
}

// Every point of every flow: with the directory's lock a second run starts
// while the first is paused (and must wait); without it none does.
void sweep(bool dir_lock, bool made_anew) {
  for (const flow& f : flows) {
    std::vector<point> points = points_of(f, dir_lock);
    ASSERT_GT(points.size(), 3u) << f.name;
    int stopped = 0;
    for (const point& p : points) {
      stopped += meet(f, p, made_anew, dir_lock, dir_lock);
      if (testing::Test::HasFailure()) return;  // one broken point is enough to read
    }
    ASSERT_GT(stopped, 0) << f.name << ": no run saw its lock file go";
  }
}

#endif

}  // namespace

// With the directory locked, the second run waits for the first, whatever
// became of the lock file; the first stops at its next change.
TEST(HeldLock, ALockFileDeletedUnderARunLetsNoSecondRunIn) {
  POSIX_ONLY("strace pauses the run");
#ifndef _WIN32
  if (find_program("strace").empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  sweep(true, false);
#endif
}

TEST(HeldLock, ALockFileMadeAnewUnderARunLetsNoSecondRunIn) {
  POSIX_ONLY("strace pauses the run");
#ifndef _WIN32
  if (find_program("strace").empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  sweep(true, true);
#endif
}

// Where the directory cannot be locked, the lock file's check alone stops a
// run whose lock file went, before its next change, leaving what one rerun
// makes whole.
TEST(HeldLock, ARunWhoseLockFileWentStopsBeforeItsNextChange) {
  POSIX_ONLY("strace pauses the run");
#ifndef _WIN32
  if (find_program("strace").empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  sweep(false, false);
#endif
}

TEST(HeldLock, ARunWhoseLockFileWasMadeAnewStopsBeforeItsNextChange) {
  POSIX_ONLY("strace pauses the run");
#ifndef _WIN32
  if (find_program("strace").empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  sweep(false, true);
#endif
}
