// Crash tests: a send and a receive run are killed, or have one system call
// fail with EIO, at system calls they make, one call at a time; then the
// runs that follow (the sysop's rerun, and the repair) go on. Afterwards
// every packet must stand in P0.NET exactly once, every received file must
// be whole, LOCAL.NET must hold whole packets only, and nothing may be left
// behind.
//
// The calls are listed from one traced run; strace then kills the run on
// entry to the k-th call of each name, or makes it fail. One engine plays
// every sweep: the plain receive and send at every call, the rest at a
// sample of their calls. A sweep's points can be shared out among processes
// side by side (BRIMLET_SWEEP_SHARD, harness.h).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"
#include "packet/packets.h"
#include "rules_fixture.h"

namespace {

// 2026-12-31 23:59:58 UTC
constexpr std::uint32_t sent_time = 1798761598;

const std::string cfg2 = "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n";

std::vector<packet> old_outbound() {
  return {file_packet(8, 2, 1, "OLD.TXT", "already queued"),
          file_packet(9, 2, 2, "OLDER.TXT", std::string(700, 'o'))};
}

packet old_mail() {
  net_header h;
  h.touser = 1;
  h.fromuser = 0xFFFF;
  h.maintype = MAIN_TYPE_MAIL;
  return make_packet(h, std::string("old title\0old body", 18));
}

std::vector<packet> inbound() {
  net_header other;
  other.tonode = 2;
  other.fromnode = 7;
  other.maintype = 2;
  other.sendtime = sent_time;
  packet listed = file_packet(2, 5, sent_time, "LIST.TXT", "via a list");
  listed.nodes = {2, 3, 7};
  listed.h.listlen = 3;
  return {
      file_packet(2, 1, sent_time, "HELLO.TXT", "Hello, node 2!\r\n"),
      file_packet(3, 1, sent_time, "THEIRS.TXT", "not for us"),
      make_packet(other, std::string("Subject\0text", 12)),
      listed,
      // Larger than the run's buffer: P0.NET is written to mid-pass.
      file_packet(2, 4, sent_time, "BIG.BIN", std::string(1200000, 'b')),
      file_packet(2, 4, sent_time, "BRIMLET.TMP", "refused: the report's name"),
      file_packet(2, 6, sent_time, "EMPTY.DAT", ""),
  };
}

std::string strf_packet(const packet& p) {
  std::hash<std::string> hash;
  return "to " + std::to_string(p.h.tonode) + " from " + std::to_string(p.h.fromnode) +
         " main " + std::to_string(p.h.maintype) + " minor " + std::to_string(p.h.minortype) +
         " nodes " + std::to_string(p.nodes.size()) + " text " + std::to_string(p.text.size()) +
         " #" + std::to_string(hash(p.text) % 100000);
}

std::vector<packet> passed_on() {
  std::vector<packet> out;
  for (packet p : inbound()) {
    std::string name = p.text.substr(0, p.text.find('\0'));
    if (p.h.minortype == MINOR_TYPE_FILE && p.h.tonode == 2 && name != "BRIMLET.TMP")
      p.h.maintype = MAIN_TYPE_DONE;
    out.push_back(p);
  }
  return out;
}

// One line a packet, short enough to read when a check fails.
std::string describe(const std::string& bytes) {
  std::string out;
  for (const packet& p : parse_packets(bytes))
    out += strf_packet(p) + "\n";
  return out;
}

// What the data directory holds but the lock file, which may stay for good.
std::vector<std::string> data_files(const temp_dir& t) {
  std::vector<std::string> names = list_dir(t / "data");
  std::erase(names, "BRIMLET.LCK");
  std::erase(names, "BRIMLET.SNT");  // notes of sends a rerun may make
  return names;
}

void setup_receive_onto_nothing(const temp_dir& t) {
  make_dir(t / "data");
  make_dir(t / "rcv");
  write_file(t / "BRIMLET.CFG", cfg2);
  write_file(t / "data/LOCAL.NET", packet_bytes({old_mail()}));
  write_file(t / "data/EXTERNAL.NET", packet_bytes(inbound()));
}

void setup_receive(const temp_dir& t) {
  setup_receive_onto_nothing(t);
  write_file(t / "data/P0.NET", packet_bytes(old_outbound()));
}

// The files one clean receive of inbound() leaves in the receive directory.
std::map<std::string, std::string> received_files() {
  return {{"BIG.BIN", std::string(1200000, 'b')},
          {"EMPTY.DAT", ""},
          {"HELLO.TXT", "Hello, node 2!\r\n"},
          {"LIST.TXT", "via a list"}};
}

std::string as_is(const std::string& bytes) { return bytes; }

// `seen` is how P0.NET is compared: as it is, or its mails without their time.
void check_node(const temp_dir& t, std::vector<packet> want, const std::string& fault,
                const std::map<std::string, std::string>& rcv,
                const std::vector<std::string>& data, const std::vector<packet>& after = {},
                std::string (*seen)(const std::string&) = as_is) {
  for (const packet& p : passed_on()) want.push_back(p);
  want.insert(want.end(), after.begin(), after.end());  // more inbound, after inbound()'s
  std::string p0 = seen(read_file(t / "data/P0.NET").value_or(""));
  const std::string wanted = seen(packet_bytes(want));
  EXPECT_EQ(describe(p0), describe(wanted)) << fault;
  EXPECT_TRUE(p0 == wanted) << fault << ": P0.NET differs in its bytes";
  EXPECT_FALSE(exists(t / "data/EXTERNAL.NET")) << fault;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : rcv) names.push_back(name);
  EXPECT_EQ(list_dir(t / "rcv"), names) << fault;
  for (const auto& [name, bytes] : rcv)
    EXPECT_TRUE(read_file(t / ("rcv/" + name)) == bytes) << fault << ": rcv/" << name << " differs";
  // The old mail, then whole feedback mails only (an error report and the
  // report of the run that did the job, or none when the kill came between).
  std::vector<packet> local = parse_packets(read_file(t / "data/LOCAL.NET").value_or(""));
  ASSERT_FALSE(local.empty()) << fault;
  EXPECT_EQ(local[0], old_mail()) << fault;
  for (size_t i = 1; i < local.size(); ++i) {
    EXPECT_EQ(local[i].h.maintype, MAIN_TYPE_MAIL) << fault;
    EXPECT_EQ(local[i].h.fromuser, 0xFFFF) << fault;
  }
  EXPECT_EQ(data_files(t), data) << fault;
}

