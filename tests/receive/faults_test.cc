// Failures caused from inside, through the seam's own fault sites, so they
// can be had on every host: a rename that fails after the file is written, a
// put-back whose truncate fails, a read that fails in the middle of a packet.
#include "packet/run_record.h"
#include "platform/process.h"
#include "receive/in_process.h"
#include "receive/receive_packets.h"

namespace {

struct InProcess : InProcessRun {
  std::string p0_before = packet_bytes({file_packet(8, 2, 1, "OLD.TXT", "already queued")});
  void inbound(const std::vector<packet>& packets) {
    write_file(t / "data/EXTERNAL.NET", packet_bytes(packets));
  }
  void SetUp() override {
    InProcessRun::SetUp();
    write_file(t / "data/P0.NET", p0_before);
  }
};

}  // namespace

TEST_F(InProcess, ARenameThatFailsAfterTheWrite) {
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a file");
  inbound({a});
  // The first two renames claim EXTERNAL.NET and put the record in place.
  disk::fail_call(disk::fault_site::rename, 3);
  auto [status, out] = run();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, extracting("A.TXT       ", 1) + "successful.Error, unable to create file " +
                     s.rcvdir + "A.TXT");
  expect_board_as_it_was(t.path, p0_before, packet_bytes({a}));
  EXPECT_TRUE(list_dir(t / "rcv").empty()) << "no file, no temporary file";
}

TEST_F(InProcess, APutBackWhoseTruncateFailsIsRepairedByTheNextRun) {
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a file");
  packet b = file_packet(3, 1, new_years_eve, "B.TXT", "for node 3");
  inbound({a, b});
  // P0.NET cannot be synced (the record's sync, A.TXT's and that of the
  // record's line naming it come first), so the pass is put back; the
  // put-back's truncate fails too.
  disk::fail_call(disk::fault_site::sync, 4);
  disk::fail_call(disk::fault_site::truncate);
  auto [status, out] = run();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("Error occured while writing to " + s.datadir + "P0.NET"), std::string::npos);
  EXPECT_NE(out.find("Error, unable to put back " + s.datadir + "P0.NET; the next run will"),
            std::string::npos)
      << out;
  EXPECT_TRUE(exists(t / "data/BRIMLET.JNL")) << "the record stays for the next run";
  EXPECT_EQ(file("data/P0.NET"), p0_before + packet_bytes({done(a), b}));

  repair_outcome r = repair(record_path(s.datadir), board_of(s.datadir, s.rcvdir));
  EXPECT_EQ(r.state, repair_outcome::repaired);
  EXPECT_EQ(file("data/P0.NET"), p0_before);
  EXPECT_EQ(file("data/BRIMLET.INB"), packet_bytes({a, b})) << "claimed, for the next pass";
  auto [again, out2] = run();
  EXPECT_EQ(again, 0) << out2;
  EXPECT_EQ(file("data/P0.NET"), p0_before + packet_bytes({done(a), b})) << "once";
  EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
  EXPECT_FALSE(exists(t / "data/BRIMLET.INB"));
}

TEST_F(InProcess, ADeleteThatFailsAfterTheCommitIsFinishedByTheNextRun) {
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a file");
  inbound({a});
  // The two removes before it clear names nothing has yet: the record's
  // temporary file and the report's.
  disk::fail_call(disk::fault_site::remove, 3);
  auto [status, out] = run();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("Error, unable to delete " + s.datadir + "EXTERNAL.NET"), std::string::npos);
  EXPECT_EQ(file("data/P0.NET"), p0_before + packet_bytes({done(a)})) << "the pass stands";
  EXPECT_TRUE(exists(t / "data/BRIMLET.JNL"));

  repair_outcome r = repair(record_path(s.datadir), board_of(s.datadir, s.rcvdir));
  EXPECT_EQ(r.state, repair_outcome::clean);
  EXPECT_EQ(list_dir(t / "data"), (std::vector<std::string>{"P0.NET"}));
  EXPECT_EQ(file("data/P0.NET"), p0_before + packet_bytes({done(a)}));
  EXPECT_EQ(file("rcv/A.TXT"), "a file");
}

TEST_F(InProcess, AReadThatFailsMidBody) {
  // Larger than the run's 1 MiB buffer: the second read is inside the packet.
  packet big = file_packet(2, 1, new_years_eve, "BIG.BIN", std::string(1500000, 'b'));
  inbound({big});
  disk::fail_call(disk::fault_site::read, 2);
  auto [status, out] = run();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, extracting("BIG.BIN     ", 1) + "\r\n\r\nError occurred while reading " +
                     s.datadir + "EXTERNAL.NET");
  expect_board_as_it_was(t.path, p0_before, packet_bytes({big}));
  EXPECT_TRUE(list_dir(t / "rcv").empty());
}

