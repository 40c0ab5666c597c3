/*
 * Checks the path, file and memory helpers against literal results; the file tests each work in
 * their own temp_dir, and the memory test catches run_stopped to read the exit status.
 */
#include "base/support.h"

#include <gtest/gtest.h>

#include "base/stop.h"
#include "files.h"

TEST(Stripfn, KeepsWhatFollowsTheLastSeparator) {
  // Backslash, slash and colon all separate, and the last one wins whatever its kind.
  struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"C:\\BBS\\FILES\\HELLO.TXT", "HELLO.TXT"},
      {"C:HELLO.TXT", "HELLO.TXT"},
      {"dir/sub\\x.y", "x.y"},
      {"a\\b/c:d", "d"},
      {"C:\\BBS\\", ""},
      {"HELLO.TXT", "HELLO.TXT"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stripfn(c.path), c.base) << c.path;
}

TEST(Checkslash, AddsExactlyOneBackslash) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"C:\\BBS", "C:\\BBS\\"}, {"C:\\BBS\\", "C:\\BBS\\"}, {"", "\\"}, {"a/", "a/\\"}};
  for (const auto& c : cases) {
    // checkslash edits its argument in place. Only a backslash counts as present, so "a/" still
    // gains one.
    std::string dir = c.in;
    checkslash(dir);
    EXPECT_EQ(dir, c.out) << c.in;
  }
}

TEST(Exist, OnlyReadableFilesCount) {
  temp_dir t;
  write_file(t / "file.txt", "x");
  make_dir(t / "dir");
  EXPECT_TRUE(exist(t / "file.txt"));
  // The file was made as file.txt, so this passes only if lookup ignores case.
  EXPECT_TRUE(exist(t / "FILE.TXT"));
  EXPECT_FALSE(exist(t / "dir"));
  EXPECT_FALSE(exist(t / "missing"));
}

TEST(Alf, WritesTextAndCrLfInOneLine) {
  temp_dir t;
  {
    disk::file f = disk::open(disk::host_path_t(t / "out"), disk::open_for::create);
    ASSERT_TRUE(f.is_open());
    EXPECT_TRUE(alf(f, ""));
    EXPECT_TRUE(alf(f, "line"));
  }
  EXPECT_EQ(read_file(t / "out"), "\r\nline\r\n");
}

TEST(Malloca, ReportsTheCountAskedForAndStops) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process itself when new cannot be served";
#endif
  const std::uint64_t huge = std::uint64_t(1) << 62;
  testing::internal::CaptureStdout();
  // Stays 0 if malloca returns, which fails the check for 1 below.
  int status = 0;
  try {
    malloca(huge);
  } catch (const run_stopped& s) {
    status = s.status;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Not enough memory, needed 4611686018427387904 bytes\r\n");
  EXPECT_EQ(status, 1);
  // The buffer holds one byte more than asked: 3 gives 4.
  EXPECT_EQ(malloca(3).size(), 4u);
}
