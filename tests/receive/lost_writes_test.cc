// A pass that could not be put back leaves its record and P0.NET with what
// it appended. A power cut may then leave that part of P0.NET lost to zeros
// (the size on the disk, not the data), whole or in blocks, and another
// program may have appended after it. The repair cuts what is the pass's own
// and makes the pass again; it changes nothing when another's bytes follow.
#include <algorithm>
#include <cstdio>

#include "packet/run_record.h"
#include "receive/in_process.h"
#include "receive/receive_packets.h"

namespace {

const std::string p0_before = packet_bytes({file_packet(8, 2, 1, "OLD.TXT", "already queued")});
// Larger than a block of the disk, so that a block of it can be lost alone.
const packet mine = file_packet(2, 1, new_years_eve, "A.TXT", std::string(9000, 'a'));
const packet theirs = file_packet(3, 1, new_years_eve, "B.TXT", "for node 3");
// What the pass appends.
const std::string pass = packet_bytes({done(mine), theirs});
const std::size_t first_packet = packet_bytes({done(mine)}).size();
// A packet another program appended.
const std::string another = packet_bytes({file_packet(5, 9, new_years_eve, "FAR.TXT", "far away")});

std::string zeros(std::size_t n) { return std::string(n, '\0'); }

std::string with_zeros(std::string s, std::size_t from, std::size_t to) {
  std::fill(s.begin() + std::ptrdiff_t(from), s.begin() + std::ptrdiff_t(to), '\0');
  return s;
}

struct tail_case {
  const char* name;
  std::string tail;  // what follows p0_before in P0.NET at the repair
  bool ours;         // false: the sysop is asked, and nothing changes
};

const std::vector<tail_case>& tail_cases() {
  static const std::vector<tail_case> cases = {
      {"its packets whole", pass, true},
      {"a prefix, cut inside a header", pass.substr(0, first_packet + 5), true},
      {"a prefix, cut inside a text", pass.substr(0, first_packet - 100), true},
      {"zeros", zeros(pass.size()), true},
      {"a prefix lost to zeros", zeros(first_packet + 30), true},
      {"a whole packet, then zeros", pass.substr(0, first_packet) + zeros(pass.size() - first_packet), true},
      {"a block of a packet, then zeros", pass.substr(0, 4096) + zeros(pass.size() - 4096), true},
      {"zeros where a block is missing", with_zeros(pass, 4096, 8192), true},
      {"a header of zeros, the rest there", with_zeros(pass, first_packet, first_packet + 24), true},
      {"zeros, then its second packet", with_zeros(pass, 0, first_packet), true},
      {"its packets, then another's", pass + another, false},
      {"a prefix, then another's", pass.substr(0, first_packet) + another, false},
      {"zeros, then another's", zeros(pass.size()) + another, false},
      {"zeros in its place, then another's", zeros(first_packet) + another, false},
      {"a block missing, then another's", with_zeros(pass, 4096, 8192) + another, false},
      {"its packets, then zeros, then another's", pass + zeros(100) + another, false},
  };
  return cases;
}

struct LostWrites : InProcessRun {
  void SetUp() override {
    InProcessRun::SetUp();
    write_file(t / "data/P0.NET", p0_before);
  }
};

}  // namespace

TEST_F(LostWrites, TheRepairCutsThePassesOwnBytesAndNothingOfAnothers) {
  for (const tail_case& c : tail_cases()) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : list_dir(t / "data")) std::remove((t / ("data/" + name)).c_str());
    for (const std::string& name : list_dir(t / "rcv")) std::remove((t / ("rcv/" + name)).c_str());
    write_file(t / "data/P0.NET", p0_before);
    write_file(t / "data/EXTERNAL.NET", packet_bytes({mine, theirs}));
    // P0.NET cannot be synced (the record's sync, A.TXT's and that of the
    // record's line naming it come first), and cannot be put back.
    disk::fail_call(disk::fault_site::sync, 4);
    disk::fail_call(disk::fault_site::truncate);
    auto [status, out] = run();
    disk::clear_faults();
    ASSERT_EQ(status, 1) << out;
    ASSERT_EQ(file("data/P0.NET"), p0_before + pass);
    ASSERT_TRUE(exists(t / "data/BRIMLET.JNL"));

    write_file(t / "data/P0.NET", p0_before + c.tail);  // in place: the inode stays
    board_files board = board_of(s.datadir, s.rcvdir);
    repair_outcome look = repair(record_path(s.datadir), board, true);
    EXPECT_EQ(look.state == repair_outcome::needs_sysop, !c.ours) << look.message;
    repair_outcome r = repair(record_path(s.datadir), board);
    if (!c.ours) {
      EXPECT_EQ(r.state, repair_outcome::needs_sysop);
      EXPECT_NE(r.message.find("no longer ends with its packets. Nothing was changed"), std::string::npos)
          << r.message;
      EXPECT_EQ(file("data/P0.NET"), p0_before + c.tail) << "nothing of another's is cut";
      EXPECT_TRUE(exists(t / "data/BRIMLET.JNL"));
      continue;
    }
    EXPECT_EQ(r.state, repair_outcome::repaired) << r.message;
    EXPECT_EQ(file("data/P0.NET"), p0_before);
    EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
    EXPECT_TRUE(list_dir(t / "rcv").empty()) << "the file the pass placed goes with it";
    auto [again, out2] = run();
    EXPECT_EQ(again, 0) << out2;
    EXPECT_EQ(file("data/P0.NET"), p0_before + pass) << "each packet once";
    EXPECT_EQ(file("rcv/A.TXT"), std::string(9000, 'a'));
    EXPECT_EQ(list_dir(t / "data"), (std::vector<std::string>{"P0.NET"}));
  }
}

// A pass keeps the names of the files it placed in its record on the disk
// only; a record saved again (a hand-over that gives way to a copy) keeps
// them, and the run's own undo finds them there.
TEST_F(LostWrites, ARecordSavedAgainKeepsThePlacedFilesItNames) {
  std::string record = record_path(s.datadir);
  run_record r;
  r.pass = pass_step{};
  r.pass->hand_over = true;
  ASSERT_TRUE(save_record(record, r));
  write_file(t / "rcv/A.TXT", "for us");
  disk::host_path_t placed = disk::absolute(disk::host_path(s.rcvdir + "A.TXT"));
  ASSERT_TRUE(add_placed(record, r, {placed}, false));
  EXPECT_TRUE(r.placed.empty()) << "held on the disk only";
  r.pass->hand_over = false;
  ASSERT_TRUE(save_record(record, r));
  EXPECT_NE(file("data/BRIMLET.JNL").find("\nplaced " + placed.str() + "\n"), std::string::npos)
      << file("data/BRIMLET.JNL");
  ASSERT_TRUE(drop_placed_of(record, r, board_of(s.datadir, s.rcvdir)));
  EXPECT_FALSE(exists(t / "rcv/A.TXT"));
}
