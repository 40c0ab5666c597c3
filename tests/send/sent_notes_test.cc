// Sends and their reruns under a clock set far back, far ahead and wrong in
// between, run inside the test's process with its clock set: a note of a
// send whose run died as it said so is aged by when it was written, and a
// clock a packet cannot carry is told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>

#include "base/clock.h"
#include "front/front.h"
#include "harness.h"
#include "platform/disk.h"

namespace {

constexpr std::int64_t day = 24 * 3600;
constexpr std::int64_t now_right = 1798761598;       // 2026-12-31 23:59:58 UTC
constexpr std::int64_t in_1970 = 5;                   // a board with no clock, before it is set
constexpr std::int64_t past_2106 = (std::int64_t(1) << 32) + 100;  // 2106-02-07 06:29:56 UTC
const std::string news = "News of the day\r\n";

struct ran {
  int status = -1;
  std::string out, err;
};

struct SentNotes : testing::Test {
  temp_dir t;
  std::string was;
  void SetUp() override {
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    was = here;
    make_dir(t / "data");
    make_dir(t / "rcv");
    write_file(t / "BRIMLET.CFG", "Node @1\r\nData @data\\\r\nReceive @rcv\\\r\n");
    write_file(t / "NEWS.TXT", news);
    ASSERT_EQ(::chdir(t.path.c_str()), 0);
  }
  void TearDown() override {
    disk::clear_faults();
    set_clock_for_tests(std::nullopt);
    (void)::chdir(was.c_str());
  }
  // A whole run in this process, its clock reading `clock`.
  ran run_at(std::int64_t clock, const std::vector<std::string>& args) {
    set_clock_for_tests(clock);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ran r;
    r.status = run(args);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
  }
  // A send whose message finds no console (a full one): it appended its
  // packet whole and could not say so, so its record stays, as when a kill
  // came as it said so.
  void send_unsaid_at(std::int64_t clock) {
    set_clock_for_tests(clock);
    std::fflush(stdout);
    int saved = ::dup(1), full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ::dup2(full, 1);
    ::close(full);
    testing::internal::CaptureStderr();  // a wrong clock's warning
    run({"NEWS.TXT", "/N2"});
    (void)testing::internal::GetCapturedStderr();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::clearerr(stdout);
    ASSERT_TRUE(exists(t / "data/BRIMLET.JNL")) << "the send's record stays";
  }
  size_t news_packets() {
    size_t n = 0;
    for (const packet& p : parse_packets(read_file(t / "data/P0.NET").value_or("")))
      n += p == file_packet(2, 1, p.h.sendtime, "NEWS.TXT", news);
    return n;
  }
};

// BRIMLET.SNT as an older run wrote it: no time on its lines.
std::string without_times(const std::string& notes) {
  std::istringstream in(notes);
  std::string out;
  for (std::string line; std::getline(in, line);) out += line.substr(0, line.rfind(' ')) + "\n";
  return out;
}

}  // namespace

TEST_F(SentNotes, ANoteIsAgedByWhenItWasWrittenWhateverTheClockSaid) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full to stand for a console that is gone";
  struct {
    const char* name;
    std::int64_t send_at;
    std::optional<std::int64_t> noted_at;  // a receive between repairs and notes it
    std::int64_t rerun_at;
    bool older_note = false;  // the note as an older run wrote it, with no time
    size_t want = 1;          // NEWS.TXT packets after the rerun
  } cases[] = {
      {"a clock at 1970 at the send, right at the rerun", in_1970, {}, now_right},
      {"a clock past 2106 at the send and at the rerun", past_2106, {}, past_2106 + 100},
      {"sent five days before its rerun", now_right - 5 * day, {}, now_right},
      {"noted, the rerun just short of a day on", now_right, now_right, now_right + day - 1},
      {"noted, the rerun two days on: the note went", now_right, now_right, now_right + 2 * day,
       false, 2},
      {"noted, the clock set back three days for the rerun", now_right, now_right,
       now_right - 3 * day},
      {"noted under a clock at 1970, the rerun two days into the right time", in_1970, in_1970,
       now_right},
      {"noted under a clock past 2106, the rerun with the clock set right", past_2106, past_2106,
       now_right},
      {"noted right, the rerun under a clock at 1970", now_right, now_right, in_1970},
      {"an older run's note without a time, the rerun two days on", now_right, now_right,
       now_right + 2 * day, true},
  };
  for (const auto& c : cases) {
    std::remove((t / "data/P0.NET").c_str());
    std::remove((t / "data/BRIMLET.SNT").c_str());
    send_unsaid_at(c.send_at);
    if (testing::Test::HasFatalFailure()) return;
    if (c.noted_at) {
      ran between = run_at(*c.noted_at, {});
      ASSERT_EQ(between.status, 0) << c.name << between.out;
      ASSERT_TRUE(exists(t / "data/BRIMLET.SNT")) << c.name << ": the repair notes the send";
      if (c.older_note)
        write_file(t / "data/BRIMLET.SNT", without_times(*read_file(t / "data/BRIMLET.SNT")));
    }
    ran rerun = run_at(c.rerun_at, {"NEWS.TXT", "/N2"});
    EXPECT_EQ(rerun.status, 0) << c.name << rerun.out;
    EXPECT_NE(rerun.out.find("File NEWS.TXT sent to node @2"), std::string::npos) << c.name;
    EXPECT_EQ(news_packets(), c.want) << c.name;
    EXPECT_FALSE(exists(t / "data/BRIMLET.JNL")) << c.name;
  }
}

