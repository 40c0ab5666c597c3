// A file the run made and only it writes is opened without a look at it
// first; what stands there must still be a regular file, never reached
// through a link, and an open of something else must not wait.
#include "platform/disk.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files.h"

TEST(OwnFiles, OpenOnlyARegularFileNeverThroughALink) {
#ifdef _WIN32
  GTEST_SKIP() << "links and FIFOs need a POSIX host";
#else
  struct in_place {
    const char* name;
    void (*make)(const temp_dir& t);  // what stands at OWN.JNL
    bool opens;
  };
  const std::vector<in_place> cases = {
      {"the run's own file", [](const temp_dir& t) { write_file(t / "OWN.JNL", "record\n"); }, true},
      {"a link to a file in its directory",
       [](const temp_dir& t) {
         write_file(t / "OTHER", "not the record");
         ASSERT_EQ(::symlink("OTHER", (t / "OWN.JNL").c_str()), 0);
       },
       false},
      {"a FIFO", [](const temp_dir& t) { ASSERT_EQ(::mkfifo((t / "OWN.JNL").c_str(), 0600), 0); },
       false},
      {"a directory", [](const temp_dir& t) { make_dir(t / "OWN.JNL"); }, false},
      {"nothing", [](const temp_dir&) {}, false},
  };
  for (const in_place& c : cases) {
    temp_dir t;
    c.make(t);
    disk::host_path_t own(t / "OWN.JNL");
    disk::file f = disk::open(own, disk::open_for::own);
    EXPECT_EQ(f.is_open(), c.opens) << c.name;
    if (!c.opens) continue;
    // Written through, where the name has it.
    ASSERT_TRUE(disk::seek_end(f)) << c.name;
    ASSERT_TRUE(disk::write(f, std::string("commit\n"))) << c.name;
    f.close();
    EXPECT_EQ(read_file(t / "OWN.JNL").value_or(""), "record\ncommit\n") << c.name;
  }
  // A link is refused, and its file is left as it was.
  temp_dir t;
  write_file(t / "OTHER", "not the record");
  ASSERT_EQ(::symlink("OTHER", (t / "OWN.JNL").c_str()), 0);
  disk::file f = disk::open(disk::host_path_t(t / "OWN.JNL"), disk::open_for::own);
  ASSERT_FALSE(f.is_open());
  ASSERT_TRUE(f.why());
  EXPECT_EQ(read_file(t / "OTHER").value_or(""), "not the record");
#endif
}

// What the open saw of the file (its size, its names) is what the file
// holds when nothing changed it since; a later look sees what changed.
TEST(OwnFiles, TheOpensLookIsKeptForWhatComesRightAfter) {
  temp_dir t;
  write_file(t / "P0.NET", "0123456789");
  disk::file f = disk::open(disk::host_path_t(t / "P0.NET"), disk::open_for::board);
  ASSERT_TRUE(f.is_open());
  EXPECT_EQ(disk::length_when_opened(f).value_or(0), 10u);
  EXPECT_EQ(disk::link_count_when_opened(f).value_or(0), 1u);
  write_file(t / "P0.NET", "0123");
  EXPECT_EQ(disk::length(f).value_or(0), 4u) << "a look now";
}
