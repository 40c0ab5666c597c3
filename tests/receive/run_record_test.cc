// The run record over a board's life: a run killed at a real call, then what
// the network software and other runs do in between, then the next run.
// Afterwards every packet stands once, every file once, and nothing waits
// for the sysop. Kills and read errors come from strace, so these are POSIX
// only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "receive/receive_fixture.h"

namespace {

std::uint64_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_ino) : 0;
}

// The record with word `index` of its line starting `first` set to `value`:
// what a file system that hands a freed inode number to a new file makes of
// it.
std::string with_word(const std::string& record, const std::string& first, size_t index,
                      const std::string& value) {
  std::istringstream in(record);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (!w.empty() && w[0] == first && w.size() > index) {
      w[index] = value;
      line.clear();
      for (size_t i = 0; i < w.size(); ++i) line += (i ? " " : "") + w[i];
    }
    out += line + "\n";
  }
  return out;
}

struct RunRecord : ReceiveRun {
  std::string strace;
  std::vector<packet> old = {file_packet(8, 2, 1, "OLD.TXT", std::string(300, 'o'))};
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "for us");
  packet b = file_packet(3, 1, new_years_eve, "B.TXT", "for node 3");

  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: strace, inode numbers, a writer that keeps a file open as "
                    "it is renamed";
#endif
    ReceiveRun::SetUp();
    strace = find_program("strace");
    write_file(t / "data/P0.NET", packet_bytes(old));
    write_file(t / "NEWS.TXT", "News of the day\r\n");
  }
  // A run killed on entry to the `when`-th call `call` on one of `paths`.
  run_result killed(const std::vector<std::string>& args, const std::string& call,
                    const std::vector<std::string>& paths, int when = 1) {
    std::vector<std::string> sargs = {"-f", "-qq", "-o", "/dev/null"};
    // As a path argument strace matches the name as given; through a
    // descriptor, the absolute one.
    for (const std::string& p : paths)
      for (const std::string& as : {p, t / p}) {
        sargs.push_back("-P");
        sargs.push_back(as);
      }
    sargs.push_back("-e");
    sargs.push_back("inject=" + call + ":signal=KILL:when=" + std::to_string(when));
    sargs.push_back(brimlet_exe());
    sargs.insert(sargs.end(), args.begin(), args.end());
    run_result r = run_program(strace, t.path, sargs);
    EXPECT_EQ(r.status, -1) << call << " was never made: " << r.out;
    return r;
  }
  std::vector<packet> sent_in(const std::string& name) {
    std::vector<packet> out;
    for (packet p : packets_in(name))
      if (p.text.rfind(name_field("NEWS.TXT"), 0) == 0) out.push_back(p);
    return out;
  }
};

#define NEEDS_STRACE()                                          \
  do {                                                          \
    if (strace.empty()) GTEST_SKIP() << "strace is not installed"; \
  } while (0)

}  // namespace

TEST_F(RunRecord, AFinishedPassIsNeverTakenForTheNewInboundThatGotItsInode) {
  NEEDS_STRACE();
  inbound({a, b});
  // Killed as it deletes what it read: the pass is done, the record stays.
  killed({}, "unlink", {"data/EXTERNAL.NET", "data/BRIMLET.INB"});
  ASSERT_TRUE(exists(t / "data/BRIMLET.JNL"));
  // The network software brings new packets; the new EXTERNAL.NET takes the
  // freed inode number.
  packet c = file_packet(2, 4, new_years_eve, "C.TXT", "the next day");
  inbound({c});
  write_file(t / "data/BRIMLET.JNL",
             with_word(file("data/BRIMLET.JNL"), "pass", 8,
                       std::to_string(inode_of(t / "data/EXTERNAL.NET"))));
  run_result r = receive();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(packets_in("data/P0.NET"),
            (std::vector<packet>{old[0], done(a), b, done(c)}));
  EXPECT_EQ(list_dir(t / "data"), (std::vector<std::string>{"BRIMLET.LCK", "P0.NET"}));
  EXPECT_EQ(file("rcv/A.TXT"), "for us");
  EXPECT_EQ(file("rcv/C.TXT"), "the next day");
}

