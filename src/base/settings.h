// The run settings: loaded from BRIMLET.CFG and the command line before any
// job starts, only read after that.
#pragma once

#include <cstdint>
#include <string>

#include "base/rules.h"

struct settings {
  std::uint16_t thisnode = 0;   // this system's node number
  std::string datadir;          // network data directory, a prefix ending in '\'
  std::string rcvdir;           // where received files and the report go
  std::uint16_t destnode = 0;   // node a file is sent to; 0 means none
  std::string sendfile;         // file to send; empty means a receive run
  bool globalfeedback = false;  // mail the receive report to user 1
  bool datadir_bare = false;    // the /D in effect had no directory after it
  bool rcvdir_bare = false;     // the same for /R
  bool datadir_given = false;   // a /D replaced the configured data directory
  bool rcvdir_given = false;    // a /R replaced the configured receive directory
  std::string destnode_option;  // the /N in effect, as written
  std::string destnode_next;    // the argument after it, if any
  std::string node_after_names; // a /N that came after "--", so is a file name

  // The board's file desk, each off unless its long option is given.
  std::string config = "BRIMLET.CFG";  // --config: the configuration file
  std::string logfile;                 // --log: where events are appended
  bool dry_run = false;                // --dry-run: say what would be done, change nothing
  bool keep = false;                   // --keep: never replace a file, take the next free name
  bool dupes = false;                  // --dupes: skip files received before
  bool quiet = false;                  // --quiet: print errors only
  board_rules rules;                   // BRIMLET.RUL (or --rules): none unless there is one
  // Where the rules are looked for, whether there or not: beside the
  // configuration file, or the file --rules names.
  std::string rulesfile = "BRIMLET.RUL";
};
