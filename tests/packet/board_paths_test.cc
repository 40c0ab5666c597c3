// The board's paths, made once a run: a file only this program writes keeps
// the host path found at the start; one the network software may make or
// take away, and one found under another spelling, is looked for again.
#include <gtest/gtest.h>

#include <cstdio>

#include "files.h"
#include "packet/board.h"

TEST(BoardPaths, OnlyWhatAnotherProgramMayChangeIsLookedForAgain) {
#ifdef _WIN32
  GTEST_SKIP() << "the file system itself ignores case on Windows";
#endif
  temp_dir t;
  make_dir(t / "data");
  write_file(t / "data/brimlet.jnl", "");  // there at the start under another spelling
  settings s;
  s.datadir = t.path + "/data/";
  s.rcvdir = s.datadir;
  board::paths p = board::paths_of(s);
  board::run_paths run(s);  // the same value, held for a run
  // Made during the run under other spellings, and the record gone.
  for (const char* name : {"p0.net", "external.net", "local.net", "brimlet.snt", "brimlet.lck"})
    write_file(t / "data/" + name, "");
  std::remove((t / "data/brimlet.jnl").c_str());
  struct {
    board::file f;
    const char* host;
  } cases[] = {
      {board::file::outbound, "p0.net"},  // the network software's to change: found anew
      {board::file::inbound, "external.net"},
      {board::file::local, "local.net"},
      {board::file::sent_notes, "BRIMLET.SNT"},  // this program's: as found at the start
      {board::file::lock, "BRIMLET.LCK"},
      {board::file::record, "BRIMLET.JNL"},  // found under another spelling: looked for again
      {board::file::report, "BRIMLET.TMP"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(board::host(p, c.f).str(), t / "data/" + c.host) << c.host;
    EXPECT_EQ(board::path(c.f, s), s.datadir + board::entry_of(c.f).name) << c.host;
  }
  EXPECT_EQ(board::host(p, board::file::set_aside, 7).str(), t / "data/EXTERNAL.B07");
  // The run's value gives the same through the settings, and through the
  // DOS path of any of its files.
  for (const auto& c : cases) {
    EXPECT_EQ(board::host(c.f, s).str(), t / "data/" + c.host) << c.host;
    EXPECT_EQ(board::host_of(board::path(c.f, s)).str(), t / "data/" + c.host) << c.host;
  }
}