TEST_F(RunRecord, AFileThatTookTheInodeOfOneARunAppendedToIsNeverCut) {
  NEEDS_STRACE();
  struct {
    const char* name;
    std::vector<std::string> args;
    const char* file;  // the packet file appended to
  } cases[] = {
      {"a send", {"NEWS.TXT", "/N3"}, "data/P0.NET"},
      {"the feedback mail", {"/F"}, "data/LOCAL.NET"},
  };
  for (const auto& c : cases) {
    for (const char* name : {"data", "rcv"}) std::filesystem::remove_all(t / name);
    SetUp();
    if (c.args[0] == "/F") inbound({a});
    // Killed as it syncs its append: the packet went in whole.
    killed(c.args, "fdatasync", {c.file});
    ASSERT_TRUE(exists(t / "data/BRIMLET.JNL")) << c.name;
    // The network software takes the file; a new one, longer than the old
    // was, gets its inode number (written in place, it surely does).
    std::uint64_t inode = inode_of(t / c.file);
    std::string fresh = packet_bytes({file_packet(9, 4, 7, "THEIRS.TXT", std::string(500, 't'))});
    write_file(t / c.file, fresh);
    ASSERT_EQ(inode_of(t / c.file), inode);
    run_result r = receive();
    EXPECT_EQ(r.status, 0) << c.name << r.out;
    EXPECT_EQ(file(c.file), fresh) << c.name << ": the new file is left whole";
    EXPECT_FALSE(exists(t / "data/BRIMLET.JNL")) << c.name;
  }
}

TEST_F(RunRecord, ASendKilledAfterItsAppendKeepsItsPacketSoItsRerunAppendsNothing) {
  NEEDS_STRACE();
  inbound({a, b});
  // Killed as its record is about to say the message comes: the packet is
  // appended, nothing said it was sent. The append was the commit point.
  killed({"NEWS.TXT", "/N3"}, "write", {"data/BRIMLET.JNL"});
  run_result between = receive();  // a receive comes before the sysop reruns the send
  EXPECT_EQ(between.status, 0) << between.out;
  EXPECT_EQ(between.out.find("Took back"), std::string::npos) << between.out;
  run_result rerun = receive({"NEWS.TXT", "/N3"});
  EXPECT_EQ(rerun.status, 0) << rerun.out;
  EXPECT_NE(rerun.out.find("File NEWS.TXT sent to node @3"), std::string::npos) << rerun.out;
  EXPECT_EQ(sent_in("data/P0.NET").size(), 1u) << "sent once";
  std::vector<packet> got = packets_in("data/P0.NET");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], old[0]);
  EXPECT_EQ(std::vector<packet>(got.begin() + 2, got.end()), (std::vector<packet>{done(a), b}));
  EXPECT_EQ(list_dir(t / "data"), (std::vector<std::string>{"BRIMLET.LCK", "P0.NET"}))
      << "the note is used up";
}

TEST_F(RunRecord, ARerunAfterAKillLeavesWhatOneCleanRunLeaves) {
  NEEDS_STRACE();
  std::string cut = packet_bytes({file_packet(2, 5, new_years_eve, "CUT.TXT", "cut short")});
  cut.pop_back();
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string damage;  // after the whole packets
    int status;          // of the clean run
    std::vector<std::string> rcv, data;
  } cases[] = {
      // A.TXT is there already: --keep keeps the new one beside it, once.
      {"--keep", {"--keep"}, "", 0, {"A.001", "A.TXT", "N.TXT"}, {"BRIMLET.LCK", "P0.NET"}},
      {"a damaged inbound", {}, cut, 1, {"A.TXT", "N.TXT"}, {"BRIMLET.LCK", "EXTERNAL.B01", "P0.NET"}},
      {"--dupes", {"--dupes"}, "", 0, {"A.TXT", "N.TXT"}, {"BRIMLET.DUP", "BRIMLET.LCK", "P0.NET"}},
  };
  packet n = file_packet(2, 1, new_years_eve, "N.TXT", "new here");
  for (const auto& c : cases) {
    for (const char* name : {"data", "rcv"}) std::filesystem::remove_all(t / name);
    SetUp();
    write_file(t / "rcv/A.TXT", "there before");
    write_file(t / "data/EXTERNAL.NET", packet_bytes({a, n, b}) + c.damage);
    // Killed as it commits: everything it places is in place.
    killed(c.args, "fdatasync", {"data/P0.NET"});
    run_result r = receive(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << r.out;
    EXPECT_EQ(list_dir(t / "rcv"), c.rcv) << c.name;
    EXPECT_EQ(list_dir(t / "data"), c.data) << c.name;
    EXPECT_EQ(packets_in("data/P0.NET"), (std::vector<packet>{old[0], done(a), done(n), b}))
        << c.name;
    if (!c.damage.empty()) {
      EXPECT_EQ(file("data/EXTERNAL.B01"), c.damage) << c.name;
    }
    EXPECT_EQ(file("rcv/N.TXT"), "new here") << c.name;
  }
}

