// Crash tests: a send and a receive run are killed, or have one system call
// fail with EIO, at every system call they make, one call at a time; then one
// clean run follows. Afterwards every packet must stand in P0.NET exactly once,
// every received file must be whole, LOCAL.NET must hold whole packets only,
// and nothing may be left behind.
//
// The calls are listed from one traced run; strace then kills the run on
// entry to the k-th call of each name, or makes it fail.
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"
#include "packet/packets.h"

namespace {

// 2026-12-31 23:59:58 UTC
constexpr std::uint32_t sent_time = 1798761598;

struct scenario {
  const char* name;
  std::vector<std::string> args;
  void (*setup)(const temp_dir& t);
  // Checks the node after the faulty run (whose output is given) and one
  // clean run; `faulty` names the fault for messages.
  void (*check)(const temp_dir& t, const run_result& faulty, const std::string& fault);
};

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

void check_packets_and_files(const temp_dir& t, std::vector<packet> want, const std::string& fault) {
  for (const packet& p : passed_on()) want.push_back(p);
  std::string p0 = read_file(t / "data/P0.NET").value_or("");
  EXPECT_EQ(describe(p0), describe(packet_bytes(want))) << fault;
  EXPECT_TRUE(p0 == packet_bytes(want)) << fault << ": P0.NET differs in its bytes";
  EXPECT_FALSE(exists(t / "data/EXTERNAL.NET")) << fault;
  EXPECT_EQ(list_dir(t / "rcv"),
            (std::vector<std::string>{"BIG.BIN", "EMPTY.DAT", "HELLO.TXT", "LIST.TXT"}))
      << fault;
  EXPECT_EQ(read_file(t / "rcv/HELLO.TXT"), "Hello, node 2!\r\n") << fault;
  EXPECT_EQ(read_file(t / "rcv/LIST.TXT"), "via a list") << fault;
  EXPECT_TRUE(read_file(t / "rcv/BIG.BIN") == std::string(1200000, 'b')) << fault;
  EXPECT_EQ(read_file(t / "rcv/EMPTY.DAT"), "") << fault;
  // The old mail, then whole feedback mails only (an error report and the
  // report of the run that did the job, or none when the kill came between).
  std::vector<packet> local = parse_packets(read_file(t / "data/LOCAL.NET").value_or(""));
  ASSERT_FALSE(local.empty()) << fault;
  EXPECT_EQ(local[0], old_mail()) << fault;
  for (size_t i = 1; i < local.size(); ++i) {
    EXPECT_EQ(local[i].h.maintype, MAIN_TYPE_MAIL) << fault;
    EXPECT_EQ(local[i].h.fromuser, 0xFFFF) << fault;
  }
  EXPECT_EQ(data_files(t), (std::vector<std::string>{"LOCAL.NET", "P0.NET"})) << fault;
}

void check_receive(const temp_dir& t, const run_result&, const std::string& fault) {
  check_packets_and_files(t, old_outbound(), fault);
}

void check_receive_onto_nothing(const temp_dir& t, const run_result&, const std::string& fault) {
  check_packets_and_files(t, {}, fault);
}

void setup_send(const temp_dir& t) {
  make_dir(t / "data");
  write_file(t / "BRIMLET.CFG", "Node @1\r\nData @data\\\r\nReceive @rcv\\\r\n");
  write_file(t / "data/P0.NET", packet_bytes(old_outbound()));
  write_file(t / "NEWS.TXT", "News of the day\r\n");
}

void check_send(const temp_dir& t, const run_result&, const std::string& fault) {
  std::vector<packet> got = parse_packets(read_file(t / "data/P0.NET").value_or(""));
  std::vector<packet> old = old_outbound();
  ASSERT_EQ(got.size(), old.size() + 1) << fault << ": the sent packet exactly once";
  for (size_t i = 0; i < old.size(); ++i) EXPECT_EQ(got[i], old[i]) << fault;
  packet want = file_packet(2, 1, got.back().h.sendtime, "NEWS.TXT", "News of the day\r\n");
  EXPECT_EQ(got.back(), want) << fault;
  EXPECT_EQ(data_files(t), (std::vector<std::string>{"P0.NET"})) << fault;
}

// How many calls of each name one run of the scenario makes.
std::map<std::string, int> calls_of(const std::string& strace, const scenario& sc) {
  temp_dir t;
  sc.setup(t);
  temp_dir io;
  std::vector<std::string> args = {"-f", "-qq", "-o", io / "trace", brimlet_exe()};
  args.insert(args.end(), sc.args.begin(), sc.args.end());
  run_result r = run_program(strace, t.path, args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, int> calls;
  std::istringstream trace(read_file(io / "trace").value_or(""));
  static const std::regex call(R"(^\d+\s+([a-z_0-9]+)\()");
  std::smatch m;
  for (std::string line; std::getline(trace, line);)
    if (std::regex_search(line, m, call)) ++calls[m[1]];
  return calls;
}

void sweep(const scenario& sc, const std::string& how) {
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  std::map<std::string, int> calls = calls_of(strace, sc);
  ASSERT_GT(calls.size(), 5u);
  int faults = 0;
  for (const auto& [name, count] : calls) {
    for (int k = 1; k <= count; ++k) {
      temp_dir t;
      sc.setup(t);
      std::string fault = std::string(sc.name) + ", " + how + " at " + name + " #" +
                          std::to_string(k);
      std::vector<std::string> args = {
          "-f", "-qq", "-o", "/dev/null", "-e",
          "inject=" + name + ":" + how + ":when=" + std::to_string(k), brimlet_exe()};
      args.insert(args.end(), sc.args.begin(), sc.args.end());
      run_result faulty = run_program(strace, t.path, args);
      // The sysop runs it again, unless the run said the file was sent.
      bool said_sent = faulty.out.find("sent to node") != std::string::npos;
      run_result clean =
          run_brimlet(t.path, said_sent ? std::vector<std::string>{} : sc.args);
      EXPECT_EQ(clean.status, 0) << fault << "\nfaulty run:" << faulty.out << "\nclean run:"
                                 << clean.out;
      sc.check(t, faulty, fault);
      ++faults;
      if (testing::Test::HasFailure()) return;  // one broken call is enough to read
    }
  }
  EXPECT_GT(faults, 20);
}

const scenario receive_run = {"receive /F", {"/F"}, setup_receive, check_receive};
// No P0.NET is queued: EXTERNAL.NET itself becomes P0.NET.
const scenario receive_onto_nothing = {"receive /F, no P0.NET", {"/F"},
                                       setup_receive_onto_nothing, check_receive_onto_nothing};
const scenario send_run = {"send", {"NEWS.TXT", "/N2"}, setup_send, check_send};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizers' own calls would be swept too"
#else
#define SKIP_UNDER_SANITIZERS()
#endif

TEST(Crash, ReceiveKilledAtEveryCall) {
  SKIP_UNDER_SANITIZERS();
  sweep(receive_run, "signal=KILL");
}

TEST(Crash, ReceiveWithEveryCallFailing) {
  SKIP_UNDER_SANITIZERS();
  sweep(receive_run, "error=EIO");
}

TEST(Crash, ReceiveOntoNoP0KilledAtEveryCall) {
  SKIP_UNDER_SANITIZERS();
  sweep(receive_onto_nothing, "signal=KILL");
}

TEST(Crash, ReceiveOntoNoP0WithEveryCallFailing) {
  SKIP_UNDER_SANITIZERS();
  sweep(receive_onto_nothing, "error=EIO");
}

TEST(Crash, SendKilledAtEveryCall) {
  SKIP_UNDER_SANITIZERS();
  sweep(send_run, "signal=KILL");
}

TEST(Crash, SendWithEveryCallFailing) {
  SKIP_UNDER_SANITIZERS();
  sweep(send_run, "error=EIO");
}
