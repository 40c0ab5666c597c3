#include "platform/disk.h"

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "files.h"

TEST(HostPath, MapsDriveAndSeparatorsWhereNothingExists) {
#ifdef _WIN32
  // On Windows a DOS path keeps its drive letter; '/' separates names.
  EXPECT_EQ(disk::host_path("C:\\BBS\\DATA\\").str(), "C:/BBS/DATA/");
  EXPECT_EQ(disk::host_path("DATA\\P0.NET").str(), "DATA/P0.NET");
  return;
#endif
  struct {
    const char* dos;
    const char* host;
  } cases[] = {
      {"C:\\BBS\\DATA\\", "/BBS/DATA/"},
      {"c:\\BBS\\P0.NET", "/BBS/P0.NET"},
      {"C:P0.NET", "P0.NET"},
      {"NOSUCH\\DIR/FILE.TXT", "NOSUCH/DIR/FILE.TXT"},
      {"\\", "/"},
      {"a\\\\b", "a/b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(disk::host_path(c.dos).str(), c.host) << c.dos;
}

TEST(HostPath, FindsNamesIgnoringCaseExactSpellingFirst) {
#ifdef _WIN32
  GTEST_SKIP() << "the file system itself ignores case on Windows";
#endif
  temp_dir t;
  make_dir(t / "data");
  write_file(t / "data/p0.net", "x");
  write_file(t / "data/Same", "1");
  write_file(t / "data/same", "2");
  write_file(t / "data/Ab", "1");
  write_file(t / "data/aB", "2");
  std::string base = "C:" + t.path;
  struct {
    std::string dos, host;
  } cases[] = {
      {base + "\\DATA\\P0.NET", t / "data/p0.net"},
      {base + "\\Data\\same", t / "data/same"},   // exact spelling wins
      {base + "\\DATA\\SAME", t / "data/Same"},   // first in byte order
      {base + "\\DATA\\AB", t / "data/Ab"},
      {base + "\\DATA\\NEW.NET", t / "data/NEW.NET"},  // created names keep their spelling
      {base + "\\DATA\\", t / "data/"},
  };
  for (const auto& c : cases) EXPECT_EQ(disk::host_path(c.dos).str(), c.host) << c.dos;
}

// A file the run makes under its name: the directory found as host_path
// finds it, the name as written even where another case of it is there; an
// identity, which folds the name anyway, is the same either way.
TEST(HostPath, AsNamedLooksUpOnlyTheDirectory) {
#ifdef _WIN32
  GTEST_SKIP() << "the file system itself ignores case on Windows";
#endif
  temp_dir t;
  make_dir(t / "Rcv");
  write_file(t / "Rcv/brimlet.tmp", "left");
  std::string base = "C:" + t.path;
  struct {
    std::string dos, host;
  } cases[] = {
      {base + "\\RCV\\BRIMLET.TMP", t / "Rcv/BRIMLET.TMP"},
      {base + "/rcv/Brimlet.Tmp", t / "Rcv/Brimlet.Tmp"},
      {base + "\\RCV\\", t / "Rcv/"},
      {base + "\\NOSUCH\\..", t / "NOSUCH/.."},
      {"C:P0.NET", "P0.NET"},
      {"P0.NET", "P0.NET"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(disk::host_path_as_named(c.dos).str(), c.host) << c.dos;
    EXPECT_EQ(disk::exact_identity(c.dos), disk::exact_identity(disk::host_path(c.dos).str()))
        << c.dos;
  }
  EXPECT_EQ(disk::host_path(base + "\\RCV\\BRIMLET.TMP").str(), t / "Rcv/brimlet.tmp");
}

// The other cases of a name the run owns there go when the directory is
// first read for a lookup, the name as written stays, and the lookup finds
// its answer among many names.
TEST(DirIndex, TheFirstReadSweepsTheOtherCasesOfTheRunsOwnName) {
#ifdef _WIN32
  GTEST_SKIP() << "the file system itself ignores case on Windows";
#endif
  temp_dir t;
  make_dir(t / "rcv");
  std::string dir = t / "rcv/";
  for (int i = 0; i < 9000; ++i) write_file(dir + "N" + std::to_string(i) + ".DAT", "");
  for (const char* name : {"BRIMLET.TMP", "brimlet.tmp", "Brimlet.Tmp"}) write_file(dir + name, name);
  disk::dir_index index = disk::index_of(disk::host_path_t(dir));
  index.sweep = "BRIMLET.TMP";
  EXPECT_EQ(disk::host_path_in(index, "n8999.dat").str(), dir + "N8999.DAT");
  EXPECT_EQ(read_file(dir + "BRIMLET.TMP"), "BRIMLET.TMP");
  EXPECT_FALSE(exists(dir + "brimlet.tmp"));
  EXPECT_FALSE(exists(dir + "Brimlet.Tmp"));
  EXPECT_TRUE(index.sweep.empty());
  for (int i : {0, 4500, 8998}) {
    std::string other = "n" + std::to_string(i) + ".dat";
    EXPECT_EQ(disk::host_path_in(index, other).str(), dir + "N" + std::to_string(i) + ".DAT");
  }
  bool missing = false;
  EXPECT_EQ(disk::host_path_in(index, "N9000.DAT", &missing).str(), dir + "N9000.DAT");
  EXPECT_TRUE(missing);
}

TEST(Identity, SameFileThroughOtherSpellings) {
  temp_dir t;
  make_dir(t / "rcv");
  make_dir(t / "data");
  EXPECT_EQ(disk::identity(t / "rcv/../data/p0.net"), disk::identity(t / "DATA\\P0.NET"));
  EXPECT_EQ(disk::identity(t / "rcv\\Brimlet.Tmp"), disk::identity(t / "rcv/BRIMLET.TMP"));
  EXPECT_NE(disk::identity(t / "rcv/P0.NET"), disk::identity(t / "data/P0.NET"));
}

TEST(CanWriteDir, AsksAsARunWouldWrite) {
  temp_dir t;
  EXPECT_TRUE(disk::can_write_dir(disk::host_path_t(t.path + "/")));
  EXPECT_TRUE(list_dir(t.path).empty()) << "nothing is left behind";
#ifdef _WIN32
  // A directory no file can be made in, whatever its attributes say
  // (/proc, through wine's drive Z:).
  if (disk::status(disk::host_path_t("Z:/proc/")).directory) {
    EXPECT_FALSE(disk::can_write_dir(disk::host_path_t("Z:/proc/")));
  }
#endif
}

TEST(DirIndex, LooksUpAsHostPathDoesAndKnowsWhatTheRunCreated) {
#ifdef _WIN32
  GTEST_SKIP() << "the file system itself ignores case on Windows";
#endif
  temp_dir t;
  make_dir(t / "rcv");
  // Many names, so that the filter has bits set that a lookup must not trust.
  for (int i = 0; i < 3000; ++i) write_file(t / ("rcv/F" + std::to_string(i) + ".TXT"), "");
  write_file(t / "rcv/same", "");
  write_file(t / "rcv/Same", "");
  write_file(t / "rcv/README.TXT", "");
  std::string dir = t / "rcv/";
  disk::dir_index index = disk::index_of(disk::host_path_t(dir));
  struct {
    const char* name;
    const char* host;  // what host_path_in gives, under rcv/
    bool known;
  } cases[] = {
      {"readme.txt", "README.TXT", true},  // only there in another case
      {"SAME", "Same", true},              // the first in byte order of two
      {"same", "same", true},              // exactly as written comes first
      {"f2999.txt", "F2999.TXT", true},
      {"F3000.TXT", "F3000.TXT", false},   // not there: the name as written
      {"NEW.TXT", "NEW.TXT", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(disk::host_path_in(index, c.name).str(), dir + c.host) << c.name;
    EXPECT_EQ(disk::known_in(index, c.name), c.known) << c.name;
  }
  // Names the run creates count before they are on the disk, the first in
  // byte order of them and of what is there.
  disk::note_created(index, "new.txt");
  disk::note_created(index, "New.txt");
  disk::note_created(index, "readme.TXT");
  EXPECT_EQ(disk::host_path_in(index, "NEW.TXT").str(), dir + "New.txt");
  EXPECT_TRUE(disk::known_in(index, "nEw.TxT"));
  EXPECT_EQ(disk::host_path_in(index, "Readme.txt").str(), dir + "README.TXT");
  // What appears later under its own spelling is found as written.
  write_file(t / "rcv/LATE.TXT", "");
  EXPECT_EQ(disk::host_path_in(index, "LATE.TXT").str(), dir + "LATE.TXT");
}

// A name in a directory already found, one at a time and many from one
// read, by host_path's rules.
TEST(HostPathAt, FindsANameInAFoundDirectoryAsHostPathDoes) {
#ifdef _WIN32
  GTEST_SKIP() << "the file system itself ignores case on Windows";
#endif
  temp_dir t;
  make_dir(t / "d");
  write_file(t / "d/same", "");
  write_file(t / "d/Same", "");
  write_file(t / "d/README.TXT", "");
  disk::host_path_t dir(t / "d/");
  const std::vector<std::string> names = {"readme.txt", "SAME", "same", "NEW.TXT"};
  const std::vector<std::string> hosts = {"README.TXT", "Same", "same", "NEW.TXT"};
  std::vector<disk::host_path_t> many = disk::host_paths_at(dir, names);
  ASSERT_EQ(many.size(), names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(disk::host_path_at(dir, names[k]).str(), dir.str() + hosts[k]) << names[k];
    EXPECT_EQ(many[k].str(), dir.str() + hosts[k]) << names[k];
    EXPECT_EQ(disk::host_path(t / "d/" + names[k]).str(), dir.str() + hosts[k]) << names[k];
  }
}

// While a run holds its directories found, one found stays as it was found;
// one not there yet is looked for again; after the run, each is looked up anew.
TEST(HostPath, DirectoriesFoundOnceWhileARunHoldsThem) {
#ifdef _WIN32
  GTEST_SKIP() << "the file system itself ignores case on Windows";
#endif
  temp_dir t;
  make_dir(t / "sub");
  std::string found_dos = t.path + "\\SUB\\F.TXT";
  std::string later_dos = t.path + "\\LATER\\F.TXT";
  {
    disk::dirs_found_once run;
    EXPECT_EQ(disk::host_path(found_dos).str(), t / "sub/F.TXT");
    EXPECT_EQ(disk::host_path(later_dos).str(), t / "LATER/F.TXT");
    make_dir(t / "SUB");
    make_dir(t / "later");
    EXPECT_EQ(disk::host_path(found_dos).str(), t / "sub/F.TXT") << "found once";
    EXPECT_EQ(disk::host_path(later_dos).str(), t / "later/F.TXT") << "looked for again";
  }
  EXPECT_EQ(disk::host_path(found_dos).str(), t / "SUB/F.TXT") << "as written, now it is there";
}

// A run that makes thousands of names lets each go from its index once the
// file is in place and the directory's filter holds it; a later name in
// another case still finds the file, however often the filter was read
// again as it filled.
TEST(DirIndex, ANamePlacedAndLetGoIsStillFoundAcrossRebuilds) {
  // Names made with printf: GCC 12 warns falsely of "F" + std::string.
  auto numbered = [](const char* stem, int i, const char* ext) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%d%s", stem, i, ext);
    return std::string(name);
  };
  temp_dir t;
  make_dir(t / "rcv");
  std::string dir = t / "rcv/";
  disk::dir_index index = disk::index_of(disk::host_path_t(dir));
  EXPECT_FALSE(disk::known_in(index, "F0.DAT"));  // reads the directory, empty
  const int count = 5000;  // past the names kept whole, and the bits sized for them, several times
  for (int i = 0; i < count; ++i) {
    std::string name = numbered("F", i, ".DAT");
    disk::host_path_t temp(dir + ".made.tmp");
    disk::file f = disk::open(temp, disk::open_for::create_new);
    ASSERT_TRUE(f.is_open()) << i;
    f.close();
    disk::note_created(index, name);
    ASSERT_TRUE(disk::rename(temp, disk::host_path_t(dir + name))) << i;
    disk::note_placed(index, name);
  }
  // Where the host tells a file's spelling from another (not on Windows),
  // the filter took every name, and the index holds none of them.
  bool spelled = !disk::keeps_drive_letters();
  if (spelled) {
    EXPECT_TRUE(index.created.empty()) << index.created.size() << " names still held";
  }
  for (int i : {0, 1, 1023, 1024, 2500, count - 1}) {
    std::string name = numbered("F", i, ".DAT");
    std::string other = numbered("f", i, ".dat");
    EXPECT_TRUE(disk::known_in(index, other)) << other;
    if (spelled) {
      EXPECT_EQ(disk::host_path_in(index, other).str(), dir + name) << other;
    }
  }
  EXPECT_FALSE(disk::known_in(index, numbered("F", count, ".DAT")));
  // A name noted created and not yet placed is known before its file is there.
  disk::note_created(index, "LATER.DAT");
  EXPECT_TRUE(disk::known_in(index, "later.dat"));
}

// A call's failure is its own: it names the host file and the host's words,
// and nothing that fails later takes its place.
TEST(Failures, AreValuesOfTheCallThatFailed) {
  temp_dir t;
  disk::file missing = disk::open(disk::host_path_t(t / "no-such-file"), disk::open_for::board);
  ASSERT_FALSE(missing.is_open());
  ASSERT_TRUE(missing.why());
  EXPECT_EQ(missing.why()->path, disk::absolute(disk::host_path_t(t / "no-such-file")).str());
  EXPECT_FALSE(missing.why()->reason.empty());

  disk::result renamed = disk::rename(disk::host_path_t(t / "neither"), disk::host_path_t(t / "other"));
  EXPECT_FALSE(renamed);
  ASSERT_TRUE(renamed.why());
  EXPECT_EQ(renamed.why()->path, disk::absolute(disk::host_path_t(t / "other")).str());
  EXPECT_EQ(missing.why()->path, disk::absolute(disk::host_path_t(t / "no-such-file")).str()) << "still its own";

  // What may well not be there fails without a reason.
  EXPECT_FALSE(disk::remove(disk::host_path_t(t / "no-such-file")));
  EXPECT_FALSE(disk::remove(disk::host_path_t(t / "no-such-file")).why());
  write_file(t / "there", "x");
  EXPECT_TRUE(disk::remove(disk::host_path_t(t / "there")));
}

// The host reads a path up to its first NUL: "da<NUL>ta/BRIMLET.LCK" would be
// the file "da". No call of the seam hands such a path on; each fails as
// with an invalid argument (an error, never "no such file"), and "da" and
// the directory "dd" beside it are never touched.
TEST(Failures, APathHoldingANulNeverReachesTheHost) {
  temp_dir t;
  write_file(t / "da", "the sysop's own file");
  make_dir(t / "dd");
  write_file(t / "dd/KEEP", "kept");
  write_file(t / "src", "to be renamed");
  const std::string nul(1, '\0');
  const disk::host_path_t file(t / ("da" + nul + "ta/BRIMLET.LCK"));
  const disk::host_path_t bare(t / ("da" + nul + "ta"));
  const disk::host_path_t dir(t / ("dd" + nul + "x/"));
  const disk::host_path_t src(t / "src");
  auto refused = [](const disk::file& f) { return !f.is_open() && f.why(); };
  struct {
    const char* call;
    bool refused;
  } cases[] = {
      {"try_lock", disk::try_lock(bare).state == disk::lock_state::failed},
      {"create", refused(disk::open(bare, disk::open_for::create))},
      {"create_new", refused(disk::open(bare, disk::open_for::create_new))},
      {"create_temp", refused(disk::open(bare, disk::open_for::temp))},
      {"open_update", refused(disk::open(bare, disk::open_for::update))},
      {"open_board", refused(disk::open(bare, disk::open_for::board))},
      {"open_read", refused(disk::open(bare, disk::open_for::read))},
      {"open_appending", refused(disk::open(bare, disk::open_for::appending))},
      {"status", disk::status(bare).state == disk::host_status::error},
      {"probe", disk::probe(bare).state == disk::probe_result::error},
      {"remove", !disk::remove(bare)},
      {"remove_noted", !disk::remove_noted(bare)},
      {"rename", !disk::rename(src, bare)},
      {"rename from", !disk::rename(bare, src)},
      {"rename_new", disk::rename_new(src, bare) == disk::rename_result::failed},
      {"entries", !disk::entries(dir).has_value()},
      {"dir_id", !disk::dir_id(dir).has_value()},
      {"exact_identity", !disk::exact_identity(file.str()).has_value()},
      {"can_write", !disk::can_write(bare)},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.refused) << c.call;
  disk::file f = disk::open(file, disk::open_for::create);
  ASSERT_TRUE(f.why());
  EXPECT_EQ(f.why()->reason, disk::open(disk::host_path_t(t / ("x" + nul)), disk::open_for::create).why()->reason);
  EXPECT_EQ(read_file(t / "da"), "the sysop's own file");
  EXPECT_EQ(read_file(t / "src"), "to be renamed");
  EXPECT_EQ(list_dir(t / "dd"), (std::vector<std::string>{"KEEP"}));
  EXPECT_EQ(list_dir(t.path), (std::vector<std::string>{"da", "dd", "src"}));
}

// A receive directory "rcv/" in `t` past the size from which a directory's
// names are remembered; its path, ending in '/'.
namespace {
std::string large_dir(const temp_dir& t) {
  make_dir(t / "rcv");
  std::string dir = t / "rcv/";
  for (int i = 0; i < 5000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "N%05d", i);
    write_file(dir + name, "");
  }
  return dir;
}
}  // namespace

// A listing the host cuts short is no listing: a large directory's filter
// made from part of it would call a name there "not there", and a file of
// the same name in another case would be placed beside it.
TEST(DirIndex, AListingCutShortIsNeverTakenForTheWholeDirectory) {
#ifdef _WIN32
  GTEST_SKIP() << "the file system itself ignores case on Windows";
#endif
  temp_dir t;
  std::string dir = large_dir(t);
  write_file(dir + "Ab.c", "");
  disk::dir_index index = disk::index_of(disk::host_path_t(dir));
  ASSERT_TRUE(disk::fail_host_call("readdir", 3));  // the listing ends after two names
  EXPECT_FALSE(disk::known_in(index, "zz"));
  disk::clear_faults();
  EXPECT_TRUE(disk::known_in(index, "AB.C"));
  EXPECT_EQ(disk::host_path_in(index, "ab.C").str(), dir + "Ab.c");
}

// A clean-up that deletes or replaces the lock file while a run holds it:
// POSIX lets it, and the run's check sees it; Windows lets nobody, since the
// run holds the file open so that its name stays.
TEST(RunLock, StillLockedSeesTheLockFileGoOrBeReplaced) {
  struct change {
    const char* name;
    void (*make)(const temp_dir& t);  // what the clean-up does to BRIMLET.LCK
    bool changes;                     // POSIX lets it happen
  };
  const std::vector<change> changes = {
      {"left alone", [](const temp_dir&) {}, false},
      {"deleted", [](const temp_dir& t) { std::remove((t / "BRIMLET.LCK").c_str()); }, true},
      {"deleted and made anew",
       [](const temp_dir& t) {
         if (std::remove((t / "BRIMLET.LCK").c_str()) == 0) write_file(t / "BRIMLET.LCK", "");
       },
       true},
      {"replaced by a rename",
       [](const temp_dir& t) {
         write_file(t / "OTHER", "");
         std::rename((t / "OTHER").c_str(), (t / "BRIMLET.LCK").c_str());
       },
       true},
  };
#ifdef _WIN32
  const bool host_lets_it = false;
#else
  const bool host_lets_it = true;
#endif
  for (const change& c : changes) {
    temp_dir t;
    disk::run_lock lock = disk::try_lock(disk::host_path_t(t / "BRIMLET.LCK"));
    ASSERT_EQ(lock.state, disk::lock_state::taken) << c.name;
    EXPECT_TRUE(disk::still_locked(lock)) << c.name;
    c.make(t);
    disk::result held = disk::still_locked(lock);
    bool lost = c.changes && host_lets_it;
    EXPECT_EQ(bool(held), !lost) << c.name;
    if (lost) {
      ASSERT_TRUE(held.why()) << c.name;
      EXPECT_EQ(held.why()->path, disk::absolute(disk::host_path_t(t / "BRIMLET.LCK")).str());
    } else {
      EXPECT_TRUE(exists(t / "BRIMLET.LCK")) << c.name;
    }
  }
}

#ifndef _WIN32
// The data directory is locked before the file: a lock file deleted under a
// run lets no second run in, also where the run may not write the directory.
TEST(RunLock, TheDirectoryKeepsASecondRunOutWhenTheFileIsGone) {
  for (bool read_only : {false, true}) {
    temp_dir t;
    make_dir(t / "data");
    write_file(t / "data/BRIMLET.LCK", "");
    if (read_only) ::chmod((t / "data").c_str(), 0555);
    disk::host_path_t name(t / "data/BRIMLET.LCK");
    {
      disk::run_lock first = disk::try_lock(name);
      ASSERT_EQ(first.state, disk::lock_state::taken) << read_only;
      EXPECT_TRUE(first.dir_locked) << read_only;
      disk::run_lock second = disk::try_lock(name);
      EXPECT_EQ(second.state, disk::lock_state::busy) << read_only;
      if (!read_only) {
        ASSERT_EQ(std::remove((t / "data/BRIMLET.LCK").c_str()), 0);
        disk::run_lock third = disk::try_lock(name);
        EXPECT_EQ(third.state, disk::lock_state::busy) << "the directory is still held";
        EXPECT_FALSE(disk::still_locked(first));
      }
      first = disk::run_lock();  // the first run ends
      disk::retry_lock(second);
      EXPECT_EQ(second.state, disk::lock_state::taken) << read_only;
      EXPECT_TRUE(disk::still_locked(second)) << "taken again on the file the name gives now";
    }
    ::chmod((t / "data").c_str(), 0755);
  }
}
#endif

// In a large directory a name its filter may hold is looked for under each
// of its spellings in case, not by reading the directory again: the first
// in byte order is found with the directory's listing failing. A look that
// fails for another reason than the name's absence reads the directory, as
// before, and finds the same.
TEST(DirIndex, ANameInALargeDirectoryIsFoundByItsSpellings) {
#ifdef _WIN32
  GTEST_SKIP() << "the file system itself ignores case on Windows";
#endif
  temp_dir t;
  std::string dir = large_dir(t);
  write_file(dir + "aB.c", "");
  write_file(dir + "Ab.c", "");
  disk::dir_index index = disk::index_of(disk::host_path_t(dir));
  EXPECT_FALSE(disk::known_in(index, "zz"));  // the directory is read once, here

  ASSERT_TRUE(disk::fail_host_call("opendir", 1));
  EXPECT_EQ(disk::host_path_in(index, "ab.c").str(), dir + "Ab.c");
  EXPECT_TRUE(disk::known_in(index, "AB.C"));
  disk::clear_faults();

  // The exact spelling is the first look, the first other spelling the second.
  ASSERT_TRUE(disk::fail_host_call("lstat", 2));
  EXPECT_EQ(disk::host_path_in(index, "ab.c").str(), dir + "Ab.c");
  disk::clear_faults();
  ::remove((dir + "Ab.c").c_str());
  ASSERT_TRUE(disk::fail_host_call("opendir", 1));
  EXPECT_EQ(disk::host_path_in(index, "AB.C").str(), dir + "aB.c");
  disk::clear_faults();
}