TEST_F(RunRecord, ARecordThatCannotBeReadStopsTheRunAndChangesNothing) {
  NEEDS_STRACE();
  inbound({a, b});
  killed({}, "fdatasync", {"data/P0.NET"});
  ASSERT_TRUE(exists(t / "data/BRIMLET.JNL"));
  std::string before = snapshot(t.path, {"data/", "rcv/"});
  run_result r = run_program(strace, t.path,
                             {"-f", "-qq", "-o", "/dev/null", "-P", t / "data/BRIMLET.JNL", "-e",
                              "inject=read:error=EIO", brimlet_exe()});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("unable to read " + t / "data/BRIMLET.JNL"), std::string::npos) << r.out;
  EXPECT_EQ(snapshot(t.path, {"data/", "rcv/"}), before);
  // Once it can be read, the next run repairs and passes each packet once.
  EXPECT_EQ(receive().status, 0);
  EXPECT_EQ(packets_in("data/P0.NET"), (std::vector<packet>{old[0], done(a), b}));
}

TEST_F(RunRecord, ARecordNamingAnythingButTheBoardsFilesTouchesNothing) {
  temp_dir elsewhere;
  std::string victim = elsewhere / "P0.NET";
  write_file(victim, packet_bytes(old) + "0123456789");
  write_file(elsewhere / "BRIMLET.TMP", "someone's file");
  write_file(elsewhere / ".brimlet-1-0.tmp", "someone's file");
  struct {
    const char* name;
    std::string record;
    std::string named;
  } cases[] = {
      {"a report elsewhere",
       "report " + elsewhere / "BRIMLET.TMP\n", elsewhere / "BRIMLET.TMP"},
      {"leftovers elsewhere", "leftovers " + elsewhere.path + "/ .brimlet-1-\n",
       elsewhere.path + "/.brimlet-1-"},
      {"an append elsewhere",
       "send " + victim + " 1 0 " + std::to_string(inode_of(victim)) + " 300 10 00000000 -\n",
       victim},
  };
  for (const auto& c : cases) {
    std::string record = "BRIMLET RECORD 2\n" + c.record + "end\n";
    write_file(t / "data/BRIMLET.JNL", record);
    std::string before = snapshot(elsewhere.path, {});
    run_result r = receive();
    EXPECT_EQ(r.status, 1) << c.name << r.out;
    EXPECT_NE(r.out.find("names " + c.named + ", which is not one of this board's files"),
              std::string::npos)
        << c.name << r.out;
    EXPECT_EQ(snapshot(elsewhere.path, {}), before) << c.name;
    EXPECT_EQ(file("data/BRIMLET.JNL"), record) << c.name;
  }
}

TEST_F(RunRecord, EXTERNALNETAndP0NETAsOneFileIsRefused) {
  inbound({a, b});
  std::remove((t / "data/P0.NET").c_str());
  std::filesystem::create_hard_link(t / "data/EXTERNAL.NET", t / "data/P0.NET");
  write_file(t / "data/BRIMLET.LCK", "");
  std::string before = snapshot(t.path, {"data/", "rcv/"});
  run_result r = receive();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(r.out.find("\r\n\r\nError")),
            "\r\n\r\nError, data\\EXTERNAL.NET and data\\P0.NET are the same file; nothing was "
            "changed");
  EXPECT_EQ(snapshot(t.path, {"data/", "rcv/"}), before);
}