TEST_F(InProcess, AReadThatFailsAtTheFirstHeader) {
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a file");
  inbound({a});
  disk::fail_call(disk::fault_site::read);
  auto [status, out] = run();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "\r\n\r\nError occurred while reading " + s.datadir + "EXTERNAL.NET");
  expect_board_as_it_was(t.path, p0_before, packet_bytes({a}));
  EXPECT_TRUE(list_dir(t / "rcv").empty());
}

// A file that cannot take its name after all (found only at its rename) is
// refused: its packet goes on unmarked, the others are taken, and the run
// ends well, saying so on the screen and in the report.
TEST_F(InProcess, ARenameTheTargetRefusesPassesThePacketOnUnmarked) {
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a file");
  packet b = file_packet(2, 1, new_years_eve, "B.TXT", "b file");
  packet c = file_packet(2, 3, new_years_eve, "BAD<.TXT", "refused at once");
  for (bool hand_over : {false, true}) {
    if (hand_over) std::remove((t / "data/P0.NET").c_str());
    std::remove((t / "data/LOCAL.NET").c_str());
    std::remove((t / "rcv/B.TXT").c_str());
    inbound({a, c, b});
    s.globalfeedback = true;
    // The first rename puts the run record in place.
    disk::fail_call(disk::fault_site::rename_refused, 2);
    auto [status, out] = run();
    std::string label = hand_over ? "onto no P0.NET" : "onto P0.NET";
    EXPECT_EQ(status, 0) << label;
    EXPECT_EQ(out, extracting("A.TXT       ", 1) + "successful." +
                       "\r\n*** Refused file packet from system @3: unusable file name" +
                       extracting("B.TXT       ", 1) + "successful." +
                       "\r\n*** Refused file packet from system @1: " + s.rcvdir +
                       "A.TXT could not take its name" + "\r\n\r\nSending feedback...")
        << label;
    EXPECT_EQ(file("data/P0.NET"), (hand_over ? "" : p0_before) + packet_bytes({a, c, done(b)}))
        << label;
    EXPECT_FALSE(exists(t / "data/EXTERNAL.NET")) << label;
    EXPECT_EQ(list_dir(t / "rcv"), std::vector<std::string>{"B.TXT"}) << label;
    std::vector<packet> mail = parse_packets(file("data/LOCAL.NET"));
    ASSERT_EQ(mail.size(), 1u) << label;
    std::string report = mail[0].text;
    // In the order of the packets, and "received" only of the file in place.
    std::size_t refused_a = report.find("Refused file packet from system @1: " + s.rcvdir +
                                        "A.TXT could not take its name\r\n");
    std::size_t refused_c = report.find("Refused file packet from system @3: unusable file name");
    std::size_t received_b = report.find(s.rcvdir + "B.TXT");
    EXPECT_NE(refused_a, std::string::npos) << report;
    EXPECT_LT(refused_a, refused_c) << report;
    EXPECT_LT(refused_c, received_b) << report;
    EXPECT_EQ(report.find("A.TXT\x03" "0 received"), std::string::npos) << report;
    EXPECT_FALSE(exists(t / "data/BRIMLET.JNL")) << label;
  }
}

// The packet of a file refused at its rename is unmarked where it stands:
// still waiting to be written, or already in P0.NET because packets large
// enough to go out at once came after it.
TEST_F(InProcess, ARefusedFilesPacketIsUnmarkedWhereverItStands) {
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a file");
  packet big = file_packet(3, 1, new_years_eve, "BIG.BIN", std::string(1500000, 'g'));
  packet small = file_packet(3, 1, new_years_eve, "S.TXT", "small");
  struct {
    const char* name;
    std::vector<packet> after;  // what comes after A.TXT's packet
  } cases[] = {
      {"waiting to be written", {small}},
      {"written before its rename", {big, small}},
  };
  for (const auto& c : cases) {
    std::remove((t / "rcv/A.TXT").c_str());
    write_file(t / "data/P0.NET", p0_before);
    std::vector<packet> in = {a};
    in.insert(in.end(), c.after.begin(), c.after.end());
    inbound(in);
    disk::fail_call(disk::fault_site::rename_refused, 2);  // the record's comes first
    auto [status, out] = run();
    EXPECT_EQ(status, 0) << c.name << out;
    EXPECT_TRUE(file("data/P0.NET") == p0_before + packet_bytes(in)) << c.name;
    EXPECT_TRUE(list_dir(t / "rcv").empty()) << c.name;
    EXPECT_FALSE(exists(t / "data/BRIMLET.JNL")) << c.name;
  }
}