TEST_F(SentNotes, AClockAPacketCannotCarryIsAWarningAndASendSaysWhatItStamps) {
  struct {
    const char* name;
    std::int64_t clock;
    bool send;
    std::string warning;  // on standard error, and in the log after "KIND "
    std::uint32_t stamped = 0;
  } cases[] = {
      {"a send at 1970", in_1970, true,
       "the clock reads 1970-01-01 00:00:05 UTC, before 1980; this send stamps its packet "
       "1970-01-01 00:00:05 UTC",
       5},
      {"a send past 2106", past_2106, true,
       "the clock reads 2106-02-07 06:29:56 UTC, past what a packet's 32-bit time holds; this "
       "send stamps its packet 1970-01-01 00:01:40 UTC",
       100},
      {"a receive at 1970", in_1970, false, "the clock reads 1970-01-01 00:00:05 UTC, before 1980"},
      {"a receive past 2106", past_2106, false,
       "the clock reads 2106-02-07 06:29:56 UTC, past what a packet's 32-bit time holds"},
      {"a send with the clock right", now_right, true, "", std::uint32_t(now_right)},
      {"a send in the first second of 1980", 315532800, true, "", 315532800},
      {"a send in the last second 32 bits hold", 4294967295, true, "", 4294967295u},
  };
  for (const auto& c : cases) {
    std::remove((t / "data/P0.NET").c_str());
    std::remove((t / "LOG").c_str());
    std::vector<std::string> args = {"--log", t / "LOG"};
    if (c.send) args.insert(args.end(), {"NEWS.TXT", "/N2"});
    ran r = run_at(c.clock, args);
    EXPECT_EQ(r.status, 0) << c.name << r.out;
    EXPECT_EQ(r.err, c.warning.empty() ? "" : "brimlet: warning: " + c.warning + "\n") << c.name;
    std::string said = c.send ? "\r\n\r\nFile NEWS.TXT sent to node @2, size=17 bytes"
                              : "\r\nEXTERNAL.NET not found.";
    std::string log = read_file(t / "LOG").value_or("");
    if (c.warning.empty()) {
      EXPECT_EQ(log.find("warning"), std::string::npos) << c.name << log;
    } else {
      EXPECT_NE(log.find((c.send ? " send warning " : " receive warning ") + c.warning + log_line_end),
                std::string::npos)
          << c.name << log;
    }
    if (c.send) {
      EXPECT_EQ(r.out, banner + said + closing) << c.name << ": standard output is the system's";
      std::vector<packet> got = parse_packets(read_file(t / "data/P0.NET").value_or(""));
      ASSERT_EQ(got.size(), 1u) << c.name;
      EXPECT_EQ(got[0].h.sendtime, c.stamped) << c.name;
    }
  }
}


TEST_F(SentNotes, ASendThatFailedAndCouldNotPutBackIsTakenBackByTheNextRunAsItSaid) {
  packet queued = file_packet(8, 1, 1, "OLD.TXT", "already queued");
  write_file(t / "data/P0.NET", packet_bytes({queued}));
  // The flush of P0.NET fails after the append, and so does the put-back's
  // cut: the send says it failed and leaves the put-back to the next run.
  disk::fail_call(disk::fault_site::sync, 2);
  disk::fail_call(disk::fault_site::truncate);
  ran failed = run_at(now_right, {"NEWS.TXT", "/N2"});
  disk::clear_faults();
  EXPECT_EQ(failed.status, 1) << failed.out;
  ASSERT_NE(failed.out.find("Error, unable to put back data\\P0.NET; the next run will"),
            std::string::npos)
      << failed.out;
  ASSERT_EQ(news_packets(), 1u) << "the packet is still there";
  ran next = run_at(now_right, {});
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_NE(next.out.find("Took back from "), std::string::npos) << next.out;
  EXPECT_EQ(read_file(t / "data/P0.NET"), packet_bytes({queued}));
  EXPECT_FALSE(exists(t / "data/BRIMLET.SNT")) << "a send said failed is not noted as sent";
  ran rerun = run_at(now_right, {"NEWS.TXT", "/N2"});
  EXPECT_EQ(rerun.status, 0) << rerun.out;
  EXPECT_EQ(news_packets(), 1u) << "the rerun sends it once";
}