TEST_F(RunRecord, WhatTheNetworkSoftwareAppendsDuringAPassIsNeverDeletedWithIt) {
  NEEDS_STRACE();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the leak check cannot run in a program strace follows";
#endif
  inbound({a, b});
  // The pass is held up as it syncs P0.NET, after its last read of
  // EXTERNAL.NET; meanwhile the network software appends a packet.
  started run = start_program(strace, t.path,
                              {"-f", "-qq", "-o", "/dev/null", "-P", t / "data/P0.NET", "-e",
                               "inject=fdatasync:delay_enter=400000:when=1", brimlet_exe()});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  packet late = file_packet(2, 6, new_years_eve, "LATE.TXT", "came during the pass");
  int fd = ::open((t / "data/EXTERNAL.NET").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  std::string bytes = packet_bytes({late});
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::close(fd);
  run_result first = wait_program(run);
  EXPECT_EQ(first.status, 0) << first.out;
  run_result next = receive();
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(packets_in("data/P0.NET"), (std::vector<packet>{old[0], done(a), b, done(late)}));
  EXPECT_EQ(file("rcv/LATE.TXT"), "came during the pass");
}

TEST_F(RunRecord, APacketStillBeingWrittenIsWaitedForNotSetAside) {
  packet c = file_packet(2, 6, new_years_eve, "C.TXT", std::string(5000, 'c'));
  std::string whole = packet_bytes({a, c});
  std::string first_part = whole.substr(0, whole.size() - 3000);
  write_file(t / "data/EXTERNAL.NET", first_part);
  // The writer had EXTERNAL.NET open before the run began, and finishes the
  // packet while the run works.
  int fd = ::open((t / "data/EXTERNAL.NET").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  started run = start_program(brimlet_exe(), t.path, {});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string rest = whole.substr(first_part.size());
  ASSERT_EQ(::write(fd, rest.data(), rest.size()), ssize_t(rest.size()));
  ::close(fd);
  run_result r = wait_program(run);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(packets_in("data/P0.NET"), (std::vector<packet>{old[0], done(a), done(c)}));
  EXPECT_EQ(list_dir(t / "data"), (std::vector<std::string>{"BRIMLET.LCK", "P0.NET"}));
}

// The wait for a writer is for a file that may still be written to: one
// that has stood still since well before the run is damaged as it stands,
// and the run says and leaves the same as after the wait. The pauses are
// counted, not timed.
TEST_F(RunRecord, ADamagedTailThatStoodStillSinceWellBeforeTheRunIsNotWaitedFor) {
  NEEDS_STRACE();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the leak check cannot run in a program strace follows";
#endif
  packet c = file_packet(2, 6, new_years_eve, "C.TXT", std::string(5000, 'c'));
  std::string whole = packet_bytes({a, c});
  std::string damaged = whole.substr(0, whole.size() - 3000);
  struct {
    const char* name;
    int changed_ago;  // seconds before the run
    bool waits;
  } cases[] = {
      {"changed an hour before the run", 3600, false},
      {"changed a minute before the run", 60, false},
      {"changed just now", 0, true},
      {"changed a second before the run", 1, true},
      {"its time ahead of the clock", -3600, true},
  };
  std::optional<std::string> first_out, first_files;
  for (const auto& c : cases) {
    for (const char* name : {"data", "rcv"}) std::filesystem::remove_all(t / name);
    SetUp();
    write_file(t / "data/EXTERNAL.NET", damaged);
    if (c.changed_ago != 0) backdate(t / "data/EXTERNAL.NET", c.changed_ago);
    temp_dir io;
    run_result r = run_program(strace, t.path,
                               {"-f", "-qq", "-o", io / "trace", "-e",
                                "trace=nanosleep,clock_nanosleep", brimlet_exe()});
    EXPECT_EQ(r.status, 1) << c.name << r.out;
    std::string trace = read_file(io / "trace").value_or("");
    size_t pauses = size_t(std::count(trace.begin(), trace.end(), '\n'));
    if (c.waits)
      EXPECT_GE(pauses, 10u) << c.name << ": the wait polls every 50 ms for 500 ms\n" << trace;
    else
      EXPECT_EQ(pauses, 0u) << c.name << "\n" << trace;
    std::string files = snapshot(t.path, {"data/", "rcv/"});
    if (!first_out) {
      first_out = r.out;
      first_files = files;
    }
    EXPECT_EQ(r.out, *first_out) << c.name;
    EXPECT_EQ(files, *first_files) << c.name;
  }
  EXPECT_EQ(packets_in("data/P0.NET"), (std::vector<packet>{old[0], done(a)}));
  EXPECT_EQ(file("data/EXTERNAL.B01"), damaged.substr(packet_bytes({a}).size()));
}

TEST_F(RunRecord, ASendKilledAsItWasAboutToSaySoIsNotSentAgainByItsRerun) {
  NEEDS_STRACE();
  inbound({a, b});
  // Killed once its record says the message comes: the packet stays.
  killed({"NEWS.TXT", "/N3"}, "fdatasync", {"data/P0.NET"});
  EXPECT_EQ(receive().status, 0);  // a receive comes first
  // The network software takes P0.NET, the packet with it.
  std::string carried = file("data/P0.NET");
  std::remove((t / "data/P0.NET").c_str());
  run_result rerun = receive({"NEWS.TXT", "/N3"});
  EXPECT_EQ(rerun.status, 0) << rerun.out;
  EXPECT_NE(rerun.out.find("File NEWS.TXT sent to node @3"), std::string::npos) << rerun.out;
  write_file(t / "carried", carried);
  EXPECT_EQ(sent_in("carried").size() + sent_in("data/P0.NET").size(), 1u) << "sent once";
  EXPECT_EQ(list_dir(t / "data"), (std::vector<std::string>{"BRIMLET.LCK"}))
      << "the note is used up";
}

TEST_F(RunRecord, APacketAKilledSendLeftWholeIsOnTheDiskBeforeItsNoteAndItsRecordGo) {
  NEEDS_STRACE();
  // Killed before its own flush of P0.NET: the packet the next run keeps
  // may be only in the host's cache. A note on the disk before it would
  // make a rerun say sent of a packet a power cut then takes away.
  killed({"NEWS.TXT", "/N3"}, "fdatasync", {"data/P0.NET"});
  temp_dir io;
  run_result r = run_program(strace, t.path,
                             {"-f", "-qq", "-yy", "-o", io / "trace", "-e",
                              "trace=fsync,fdatasync,write,pwrite64,unlink,unlinkat", brimlet_exe()});
  // Said by the screen, not the status: LeakSanitizer fails a traced run.
  EXPECT_NE(r.out.find(closing), std::string::npos) << r.out;
  std::istringstream trace(read_file(io / "trace").value_or(""));
  long synced = -1, noted = -1, dropped = -1, n = 0;
  for (std::string line; std::getline(trace, line); ++n) {
    bool p0 = line.find("/data/P0.NET>") != std::string::npos;
    if (synced < 0 && p0 && line.find("sync(") != std::string::npos) synced = n;
    if (noted < 0 && line.find("/data/BRIMLET.SNT>") != std::string::npos &&
        line.find("write") != std::string::npos)
      noted = n;
    if (dropped < 0 && line.find("unlink") != std::string::npos &&
        line.find("BRIMLET.JNL") != std::string::npos)
      dropped = n;
  }
  ASSERT_GE(noted, 0) << "the kept packet is noted";
  ASSERT_GE(synced, 0) << "P0.NET is synced";
  EXPECT_LT(synced, noted) << "P0.NET is on the disk before its note";
  if (dropped >= 0) {
    EXPECT_LT(synced, dropped) << "and before its record goes";
  }
}

TEST_F(RunRecord, AClaimedFileLeftWaitingIsTakenFirstAndTheDryRunSaysSo) {
  // What a pass that stopped leaves when the network software made a new
  // EXTERNAL.NET meanwhile.
  write_file(t / "data/BRIMLET.INB", packet_bytes({a}));
  inbound({b});
  std::string before = snapshot(t.path, {"data/", "rcv/"});
  run_result dry = receive({"--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.out;
  EXPECT_NE(dry.out.find("\r\n\r\nA pass that stopped left data\\BRIMLET.INB: a real run would "
                         "take it first."),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(snapshot(t.path, {"data/", "rcv/"}), before);
  run_result r = receive();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(packets_in("data/P0.NET"), (std::vector<packet>{old[0], done(a), b}));
  EXPECT_EQ(list_dir(t / "data"), (std::vector<std::string>{"BRIMLET.LCK", "P0.NET"}));
  EXPECT_EQ(file("rcv/A.TXT"), "for us");
}

TEST_F(RunRecord, ANameTheHostCannotLookUpStopsTheRunNotTakenForFree) {
  NEEDS_STRACE();
  write_file(t / "rcv/A.TXT", "there before");
  write_file(t / "data/BRIMLET.LCK", "");
  inbound({a, b});
  std::string before = snapshot(t.path, {"data/", "rcv/"});
  // Under --keep A.TXT would go to A.001, but looking for it fails.
  run_result r = run_program(strace, t.path,
                             {"-f", "-qq", "-o", "/dev/null", "-P", "rcv/A.001", "-e",
                              "inject=newfstatat,statx,stat,lstat:error=EIO", brimlet_exe(),
                              "--keep"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\r\n\r\nError, unable to create file rcv\\A.001"), std::string::npos)
      << r.out;
  EXPECT_EQ(snapshot(t.path, {"data/", "rcv/"}), before) << "a clean rerun finds all as it was";
  EXPECT_EQ(receive({"--keep"}).status, 0);
  EXPECT_EQ(list_dir(t / "rcv"), (std::vector<std::string>{"A.001", "A.TXT"}));
}

TEST_F(RunRecord, ASendsRecordInTheLockFileDecidesWhateverAPowerCutLeftOfItsMark) {
  NEEDS_STRACE();
  // Killed as it syncs P0.NET: the lock file holds the record, synced, and
  // the mark, and BRIMLET.JNL shows the send. A power cut, or the storage
  // lost without a restart, can keep any of the unsynced parts, and a mark
  // only counts for the record it names. The append is the send's commit
  // point: a whole packet stays, mark or none, in any boot; the mark counts
  // only once P0.NET is gone.
  killed({"NEWS.TXT", "/N3"}, "fdatasync", {"data/P0.NET"});
  const std::string lock = file("data/BRIMLET.LCK"), shown = file("data/BRIMLET.JNL");
  const std::string appended = file("data/P0.NET");
  ASSERT_EQ(lock.size(), 2048u);
  ASSERT_EQ(lock.compare(512, 13, "BRIMLET SENT "), 0);
  ASSERT_EQ(lock.compare(1024, 13, "BRIMLET SEND "), 0);
  ASSERT_NE(shown.find("\nsent\n"), std::string::npos);
  std::string unmarked = lock, other_mark = lock, broken = lock;
  std::fill(unmarked.begin() + 512, unmarked.begin() + 1024, '\0');
  other_mark.replace(512, 20, "BRIMLET SENT 1234567");  // an older send's
  broken[broken.find("end\n", 1024) - 2] ^= 1;          // fails its CRC-32
  std::string unsaid = shown.substr(0, shown.find("sent\n"));
  // As an older build wrote it, naming its boot: this one, or one before a
  // restart.
  std::string boot = this_boot().empty() ? "0f0e0d0c-0b0a-0908-0706-050403020100" : this_boot();
  std::string older = lock_of_an_older_build(unmarked, boot);
  std::string older_restarted = lock_of_an_older_build(unmarked, std::string(boot.size(), '0'));
  std::string older_marked = lock_of_an_older_build(lock, boot);
  ASSERT_FALSE(older.empty() || older_restarted.empty() || older_marked.empty());
  struct {
    const char* name;
    const std::string* lock;
    const std::string* jnl;  // null: its name was lost
    bool p0_gone = false;  // the network software took P0.NET, or its name was lost
    bool noted = true;     // in BRIMLET.SNT, for a rerun of the send
  } cases[] = {
      {"mark and shown", &lock, &shown},
      {"mark, nothing shown", &lock, nullptr},
      {"no mark, nothing shown", &unmarked, nullptr},
      {"another send's mark", &other_mark, &unsaid},
      {"no mark, shown about to be said", &unmarked, &shown},
      {"a record cut short", &broken, nullptr, false, false},
      {"an older build's record, no mark, this boot", &older, nullptr},
      {"an older build's record, no mark, shown unsaid, this boot", &older, &unsaid},
      {"an older build's record, no mark, after a restart", &older_restarted, nullptr},
      {"an older build's record and its mark, P0.NET gone", &older_marked, nullptr, true, true},
      // Whether its packet ever got there nobody can tell: a rerun sends it.
      {"no mark, P0.NET gone", &unmarked, nullptr, true, false},
      {"an older build's record, no mark, P0.NET gone", &older, nullptr, true, false},
      {"mark, P0.NET gone", &lock, nullptr, true, true},
  };
  for (const auto& c : cases) {
    write_file(t / "data/BRIMLET.LCK", *c.lock);
    write_file(t / "data/P0.NET", appended);
    if (c.p0_gone) std::remove((t / "data/P0.NET").c_str());
    std::remove((t / "data/BRIMLET.JNL").c_str());
    std::remove((t / "data/BRIMLET.SNT").c_str());
    if (c.jnl) write_file(t / "data/BRIMLET.JNL", *c.jnl);
    run_result r = receive();
    EXPECT_EQ(r.status, 0) << c.name << r.out;
    EXPECT_EQ(r.out.find("Took back"), std::string::npos) << c.name << r.out;
    if (!c.p0_gone) {
      EXPECT_EQ(file("data/P0.NET"), appended) << c.name << ": a whole packet stays";
    }
    EXPECT_FALSE(exists(t / "data/BRIMLET.JNL")) << c.name;
    // A kept packet is noted, so that a rerun of the send appends nothing.
    EXPECT_EQ(exists(t / "data/BRIMLET.SNT"), c.noted) << c.name;
  }
}