// A file that replaces one is put in place before the screen says so: a
// refusal then takes the place of "successful.".
TEST_F(InProcess, AReplacementTheTargetRefusesIsNeverCalledSuccessful) {
  write_file(t / "rcv/A.TXT", "the one there");
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a file");
  packet b = file_packet(2, 1, new_years_eve, "B.TXT", "b file");
  inbound({a, b});
  disk::fail_call(disk::fault_site::rename_refused, 2);  // the record's comes first
  auto [status, out] = run();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, extracting("A.TXT       ", 1) + "\r\n*** Refused file packet from system @1: " +
                     s.rcvdir + "A.TXT could not take its name" + extracting("B.TXT       ", 1) +
                     "successful.");
  EXPECT_EQ(file("rcv/A.TXT"), "the one there");
  EXPECT_EQ(file("rcv/B.TXT"), "b file");
  EXPECT_EQ(file("data/P0.NET"), p0_before + packet_bytes({a, done(b)}));
  EXPECT_EQ(list_dir(t / "rcv"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

// The calls that had no fault site of their own: a seek, a file's length, a
// directory's sync and its listing, failed where a run meets them first.
// Each stops the run with its own message and leaves everything to be had
// again by the next run.
TEST_F(InProcess, ASeekThatFailsWhileMarkingAHandedOverPacket) {
  std::remove((t / "data/P0.NET").c_str());  // EXTERNAL.NET is handed over
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a file");
  inbound({a});
  disk::fail_call(disk::fault_site::seek);
  auto [status, out] = run();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, extracting("A.TXT       ", 1) + "\r\n\r\nError occured while writing to " +
                     s.datadir + "P0.NET");
  EXPECT_EQ(file("data/EXTERNAL.NET"), packet_bytes({a})) << "its name back, unmarked";
  EXPECT_EQ(list_dir(t / "data"), std::vector<std::string>{"EXTERNAL.NET"});
  EXPECT_TRUE(list_dir(t / "rcv").empty());
}

// Whichever seek fails, the run blames its own call, never another
// program's append, and the next run leaves what one clean run leaves.
TEST_F(InProcess, EverySeekThatFailsIsTheRunsOwnAndTheNextRunMendsIt) {
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a file");
  packet b = file_packet(3, 1, new_years_eve, "B.TXT", "for node 3");
  int failed_runs = 0;
  for (int nth = 1; nth < 100; ++nth) {
    for (const char* dir : {"data", "rcv"})
      for (const std::string& name : list_dir(t / dir)) std::remove((t / dir + "/" + name).c_str());
    write_file(t / "data/P0.NET", p0_before);
    inbound({a, b});
    disk::fail_call(disk::fault_site::seek, nth);
    auto [status, out] = run();
    disk::clear_faults();
    if (status == 0) break;  // past the run's last seek
    ++failed_runs;
    EXPECT_EQ(out.find("appended to by another program"), std::string::npos) << nth << out;
    repair_outcome r = repair(record_path(s.datadir), board_of(s.datadir, s.rcvdir));
    EXPECT_NE(r.state, repair_outcome::failed) << nth << r.message;
    EXPECT_NE(r.state, repair_outcome::needs_sysop) << nth << r.message;
    auto [again, out2] = run();
    EXPECT_EQ(again, 0) << nth << out2;
    EXPECT_EQ(file("data/P0.NET"), p0_before + packet_bytes({done(a), b})) << nth << " once";
    EXPECT_EQ(file("rcv/A.TXT"), "a file") << nth;
    EXPECT_EQ(list_dir(t / "data"), std::vector<std::string>{"P0.NET"}) << nth;
  }
  EXPECT_GT(failed_runs, 1);
}

TEST_F(InProcess, ALengthThatCannotBeHadLeavesEverything) {
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a file");
  inbound({a});
  disk::fail_call(disk::fault_site::length);
  auto [status, out] = run();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "\r\n\r\nError, unable to open " + s.datadir + "EXTERNAL.NET");
  expect_board_as_it_was(t.path, p0_before, packet_bytes({a}));
  EXPECT_EQ(list_dir(t / "data"), (std::vector<std::string>{"EXTERNAL.NET", "P0.NET"}));
  EXPECT_TRUE(list_dir(t / "rcv").empty());
}

