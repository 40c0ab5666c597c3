// The board's files as a record may name them: a record names host paths,
// and a repair changes only what is this run's own board's.
#pragma once

#include <string>
#include <vector>

#include "packet/board.h"
#include "packet/record_format.h"
#include "platform/disk.h"

// The files a record may name: those this run itself would use.
struct board_files {
  disk::host_path_t datadir;   // absolute host directory of the packet files, ending in '/'
  disk::host_path_t rcvdir;    // where received files and their temporary files go
  disk::host_path_t report;    // the receive report
  // EXTERNAL.NET's DOS path: the network software's file is looked up where
  // a repair needs it, not each time a board's files are made.
  std::string external;
  // Where the board's rules hold refused file packets (ending in '/'); empty
  // when they hold none. A pass names what it holds there as placed files.
  disk::host_path_t holddir;
  // Where the board's rules route received files (each ending in '/'). A
  // pass names what it puts there as placed files.
  std::vector<disk::host_path_t> routedirs;
};
// Whether `host` is a file the rules hold, or its temporary file.
bool is_held(const disk::host_path_t& host, const board_files& b);
// Whether `host` is a file in a directory the rules route to.
bool is_routed(const disk::host_path_t& host, const board_files& b);
board_files board_of(const std::string& dos_datadir, const std::string& dos_rcvdir);

// The host directory of the board that holds files of kind `f`, and the
// host path of that file.
const disk::host_path_t& dir_in(const board_files& b, board::file f);
disk::host_path_t host_in(const board_files& b, board::file f);

// Whether `host` is gone: removed now, or not there.
bool removed(const disk::host_path_t& host);

// Spells every path of `r` as this run spells this board's files (a record
// written by a run that reached the board by another path: a link, a bind
// mount), then gives the first path that is not one of this board's own
// files of the kind its step names; empty when there is none.
std::string stray_path(run_record& r, const board_files& b);
