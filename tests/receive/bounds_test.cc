// What a sender can do to a board: write-protected files, links planted
// where the report goes, and floods of refused packets. None of it may
// write outside the board, replace what may not be replaced, or grow a mail
// past its bound.
#include <sys/stat.h>
#include <unistd.h>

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
  EXPECT_NE(mail[0].text.find("(" + std::to_string(100000 - kept) +
                              " more lines left out of this report)\r\n"),
            std::string::npos);
  EXPECT_EQ(packets_in("data/P0.NET").size(), 100000u);
}