TEST_F(InProcess, AReceiveDirectoryThatCannotBeSyncedPutsThePassBack) {
#ifdef _WIN32
  GTEST_SKIP() << "names are journaled with their renames here: a directory has nothing to flush";
#endif
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a file");
  inbound({a});
  disk::fail_call(disk::fault_site::sync_dir, 2);  // the data directory's, for the record, first
  auto [status, out] = run();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, extracting("A.TXT       ", 1) + "successful.\r\n\r\nError occured while writing to " +
                     s.rcvdir);
  expect_board_as_it_was(t.path, p0_before, packet_bytes({a}));
  // The file stays where it was put; the next run takes it again, once.
  auto [again, out2] = run();
  EXPECT_EQ(again, 0) << out2;
  EXPECT_EQ(file("rcv/A.TXT"), "a file");
  EXPECT_EQ(file("data/P0.NET"), p0_before + packet_bytes({done(a)}));
  EXPECT_EQ(list_dir(t / "rcv"), std::vector<std::string>{"A.TXT"});
}

// A repair that cannot read the receive directory cannot know its leftovers
// are gone: the record stays, and the next repair finishes.
TEST_F(InProcess, ARepairThatCannotListTheReceiveDirectoryKeepsTheRecord) {
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a file");
  inbound({a});
  // P0.NET's sync fails, and so does its put-back: the record stays.
  disk::fail_call(disk::fault_site::sync, 3);
  disk::fail_call(disk::fault_site::truncate);
  auto [status, out] = run();
  ASSERT_EQ(status, 1);
  ASSERT_TRUE(exists(t / "data/BRIMLET.JNL")) << out;
  std::string leftover = t / ("rcv/.brimlet-" + std::to_string(host::process_id()) + "-1.tmp");
  write_file(leftover, "half a file");

  board_files board = board_of(s.datadir, s.rcvdir);
  disk::fail_call(disk::fault_site::list);
  repair_outcome r = repair(record_path(s.datadir), board);
  EXPECT_EQ(r.state, repair_outcome::failed);
  EXPECT_EQ(r.message, "\r\n\r\nError, unable to finish the interrupted run recorded in " +
                           disk::absolute(disk::host_path(record_path(s.datadir))));
  EXPECT_TRUE(exists(t / "data/BRIMLET.JNL"));
  EXPECT_TRUE(exists(leftover));

  r = repair(record_path(s.datadir), board);
  EXPECT_EQ(r.state, repair_outcome::clean) << r.message;
  EXPECT_FALSE(exists(leftover));
  EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
  EXPECT_EQ(file("data/P0.NET"), p0_before);
  EXPECT_EQ(file("data/BRIMLET.INB"), packet_bytes({a})) << "claimed, for the next pass";
}

// Every entry of the host's table can be failed by its name.
TEST(HostCalls, EveryEntryCanBeFailedByName) {
  std::vector<std::string> names = disk::host_calls();
  EXPECT_GE(names.size(), 20u);
  for (const std::string& name : names) EXPECT_TRUE(disk::fail_host_call(name, 1000)) << name;
  EXPECT_FALSE(disk::fail_host_call("no-such-call"));
  disk::clear_faults();
}

TEST(HostCalls, AFaultByNameFailsThatCallOnceWithTheHostsError) {
  temp_dir t;
  write_file(t / "f", "12345");
  disk::file f = disk::open(disk::host_path_t(t / "f"), disk::open_for::board);
  ASSERT_TRUE(f.is_open());
  std::string seek_call = disk::keeps_drive_letters() ? "SetFilePointerEx" : "lseek";
  ASSERT_TRUE(disk::fail_host_call(seek_call, 2));
  EXPECT_TRUE(disk::seek(f, 1));
  disk::result failed = disk::seek(f, 2);
  EXPECT_FALSE(failed);
  ASSERT_TRUE(failed.why());
  EXPECT_EQ(failed.why()->path, disk::absolute(disk::host_path_t(t / "f")).str());
  EXPECT_FALSE(failed.why()->reason.empty());
  EXPECT_TRUE(disk::seek(f, 3)) << "once";
  std::uint8_t rest[8];
  EXPECT_EQ(disk::read(f, rest), 2);
}

// The reason on standard error is the failing call's own, about its file.
TEST_F(InProcess, TheReasonShownIsTheFailingCallsOwn) {
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "a file");
  inbound({a});
  disk::fail_call(disk::fault_site::rename, 3);  // the file's, after the claim and the record
  testing::internal::CaptureStderr();
  auto [status, out] = run();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  std::string lead = "brimlet: " + disk::absolute(disk::host_path(s.rcvdir + "A.TXT")) + ": ";
  ASSERT_EQ(err.compare(0, lead.size(), lead), 0) << err;
  EXPECT_GT(err.size(), lead.size() + 1) << "with the host's words";
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}
