// Holding a refused file packet: its file kept, with why, in the directory
// the board's rules name, so that the sysop can look at what was turned down.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/settings.h"
#include "packet/net_header.h"
#include "packet/run_record.h"
#include "platform/disk.h"
#include "receive/receive_run.h"

// The host directory the rules hold refused files in (ending in '/'); empty
// when they hold none.
disk::host_path_t hold_dir_of(const settings& s);
// The board's files as a record may name them, held files included.
board_files board_of_run(const settings& s);

// The name a refused file is held under before a free one is found: the
// name it came with where every byte of it is a letter, a digit, '_' or
// '-' and it fits 8.3; else those bytes, the others made '_', cut to 8.3;
// "HELD" when nothing is left.
std::string held_name(const std::string& carried);

// One refused file packet on its way into the hold directory: the file and
// the text beside it (NAME.WHY) are written under temporary names, synced,
// and renamed to names free there. All four names are in the run record
// before the first is made, so a pass undone removes them.
struct holding {
  bool active = false;
  disk::file f;
  disk::host_path_t temp, target, why_temp, why_target;
  std::string stored;        // the name it is held under
  std::string why;           // the text beside it
  std::uint64_t data_from = 0;  // where the file's bytes start, from the packet's header
  std::uint64_t seen = 0;       // how far the packet went by
  std::uint64_t total = 0;      // the packet's whole size
  int temps_made = 0;
};

// Starts holding the file of a packet refused for `reason`. Stops the run
// when it cannot be written.
outcome start_holding(holding& hd, const settings& s, const std::string& temp_prefix,
                      pass_record& record, const net_header& h, const std::string& name,
                      const std::string& reason);
// Takes a piece of the packet after its header; the file's bytes go to the file.
outcome hold_bytes(holding& hd, std::span<const std::uint8_t> piece);
// Syncs and renames the held file and its text into place.
outcome finish_holding(holding& hd);
// Removes what a holding that stops had made. Never stops the run.
void drop_holding(holding& hd);
