// What a sender can do to a board: write-protected files, links planted
// where the report goes, and floods of refused packets. None of it may
// write outside the board, replace what may not be replaced, or grow a mail
// past its bound.
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include "receive/receive_fixture.h"

namespace {

constexpr unsigned nobody = 65534;

}  // namespace

TEST_F(ReceiveRun, AWriteProtectedFileIsNeverReplaced) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: another user for modes to bind";
#else
  // Modes bind only a user that is not root: the run is made as nobody.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the receive as another user";
  for (const char* dir : {"", "/data", "/rcv"}) ::chmod((t.path + dir).c_str(), 0777);
  if (std::string why = cannot_enter_as(nobody, t.path); !why.empty()) GTEST_SKIP() << why;
  write_file(t / "rcv/LOCKED.TXT", "the sysop's own");
  ::chmod((t / "rcv/LOCKED.TXT").c_str(), 0444);
  write_file(t / "rcv/OPEN.TXT", "old");
  ::chmod((t / "rcv/OPEN.TXT").c_str(), 0646);
  packet locked = file_packet(2, 3, new_years_eve, "LOCKED.TXT", "overwritten");
  packet open = file_packet(2, 3, new_years_eve, "OPEN.TXT", "new");
  inbound({locked, open});
  ::chmod((t / "data/EXTERNAL.NET").c_str(), 0666);
  run_options opt;
  opt.as_user = nobody;
  run_result r = receive({}, opt);
  EXPECT_EQ(r.out, banner + "\r\n*** Refused file packet from system @3: the file there is "
                            "write-protected" +
                       extracting("OPEN.TXT    ", 3) + "successful." + closing);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file("rcv/LOCKED.TXT"), "the sysop's own");
  EXPECT_EQ(file("rcv/OPEN.TXT"), "new");
  struct stat st;
  ASSERT_EQ(::stat((t / "rcv/OPEN.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0646u) << "a replaced file keeps its permission bits";
  EXPECT_EQ(file("data/P0.NET"), packet_bytes({locked, done(open)}));
#endif
}

// The open that asks whether the file there may be written fails with EIO:
// that is no refusal, so the file is not turned down as write-protected
// (its packet passed on unmarked, the file lost to the board) but received.
TEST_F(ReceiveRun, AFailedDiskIsNoWriteProtection) {
  POSIX_ONLY("strace fails a call");
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  without_leak_checks();
  write_file(t / "rcv/OLD.TXT", "old");
  packet p = file_packet(2, 3, new_years_eve, "OLD.TXT", "new");
  inbound({p});
  // The first open of the file there is the one that asks.
  run_result r = run_program(strace, t.path,
                             {"-f", "-qq", "-o", "/dev/null", "-P", "rcv/OLD.TXT", "-e",
                              "trace=open,openat", "-e", "inject=open,openat:error=EIO:when=1",
                              brimlet_exe()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("write-protected"), std::string::npos) << r.out;
  EXPECT_EQ(file("rcv/OLD.TXT"), "new");
  EXPECT_EQ(file("data/P0.NET"), packet_bytes({done(p)}));
}

TEST_F(ReceiveRun, AFileThatCannotBeRenamedOverIsRefused) {
#ifdef _WIN32
  // The usual share modes: another program holds the file open for reading
  // and writing, but not for deletion, so nothing can be renamed over it.
  write_file(t / "rcv/HELD.TXT", "in use");
  HANDLE held = ::CreateFileA((t / "rcv/HELD.TXT").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  run_options opt;
#else
  // In a sticky directory only the owner may rename over a file, whatever
  // its permission bits: the run is made as nobody, the file is root's.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the receive as another user";
  for (const char* dir : {"", "/data"}) ::chmod((t.path + dir).c_str(), 0777);
  if (std::string why = cannot_enter_as(nobody, t.path); !why.empty()) GTEST_SKIP() << why;
  ::chmod((t / "rcv").c_str(), 01777);
  write_file(t / "rcv/HELD.TXT", "in use");
  ::chmod((t / "rcv/HELD.TXT").c_str(), 0666);
  run_options opt;
  opt.as_user = nobody;
#endif
  packet held_one = file_packet(2, 3, new_years_eve, "HELD.TXT", "replacement");
  packet fresh = file_packet(2, 3, new_years_eve, "FRESH.TXT", "new");
  inbound({held_one, fresh});
#ifndef _WIN32
  ::chmod((t / "data/EXTERNAL.NET").c_str(), 0666);
#endif
  run_result r = receive({}, opt);
#ifdef _WIN32
  ::CloseHandle(held);
#endif
  EXPECT_EQ(r.out, banner + "\r\n*** Refused file packet from system @3: the file there cannot be "
                            "replaced" +
                       extracting("FRESH.TXT   ", 3) + "successful." + closing);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file("rcv/HELD.TXT"), "in use");
  EXPECT_EQ(file("rcv/FRESH.TXT"), "new");
  EXPECT_EQ(file("data/P0.NET"), packet_bytes({held_one, done(fresh)}));
  EXPECT_EQ(list_dir(t / "rcv"), (std::vector<std::string>{"FRESH.TXT", "HELD.TXT"}));
}

TEST_F(ReceiveRun, LinksWhereTheReportGoesAreRemovedNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links";
#else
  temp_dir outside;
  ASSERT_EQ(::symlink((outside / "one").c_str(), (t / "rcv/BRIMLET.TMP").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "two").c_str(), (t / "rcv/Brimlet.Tmp").c_str()), 0);
  write_file(outside / "two", "not the board's");
  inbound({file_packet(2, 1, new_years_eve, "A.TXT", "a")});
  run_result r = receive({"/F"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(exists(outside / "one"));
  EXPECT_EQ(read_file(outside / "two"), "not the board's");
  EXPECT_EQ(list_dir(t / "rcv"), (std::vector<std::string>{"A.TXT"}));
  ASSERT_EQ(packets_in("data/LOCAL.NET").size(), 1u);
#endif
}

TEST_F(ReceiveRun, AFloodOfRefusedPacketsMailsABoundedReport) {
  std::vector<packet> flood(100000, file_packet(2, 9, new_years_eve, "..", ""));
  inbound(flood);
  run_result r = receive({"/F"});
  EXPECT_EQ(r.status, 0);
  std::vector<packet> mail = packets_in("data/LOCAL.NET");
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_LT(mail[0].text.size(), 30720u + 13) << "no larger than a file packet's text";
  const std::string line = "Refused file packet from system @9: unusable file name\r\n";
  std::size_t kept = (28 * 1024) / line.size();
  // Built up in place: "(" + ... trips a false -Wrestrict in GCC 12.
  std::string left_out = "(";
  left_out += std::to_string(100000 - kept);
  left_out += " more lines left out of this report)\r\n";
  EXPECT_NE(mail[0].text.find(left_out), std::string::npos);
  EXPECT_EQ(packets_in("data/P0.NET").size(), 100000u);
}