void check_packets_and_files(const temp_dir& t, std::vector<packet> want, const std::string& fault) {
  check_node(t, std::move(want), fault, received_files(), {"LOCAL.NET", "P0.NET"});
}

void check_receive(const temp_dir& t, bool, const std::string& fault) {
  check_packets_and_files(t, old_outbound(), fault);
}

void check_receive_onto_nothing(const temp_dir& t, bool, const std::string& fault) {
  check_packets_and_files(t, {}, fault);
}

void setup_send(const temp_dir& t) {
  make_dir(t / "data");
  write_file(t / "BRIMLET.CFG", "Node @1\r\nData @data\\\r\nReceive @rcv\\\r\n");
  write_file(t / "data/P0.NET", packet_bytes(old_outbound()));
  write_file(t / "NEWS.TXT", "News of the day\r\n");
}

void check_send(const temp_dir& t, bool, const std::string& fault) {
  std::vector<packet> got = parse_packets(read_file(t / "data/P0.NET").value_or(""));
  std::vector<packet> old = old_outbound();
  ASSERT_EQ(got.size(), old.size() + 1) << fault << ": the sent packet exactly once";
  for (size_t i = 0; i < old.size(); ++i) EXPECT_EQ(got[i], old[i]) << fault;
  packet want = file_packet(2, 1, got.back().h.sendtime, "NEWS.TXT", "News of the day\r\n");
  EXPECT_EQ(got.back(), want) << fault;
  EXPECT_EQ(data_files(t), (std::vector<std::string>{"P0.NET"})) << fault;
}


