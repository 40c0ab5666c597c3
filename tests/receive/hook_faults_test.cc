// The exec rule where a fault from inside reaches the run: a file that
// cannot take its name after all never runs its program, and a journal
// that cannot be written stops the pass before any file takes its name.
#include "base/rules.h"
#include "receive/in_process.h"
#include "receive/receive_packets.h"

namespace {

struct HookFaults : InProcessRun {
  void SetUp() override {
    InProcessRun::SetUp();
    // A host path as the Windows build spells the build's own paths.
    auto on_host = [](std::string p) {
#ifdef _WIN32
      if (!p.empty() && p[0] == '/') p = "Z:" + p;
#endif
      return p;
    };
    std::string probe = on_host(without_blanks(HOOK_PROBE_EXE)), calls = on_host(t / "calls");
    s.rules.in_force = true;
    s.rules.name = "BRIMLET.RUL";
    parse_rules("exec " + probe + " " + calls + " ok %n %r\n", s.rules);
    ASSERT_TRUE(s.rules.problems.empty());
  }
  void inbound(const std::vector<packet>& packets) {
    write_file(t / "data/EXTERNAL.NET", packet_bytes(packets));
  }
};

// A.TXT replaces one there that refuses to be replaced: the old file stays,
// and only B.TXT, which landed, runs the program.
TEST_F(HookFaults, AFileRefusedAtItsRenameRunsNothing) {
  write_file(t / "rcv/A.TXT", "the one there");
  inbound({file_packet(2, 1, new_years_eve, "A.TXT", "a file"),
           file_packet(2, 1, new_years_eve, "B.TXT", "b file")});
  // The record's rename comes first, then the journal's.
  disk::fail_call(disk::fault_site::rename_refused, 3);
  auto [status, out] = run();
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("A.TXT could not take its name"), std::string::npos) << out;
  EXPECT_EQ(file("rcv/A.TXT"), "the one there");
  EXPECT_EQ(file("calls"), "B.TXT|0\n");
  EXPECT_FALSE(exists(t / "data/BRIMLET.HOK"));
}

// The journal cannot be written: the run stops before any file takes its
// name, and nothing runs; the run after it lands each file and runs each
// program once.
TEST_F(HookFaults, AJournalThatCannotBeWrittenStopsThePassBeforeAnyFileLands) {
  std::vector<packet> in = {file_packet(2, 1, new_years_eve, "A.TXT", "a file"),
                            file_packet(2, 1, new_years_eve, "B.TXT", "b file")};
  inbound(in);
  disk::fail_call(disk::fault_site::rename, 3);  // the claim, the record, then the journal
  auto [status, out] = run();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("Error, unable to write " + s.datadir + "BRIMLET.HOK"), std::string::npos)
      << out;
  EXPECT_TRUE(list_dir(t / "rcv").empty());
  EXPECT_FALSE(exists(t / "calls"));
  EXPECT_FALSE(exists(t / "data/BRIMLET.HOK"));
  disk::clear_faults();
  auto [again, said] = run();
  EXPECT_EQ(again, 0) << said;
  EXPECT_EQ(file("calls"), "A.TXT|0\nB.TXT|0\n");
  EXPECT_EQ(file("rcv/A.TXT"), "a file");
}

}  // namespace