// Calls the host never fails (umask, and asking for the process's ids): an
// error injected there is no state a real run could meet (a umask said to
// fail leaves the mask at every bit, and files no one but root can read), so
// the sweeps that fail calls leave them out.
bool cannot_fail(const std::string& name) {
  static const std::vector<std::string> names = {"umask",  "getpid",  "getppid", "gettid",
                                                 "getuid", "geteuid", "getgid",  "getegid"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::map<std::string, int> faultable(std::map<std::string, int> calls, const std::string& how) {
  if (how.rfind("error=", 0) == 0)
    std::erase_if(calls, [](const auto& c) { return cannot_fail(c.first); });
  return calls;
}

// The sweeps over what else a board meets: --keep, --dupes, damaged inbound,
// and a send after which the network software takes P0.NET, each faulted at
// a sample of its calls; then the repair run itself faulted at a sample of
// its calls. The sample is drawn from BRIMLET_CRASH_SEED (printed with every
// failure); BRIMLET_CRASH_FULL=1 sweeps every call of both runs.

// A whole flow: the faulty run, what happens before its rerun, the rerun.
struct flow {
  const char* name;
  std::vector<std::string> args;
  void (*setup)(const temp_dir& t);
  // A run of another kind between the faulty run and its rerun, if any.
  std::optional<std::vector<std::string>> between;
  // The network software's turn before the rerun, if any.
  void (*network)(const temp_dir& t) = nullptr;
  // Damaged inbound: a rerun that meets the damage itself ends with status 1.
  bool damaged = false;
  // `said_sent`: some run said the file was sent (before the network
  // software's turn, in a flow that has one).
  void (*check)(const temp_dir& t, bool said_sent, const std::string& fault) = nullptr;
  // The rerun's options, when the sysop's next run has others.
  std::optional<std::vector<std::string>> rerun_args = {};
};

struct point {
  std::string name;
  int k;
};

bool said_sent(const run_result& r) { return r.out.find("sent to node") != std::string::npos; }

std::uint64_t crash_seed() {
  const char* s = std::getenv("BRIMLET_CRASH_SEED");
  return s && *s ? std::strtoull(s, nullptr, 10) : 16;
}

bool full_sweep() {
  const char* s = std::getenv("BRIMLET_CRASH_FULL");
  return s && std::string(s) == "1";
}

// Calls that change what the disk holds, or promise it: where a fault
// matters most, so every one of them is in the sample.
bool changes_disk(const std::string& name) {
  static const std::vector<std::string> names = {
      "write", "pwrite64", "writev", "fsync", "fdatasync", "syncfs", "sync", "sync_file_range",
      "rename", "renameat", "renameat2", "unlink", "unlinkat", "link", "linkat", "ftruncate",
      "truncate", "fallocate", "mkdir", "copy_file_range"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The reserve rule's look at the free space before each file is written:
// a failure there must put the pass back, so every one is in the sample.
bool asks_free_space(const std::string& name) { return name == "statfs" || name == "fstatfs"; }

// Calls made before main or only to set the process up: faulting them says
// nothing about the files.
bool startup_only(const std::string& name) {
  static const std::vector<std::string> names = {
      "execve", "brk", "mmap", "munmap", "mprotect", "arch_prctl", "set_tid_address",
      "set_robust_list", "rseq", "prlimit64", "getrandom", "access", "exit_group",
      "rt_sigaction", "rt_sigprocmask", "futex"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every point of every call that changes the disk (at most `most` of them),
// and `others` points of the rest, drawn from `rng`; every point of every
// call in a full sweep.
std::vector<point> sample_points(const std::map<std::string, int>& calls, std::mt19937_64& rng,
                                 size_t others, size_t most = SIZE_MAX) {
  std::vector<point> all, rest;
  for (const auto& [name, count] : calls)
    for (int k = 1; k <= count; ++k) {
      if (full_sweep() || changes_disk(name) || asks_free_space(name))
        all.push_back({name, k});
      else if (!startup_only(name))
        rest.push_back({name, k});
    }
  if (!full_sweep()) {
    std::shuffle(rest.begin(), rest.end(), rng);
    rest.resize(std::min(rest.size(), others));
    if (all.size() > most) {
      std::shuffle(all.begin(), all.end(), rng);
      all.resize(most);
    }
  }
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// The most calls of each name that a process the run started (an exec
// rule's hook) made, over every trace counted: strace counts a fault's calls
// for each process apart, so a fault at one of these may land in a hook.
std::map<std::string, int> hook_calls_seen;

// The calls of the run itself, the first process of the trace; those of the
// processes it started go to hook_calls_seen.
std::map<std::string, int> count_calls(const std::string& trace_text) {
  std::map<std::string, std::map<std::string, int>> by_process;
  std::string run;
  std::istringstream trace(trace_text);
  static const std::regex call(R"(^(\d+)\s+([a-z_0-9]+)\()");
  std::smatch m;
  for (std::string line; std::getline(trace, line);)
    if (std::regex_search(line, m, call)) {
      if (run.empty()) run = m[1];
      ++by_process[m[1]][m[2]];
    }
  for (const auto& [pid, calls] : by_process)
    if (pid != run)
      for (const auto& [name, n] : calls) hook_calls_seen[name] = std::max(hook_calls_seen[name], n);
  return by_process[run];
}

// Whether a fault at `p` may land in a hook the run started rather than in
// the run, or keep its process from being made (a hook that could not
// start has ended, and never runs again): then a hook may be cut short, or
// never start, with no rerun.
bool may_hit_a_hook(const std::optional<point>& p) {
  if (!p) return false;
  static const std::vector<std::string> making = {"clone", "clone3", "fork", "vfork"};
  if (std::find(making.begin(), making.end(), p->name) != making.end()) return true;
  auto it = hook_calls_seen.find(p->name);
  return it != hook_calls_seen.end() && it->second >= p->k;
}

// How one run of a flow is started: plainly, traced, or with a fault.
struct run_mode {
  std::optional<point> fault;
  std::string how;          // "signal=KILL" or "error=EIO"
  std::string trace_to;     // a trace of the run goes here
  bool plain() const { return !fault && trace_to.empty(); }
};

// The runs made to fail a call since the sweep began, and those in which
// strace marked the failure as made: a sweep whose failures never land
// would pass and prove nothing.
struct injections {
  size_t runs = 0, landed = 0;
};
injections failed_calls;
// The runs killed since the sweep began, and those that were: a kill that
// never lands leaves a run unharmed, and the sweep would prove nothing.
injections kills;

run_result run_in(const temp_dir& t, const run_mode& m, const std::vector<std::string>& args) {
  if (m.plain()) return run_brimlet(t.path, args);
  const bool failing = m.fault && m.how.starts_with("error=");
  if (m.fault && m.how == "signal=KILL" && m.trace_to.empty()) {
    run_result r = run_killed_at(t.path, m.fault->name, m.fault->k, args);
    ++kills.runs;
    kills.landed += r.status == -1;
    return r;
  }
  std::optional<temp_dir> io;
  std::string trace = m.trace_to;
  if (trace.empty() && failing) trace = io.emplace() / "trace";
  std::vector<std::string> a = {"-f", "-qq", "-o", trace.empty() ? "/dev/null" : trace};
  // A run made to fail a call stops only at the calls of that name
  // (seccomp-bpf), which strace counts as it does in a full trace. Not a
  // kill: strace cannot deliver a signal from the stop seccomp makes, and
  // the run would go on unharmed.
  if (failing) a.insert(a.end(), {"--seccomp-bpf", "-e", "trace=" + m.fault->name});
  if (m.fault)
    a.insert(a.end(), {"-e", "inject=" + m.fault->name + ":" + m.how +
                                 ":when=" + std::to_string(m.fault->k)});
  a.push_back(brimlet_exe());
  a.insert(a.end(), args.begin(), args.end());
  run_result r = run_program(find_program("strace"), t.path, a);
  if (failing) {
    ++failed_calls.runs;
    if (read_file(trace).value_or("").find("(INJECTED)") != std::string::npos) ++failed_calls.landed;
  }
  return r;
}

// All but a few of the sweep's failed calls failed, and of its kills killed
// the run (a call counted in the traced run may come fewer times when a
// wait's polls do).
void expect_failures_landed(const std::string& how) {
  if (testing::Test::HasFailure()) return;
  const injections& made = how.starts_with("error=") ? failed_calls : kills;
  EXPECT_GE(made.landed * 10, made.runs * 9)
      << made.landed << " of " << made.runs << " faults (" << how << ") took effect";
}

struct flow_outcome {
  run_result first, last;
  bool said_sent = false;
  // Some run said the file was sent before the network software's turn.
  bool said_before_network = false;
};

// Plays a flow: its first run in `first`, the next run (the one that repairs)
// in `repair`; when that one is faulted too, one more plain run follows.
flow_outcome play(const temp_dir& t, const flow& f, const run_mode& first, const run_mode& repair) {
  static const run_mode plain;
  f.setup(t);
  // How many runs are cut short, for the checks of the hooks they leave.
  write_file(t / "runs-cut", std::to_string(1 + !repair.plain()));
  if (may_hit_a_hook(first.fault) || may_hit_a_hook(repair.fault)) write_file(t / "hooks-may-fail", "");
  flow_outcome o;
  o.first = run_in(t, first, f.args);
  o.said_sent = said_sent(o.first);
  // Kept beside the node for the checks: what the first run had recorded.
  if (exists(t / "data/BRIMLET.JNL"))
    write_file(t / "first-record", read_file(t / "data/BRIMLET.JNL").value_or(""));
  const run_mode* mode = &repair;
  auto run_next = [&](const std::vector<std::string>& args) {
    run_result r = run_in(t, *mode, args);
    mode = &plain;
    o.said_sent = o.said_sent || said_sent(r);
    return r;
  };
  // The sysop runs it again, unless a run said the file was sent.
  auto rerun = [&] {
    return o.said_sent ? std::vector<std::string>{} : f.rerun_args.value_or(f.args);
  };
  if (f.between) o.last = run_next(*f.between);
  o.said_before_network = o.said_sent;
  if (f.network) f.network(t);
  o.last = run_next(rerun());
  if (!repair.plain()) o.last = run_next(rerun());
  return o;
}

// What every flow must end in, beyond its own check: a last run that did
// its job without asking for the sysop.
void check_flow(const temp_dir& t, const flow& f, const flow_outcome& o, const std::string& fault) {
  bool met_damage = f.damaged && o.last.status == 1 && o.last.out.find("is kept as") != std::string::npos;
  EXPECT_TRUE(o.last.status == 0 || met_damage)
      << fault << "\nfirst run:" << o.first.out << "\nlast run:" << o.last.out;
  EXPECT_EQ(o.last.out.find("Nothing was changed"), std::string::npos) << fault << o.last.out;
  f.check(t, f.network ? o.said_before_network : o.said_sent, fault);
  if (testing::Test::HasFailure())
    ADD_FAILURE() << fault << "\nfirst run (status " << o.first.status << "):" << o.first.out
                  << "\nlast run (status " << o.last.status << "):" << o.last.out;
}

std::map<std::string, int> calls_of_first(const flow& f) {
  temp_dir t, io;
  run_mode m;
  m.trace_to = io / "trace";
  flow_outcome o = play(t, f, m, {});
  EXPECT_EQ(o.first.status, f.damaged ? 1 : 0) << o.first.out << o.first.err;
  return count_calls(read_file(io / "trace").value_or(""));
}

std::string seed_note() {
  return " (BRIMLET_CRASH_SEED=" + std::to_string(crash_seed()) + ")";
}

// Calls that give a file its name or take it, or put what was written on
// the disk: the steps between which a pass is undone or finished.
bool names_or_syncs(const std::string& name) {
  static const std::vector<std::string> names = {
      "fsync", "fdatasync", "syncfs", "sync", "rename", "renameat", "renameat2", "unlink",
      "unlinkat", "link", "linkat", "ftruncate", "truncate"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A smaller sample, for sweeps that are many: every point of the calls that
// name or sync, `writes` of the other calls that change the disk, `others`
// of the rest; every point of every call in a full sweep.
std::vector<point> few_points(const std::map<std::string, int>& calls, std::mt19937_64& rng,
                              size_t writes, size_t others) {
  if (full_sweep()) return sample_points(calls, rng, 0);
  std::map<std::string, int> named, rest;
  for (const auto& [name, count] : calls) (names_or_syncs(name) ? named : rest)[name] = count;
  std::vector<point> all = sample_points(named, rng, 0);
  std::vector<point> more = sample_points(rest, rng, others, writes);
  all.insert(all.end(), more.begin(), more.end());
  return all;
}


// Plays the flow with its first run faulted at each of `points` that is
// this process's share, `note` added to what a failure says; how many it
// tried. Stops at the first point that fails: one broken call is enough to
// read.
size_t try_points(const flow& f, const std::string& how, const std::vector<point>& points,
                  const std::string& note) {
  sweep_shard shard = this_sweep_shard();
  size_t tried = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    if (!shard.mine(i)) continue;
    const point& p = points[i];
    temp_dir t;
    run_mode m;
    m.fault = p;
    m.how = how;
    std::string fault = std::string(f.name) + ", " + how + " at " + p.name + " #" +
                        std::to_string(p.k) + note;
    check_flow(t, f, play(t, f, m, {}), fault);
    ++tried;
    if (testing::Test::HasFailure()) break;
  }
  return tried;
}

// The first run faulted at every one of its calls, then the flow goes on.
void every_call_sweep(const flow& f, const std::string& how) {
  if (find_program("strace").empty()) GTEST_SKIP() << "strace is not installed";
  failed_calls = kills = {};
  std::map<std::string, int> calls = faultable(calls_of_first(f), how);
  ASSERT_GT(calls.size(), 5u);
  std::vector<point> points;
  for (const auto& [name, count] : calls)
    for (int k = 1; k <= count; ++k) points.push_back({name, k});
  size_t tried = try_points(f, how, points, "");
  if (!testing::Test::HasFailure()) {
    EXPECT_GT(tried, 20u);
  }
  expect_failures_landed(how);
}

// The first run faulted at a sample of its calls, then the flow goes on.
void sampled_sweep(const flow& f, const std::string& how, bool few = false) {
  if (find_program("strace").empty()) GTEST_SKIP() << "strace is not installed";
  failed_calls = kills = {};
  std::mt19937_64 rng(crash_seed());
  std::map<std::string, int> calls = faultable(calls_of_first(f), how);
  std::vector<point> points = few ? few_points(calls, rng, 6, 3) : sample_points(calls, rng, 20);
  ASSERT_GT(points.size(), 10u);
  try_points(f, how, points, seed_note());
  expect_failures_landed(how);
}

// Points of the first run that leave a record to repair; at a sample of
// them, the repair run is faulted at a sample of its own calls.
void repair_sweep(const flow& f, const std::string& how) {
  if (find_program("strace").empty()) GTEST_SKIP() << "strace is not installed";
  failed_calls = kills = {};
  std::mt19937_64 rng(crash_seed());
  std::vector<point> firsts;
  for (const point& p : sample_points(calls_of_first(f), rng, 20)) {
    temp_dir t;
    run_mode m;
    m.fault = p;
    m.how = "signal=KILL";  // a kill leaves the record; an error mostly puts back
    f.setup(t);
    run_in(t, m, f.args);
    if (exists(t / "data/BRIMLET.JNL")) firsts.push_back(p);
  }
  ASSERT_FALSE(firsts.empty()) << "no kill of " << f.name << " left a record to repair";
  std::shuffle(firsts.begin(), firsts.end(), rng);
  if (!full_sweep()) firsts.resize(std::min<size_t>(firsts.size(), 2));
  sweep_shard shard = this_sweep_shard();
  size_t n = 0;  // the repair runs' points, counted over every first
  for (const point& p : firsts) {
    run_mode killed;
    killed.fault = p;
    killed.how = "signal=KILL";
    std::map<std::string, int> calls;
    {
      temp_dir t, io;
      run_mode traced;
      traced.trace_to = io / "trace";
      play(t, f, killed, traced);
      calls = count_calls(read_file(io / "trace").value_or(""));
    }
    for (const point& r : sample_points(faultable(calls, how), rng, 3, 9)) {
      if (!shard.mine(n++)) continue;
      temp_dir t;
      run_mode m;
      m.fault = r;
      m.how = how;
      std::string fault = std::string(f.name) + ", killed at " + p.name + " #" +
                          std::to_string(p.k) + ", then the repair run " + how + " at " +
                          r.name + " #" + std::to_string(r.k) + seed_note();
      check_flow(t, f, play(t, f, killed, m), fault);
      if (testing::Test::HasFailure()) return;
    }
  }
  expect_failures_landed(how);
}

const std::string sysops_hello = "The sysop's own hello\r\n";

void setup_keep(const temp_dir& t) {
  setup_receive(t);
  write_file(t / "rcv/HELLO.TXT", sysops_hello);
}

void check_keep(const temp_dir& t, bool, const std::string& fault) {
  std::map<std::string, std::string> rcv = received_files();
  rcv["HELLO.001"] = rcv["HELLO.TXT"];
  rcv["HELLO.TXT"] = sysops_hello;
  check_node(t, old_outbound(), fault, rcv, {"LOCAL.NET", "P0.NET"});
}

void check_dupes(const temp_dir& t, bool, const std::string& fault) {
  // A BRIMLET.DUP that could not be written is given up, the job done all
  // the same; whether there is one is not checked here.
  std::vector<std::string> data = {"LOCAL.NET", "P0.NET"};
  if (exists(t / "data/BRIMLET.DUP")) data.insert(data.begin(), "BRIMLET.DUP");
  check_node(t, old_outbound(), fault, received_files(), data);
}

// A file packet whose text runs past the end of EXTERNAL.NET.
std::string damaged_tail() {
  std::string whole = packet_bytes({file_packet(2, 3, sent_time, "CUT.TXT", std::string(5000, 'c'))});
  return whole.substr(0, 140);
}

void setup_damaged(const temp_dir& t) {
  setup_receive(t);
  write_file(t / "data/EXTERNAL.NET", packet_bytes(inbound()) + damaged_tail());
}

// The same, left there by the network software a while ago: no writer is
// at work on it, and a run sets the damage aside without waiting for one.
void setup_damaged_long_ago(const temp_dir& t) {
  setup_damaged(t);
  backdate(t / "data/EXTERNAL.NET", 3600);
}

void check_damaged(const temp_dir& t, bool, const std::string& fault) {
  check_node(t, old_outbound(), fault, received_files(), {"EXTERNAL.B01", "LOCAL.NET", "P0.NET"});
  EXPECT_TRUE(read_file(t / "data/EXTERNAL.B01") == damaged_tail())
      << fault << ": EXTERNAL.B01 is not the damaged rest";
}

// A packet of another writer's, longer than what P0.NET held before the send.
packet network_packet() { return file_packet(5, 9, sent_time, "FAR.TXT", std::string(2000, 'n')); }

// The network software takes what P0.NET holds (into "carried", beside the
// node), and a new P0.NET appears holding another writer's packet. It gets
// the old file's inode number, as ext4 often gives a file just made; writing
// it in place makes that certain.
void network_takes_p0(const temp_dir& t) {
  std::optional<std::string> p0 = read_file(t / "data/P0.NET");
  if (!p0) return;
  write_file(t / "carried", read_file(t / "carried").value_or("") + *p0);
  write_file(t / "data/P0.NET", packet_bytes({network_packet()}));
}

void check_send_carried(const temp_dir& t, bool said, const std::string& fault) {
  std::string carried = read_file(t / "carried").value_or("");
  std::string p0 = read_file(t / "data/P0.NET").value_or("");
  std::string mine = packet_bytes({network_packet()});
  ASSERT_TRUE(p0.compare(0, mine.size(), mine) == 0)
      << fault << ": the other writer's packet in the new P0.NET was changed\n" << describe(p0);
  std::vector<packet> got = parse_packets(carried + p0.substr(mine.size()));
  std::vector<packet> old = old_outbound();
  for (const packet& o : old)
    EXPECT_EQ(std::count(got.begin(), got.end(), o), 1) << fault << ": " << strf_packet(o);
  packet news = file_packet(2, 1, 0, "NEWS.TXT", "News of the day\r\n");
  auto is_news = [&](packet p) {
    p.h.sendtime = 0;
    return p == news;
  };
  long sent = std::count_if(got.begin(), got.end(), is_news);
  // The network software took a packet no run had said was sent: the sysop
  // sends it again, and it may go out twice. Anything else goes out once.
  std::vector<packet> taken = parse_packets(carried);
  bool took_unsaid = !said && std::any_of(taken.begin(), taken.end(), is_news);
  EXPECT_TRUE(sent == 1 || (sent == 2 && took_unsaid))
      << fault << ": the sent file went out " << sent << " times\n" << describe(carried + p0);
  EXPECT_EQ(got.size(), old.size() + size_t(sent)) << fault << "\n" << describe(carried + p0);
  EXPECT_EQ(data_files(t), (std::vector<std::string>{"P0.NET"})) << fault;
}

void check_send_once(const temp_dir& t, bool said, const std::string& fault) {
  std::string all = read_file(t / "carried").value_or("") + read_file(t / "data/P0.NET").value_or("");
  std::vector<packet> got = parse_packets(all);
  // A run came between: a packet the send had appended whole it kept and
  // noted, whether or not the send said so, so the network software took it
  // and the rerun found the note; one cut short it cut off. Either way the
  // file goes out once, with no second copy allowed.
  long sent = std::count_if(got.begin(), got.end(),
                            [](const packet& p) { return p.text.compare(0, 8, "NEWS.TXT") == 0; });
  EXPECT_EQ(sent, 1) << fault << ": the sent file went out " << sent << " times\n" << describe(all);
  check_send_carried(t, said, fault);
}

const flow keep_flow = {"receive /F --keep, a file already there", {"/F", "--keep"},
                        setup_keep, {}, nullptr, false, check_keep};
const flow dupes_flow = {"receive /F --dupes", {"/F", "--dupes"},
                         setup_receive, {}, nullptr, false, check_dupes};
// Damaged inbound just written, as a writer may still be at work on it: the
// run waits for one first.
const flow damaged_flow = {"receive /F, damaged inbound", {"/F"},
                           setup_damaged, {}, nullptr, true, check_damaged};
const flow damaged_long_ago_flow = {"receive /F, damaged inbound left an hour ago", {"/F"},
                                    setup_damaged_long_ago, {}, nullptr, true, check_damaged};
const flow send_taken_flow = {"send, then the network software takes P0.NET",
                              {"NEWS.TXT", "/N2"}, setup_send, {}, network_takes_p0, false,
                              check_send_carried};
const flow send_between_flow = {
    "send, a receive run, the network software takes P0.NET, then the rerun",
    {"NEWS.TXT", "/N2"}, setup_send, std::vector<std::string>{}, network_takes_p0, false,
    check_send_once};

// A received file in place once, and no copy of it beside it: the rerun's
// options (another --keep, --dupes) meet no file the undone pass left.
void check_once(const temp_dir& t, bool, const std::string& fault) {
  check_packets_and_files(t, old_outbound(), fault);
}

// The faulty run with some options, its rerun (the sysop's, or the next
// from cron) with others.
const std::vector<flow>& option_pairs() {
  using args = std::vector<std::string>;
  static const std::vector<flow> pairs = {
      {"receive, rerun with --keep", {}, setup_receive, {}, nullptr, false, check_once,
       args{"--keep"}},
      {"receive --keep, rerun without", {"--keep"}, setup_receive, {}, nullptr, false, check_once,
       args{}},
      {"receive, rerun with --dupes", {}, setup_receive, {}, nullptr, false, check_dupes,
       args{"--dupes"}},
      {"receive /F, rerun without", {"/F"}, setup_receive, {}, nullptr, false, check_once, args{}},
      {"receive --keep --dupes, rerun without", {"--keep", "--dupes"}, setup_receive, {}, nullptr,
       false, check_dupes, args{}},
      {"receive, a dry run, rerun with --keep", {}, setup_receive, args{"--dry-run"}, nullptr,
       false, check_once, args{"--keep"}},
  };
  return pairs;
}

// The board's rules in force (rules_fixture.h): the inbound above and the
// fixture's packets after it, with the sysop's files it clashes with.
const rules_fixture& board_rules() {
  static const rules_fixture f = board_rules_fixture(2, sent_time);
  return f;
}

void setup_rules(const temp_dir& t) {
  setup_receive(t);
  std::vector<packet> in = inbound();
  for (const packet& p : board_rules().inbound) in.push_back(p);
  write_file(t / "data/EXTERNAL.NET", packet_bytes(in));
  put_rules_fixture(t.path, board_rules());
}

// What a clean pass makes of each file packet for node 2, inbound()'s then
// the fixture's, in the order they come.
std::vector<board_file> rules_files() {
  std::vector<board_file> all = {
      {1, "HELLO.TXT", "Hello, node 2!\r\n", "rcv", "HELLO.TXT", "received"},
      {5, "LIST.TXT", "via a list", "rcv", "LIST.TXT", "received"},
      {4, "BIG.BIN", std::string(1200000, 'b'), "rcv", "BIG.BIN", "received"},
      {4, "BRIMLET.TMP", "refused: the report's name", "", "",
       "refused: unusable file name (held for the sysop)"},
      {6, "EMPTY.DAT", "", "rcv", "EMPTY.DAT", "received"},
  };
  for (const board_file& b : board_rules().files) all.push_back(b);
  return all;
}

// Every landed file once, in the receive directory or where the route puts
// it, with its line in that directory's list once; every held file and its
// text once (the report's name, refused as unusable, among them), no file
// from a refused sender in the receive directory; every packet once in
// P0.NET, then a receipt to each of @5 and @6, once; each landed file's hook
// run to its end once (again only after a run cut short); whatever the
// rerun's options (the rules decide every clash).
void check_rules(const temp_dir& t, bool, const std::string& fault) {
  const std::vector<board_file> files = rules_files();
  std::map<std::string, std::string> rcv = received_files();
  for (const auto& [name, bytes] : board_rules().rcv_after) rcv[name] = bytes;
  rcv[list_name] = listing(files, "rcv", sent_time);
  std::vector<std::string> data = {"LOCAL.NET", "P0.NET"};
  if (exists(t / "data/BRIMLET.DUP")) data.insert(data.begin(), "BRIMLET.DUP");
  std::vector<packet> after = rules_passed_on(board_rules());
  for (const packet& p : receipts(files, 2)) after.push_back(p);
  check_node(t, old_outbound(), fault, rcv, data, after, timeless);
  std::map<std::string, held_file> held = board_rules().held_after;
  held["BRIMLET.TMP"] = {"refused: the report's name",
                         "Refused file packet from system @4: unusable file name\r\n"
                         "Name as sent: BRIMLET.TMP\r\n"};
  EXPECT_EQ(held_differences(t.path, held), "") << fault;
  std::map<std::string, std::string> area = board_rules().area_after;
  area[list_name] = listing(files, "area", sent_time);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : area) {
    names.push_back(name);
    EXPECT_TRUE(read_file(t / ("area/" + name)) == bytes) << fault << ": area/" << name << " differs";
  }
  EXPECT_EQ(list_dir(t / "area"), names) << fault;
  std::size_t cut = std::stoul(read_file(t / "runs-cut").value_or("1"));
  std::size_t least = exists(t / "hooks-may-fail") ? 0 : 1;
  EXPECT_EQ(hook_differences(read_file(t / hook_calls).value_or(""), hook_keys(files), least, 1 + cut), "")
      << fault;
}

const flow rules_flow = {"receive /F under the board's rules", {"/F"}, setup_rules, {}, nullptr,
                         false, check_rules, std::vector<std::string>{"--keep"}};

// Under the rules, the faulty run with some options and its rerun with others.
const std::vector<flow>& rules_option_pairs() {
  using args = std::vector<std::string>;
  static const std::vector<flow> pairs = {
      {"rules, receive --keep, rerun without", {"--keep"}, setup_rules, {}, nullptr, false,
       check_rules, args{}},
      {"rules, receive, a dry run, rerun with --keep --dupes", {}, setup_rules, args{"--dry-run"},
       nullptr, false, check_rules, args{"--keep", "--dupes"}},
      {"rules, receive --dupes /F, rerun with --summary", {"--dupes", "/F"}, setup_rules, {},
       nullptr, false, check_rules, args{"--summary"}},
  };
  return pairs;
}

const flow receive_run = {"receive /F", {"/F"}, setup_receive, {}, nullptr, false, check_receive};
// No P0.NET is queued: EXTERNAL.NET itself becomes P0.NET.
const flow receive_onto_nothing = {"receive /F, no P0.NET", {"/F"}, setup_receive_onto_nothing,
                                   {}, nullptr, false, check_receive_onto_nothing};
const flow send_run = {"send", {"NEWS.TXT", "/N2"}, setup_send, {}, nullptr, false, check_send};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizers' own calls would be swept too"
#else
#define SKIP_UNDER_SANITIZERS()
#endif

TEST(Crash, ReceiveKilledAtEveryCall) {
  SKIP_UNDER_SANITIZERS();
  every_call_sweep(receive_run, "signal=KILL");
}

TEST(Crash, ReceiveWithEveryCallFailing) {
  SKIP_UNDER_SANITIZERS();
  every_call_sweep(receive_run, "error=EIO");
}

TEST(Crash, ReceiveOntoNoP0KilledAtEveryCall) {
  SKIP_UNDER_SANITIZERS();
  every_call_sweep(receive_onto_nothing, "signal=KILL");
}

TEST(Crash, ReceiveOntoNoP0WithEveryCallFailing) {
  SKIP_UNDER_SANITIZERS();
  every_call_sweep(receive_onto_nothing, "error=EIO");
}

TEST(Crash, SendKilledAtEveryCall) {
  SKIP_UNDER_SANITIZERS();
  every_call_sweep(send_run, "signal=KILL");
}

TEST(Crash, SendWithEveryCallFailing) {
  SKIP_UNDER_SANITIZERS();
  every_call_sweep(send_run, "error=EIO");
}

TEST(Crash, RerunWithOtherOptionsAfterAKillAtSampledCalls) {
  SKIP_UNDER_SANITIZERS();
  for (const flow& f : option_pairs()) {
    sampled_sweep(f, "signal=KILL", true);
    if (testing::Test::HasFailure() || testing::Test::IsSkipped()) return;
  }
}

TEST(Crash, RerunWithOtherOptionsAfterAFailedCallAtSampledCalls) {
  SKIP_UNDER_SANITIZERS();
  for (const flow& f : option_pairs()) {
    sampled_sweep(f, "error=EIO", true);
    if (testing::Test::HasFailure() || testing::Test::IsSkipped()) return;
  }
}

TEST(Crash, KeepKilledAtSampledCalls) {
  SKIP_UNDER_SANITIZERS();
  sampled_sweep(keep_flow, "signal=KILL");
}

TEST(Crash, KeepWithSampledCallsFailing) {
  SKIP_UNDER_SANITIZERS();
  sampled_sweep(keep_flow, "error=EIO");
}

TEST(Crash, DupesKilledAtSampledCalls) {
  SKIP_UNDER_SANITIZERS();
  sampled_sweep(dupes_flow, "signal=KILL");
}

TEST(Crash, DupesWithSampledCallsFailing) {
  SKIP_UNDER_SANITIZERS();
  sampled_sweep(dupes_flow, "error=EIO");
}

TEST(Crash, DamagedInboundKilledAtSampledCalls) {
  SKIP_UNDER_SANITIZERS();
  sampled_sweep(damaged_long_ago_flow, "signal=KILL");
}

TEST(Crash, DamagedInboundWithSampledCallsFailing) {
  SKIP_UNDER_SANITIZERS();
  sampled_sweep(damaged_flow, "error=EIO");
}

TEST(Crash, SendThenNetworkTakesP0KilledAtSampledCalls) {
  SKIP_UNDER_SANITIZERS();
  sampled_sweep(send_taken_flow, "signal=KILL");
}

TEST(Crash, SendThenNetworkTakesP0WithSampledCallsFailing) {
  SKIP_UNDER_SANITIZERS();
  sampled_sweep(send_taken_flow, "error=EIO");
}

TEST(Crash, SendWithARunBeforeItsRerunKilledAtSampledCalls) {
  SKIP_UNDER_SANITIZERS();
  sampled_sweep(send_between_flow, "signal=KILL");
}

// The repair run itself killed, or failing, at a sample of its calls.
TEST(Crash, RepairOfReceiveKilledAtSampledCalls) {
  SKIP_UNDER_SANITIZERS();
  repair_sweep(receive_run, "signal=KILL");
}

TEST(Crash, RepairOfReceiveWithSampledCallsFailing) {
  SKIP_UNDER_SANITIZERS();
  repair_sweep(receive_run, "error=EIO");
}

TEST(Crash, RepairOfKeepKilledAtSampledCalls) {
  SKIP_UNDER_SANITIZERS();
  repair_sweep(keep_flow, "signal=KILL");
}

TEST(Crash, RepairOfDamagedInboundKilledAtSampledCalls) {
  SKIP_UNDER_SANITIZERS();
  repair_sweep(damaged_long_ago_flow, "signal=KILL");
}

TEST(Crash, RepairOfSendKilledAtSampledCalls) {
  SKIP_UNDER_SANITIZERS();
  repair_sweep(send_taken_flow, "signal=KILL");
}

TEST(Crash, RepairOfSendWithSampledCallsFailing) {
  SKIP_UNDER_SANITIZERS();
  repair_sweep(send_taken_flow, "error=EIO");
}

// The board's rules in force: every keyword's effect once after a kill or a
// failed call at a sample of the run's calls, and after a repair run that
// is itself killed.
TEST(Crash, RulesReceiveKilledAtSampledCalls) {
  SKIP_UNDER_SANITIZERS();
  sampled_sweep(rules_flow, "signal=KILL");
}

TEST(Crash, RulesReceiveWithSampledCallsFailing) {
  SKIP_UNDER_SANITIZERS();
  sampled_sweep(rules_flow, "error=EIO");
}

TEST(Crash, RulesRerunWithOtherOptionsAfterAKillAtSampledCalls) {
  SKIP_UNDER_SANITIZERS();
  for (const flow& f : rules_option_pairs()) {
    sampled_sweep(f, "signal=KILL", true);
    if (testing::Test::HasFailure() || testing::Test::IsSkipped()) return;
  }
}

TEST(Crash, RepairOfRulesReceiveKilledAtSampledCalls) {
  SKIP_UNDER_SANITIZERS();
  repair_sweep(rules_flow, "signal=KILL");
}

TEST(Crash, RepairOfRulesReceiveWithSampledCallsFailing) {
  SKIP_UNDER_SANITIZERS();
  repair_sweep(rules_flow, "error=EIO");
}
