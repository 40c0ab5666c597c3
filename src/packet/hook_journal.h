// The hook journal: the landed files whose exec rule is still to run, so
// that each landed file's program runs once, whatever kills the run. It is
// a file of its own beside the run record (BRIMLET.HOK in the data
// directory), since it outlives the record: a pass's hooks run once the pass
// is on the disk, and a kill while they run leaves them for the next run.
//
// Text, one line each, fields separated by one blank, names written as the
// record writes them (%XX for '%', blanks and control bytes):
//
//   BRIMLET HOOKS 1
//   run PATH NAME NODE SIZE CRC   a landed file: its host path, its name
//                                 there, the sender, its size, its CRC-32
//                                 (8 hex digits); numbered from 1 in order
//   drop N                        file N did not take its name after all
//   go                            the pass that landed the files above is
//                                 on the disk: their hooks are to run
//   ran N                         file N's hook ended (exited, timed out,
//                                 could not start)
//
// A pass adds its "run" lines, synced, before its files take their names;
// "go" follows the record's "commit" (written by the pass itself, or by the
// repair that finishes it); a pass undone loses the "run" lines after the
// last "go". Each "ran" is synced once its hook ended, and the journal goes
// once every hook in it ran. A last line without its line feed was cut
// short by a power cut and is not read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk.h"

struct hook_entry {
  disk::host_path_t file;
  std::string name;
  std::uint16_t node = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool committed = false;  // a "go" follows it
  bool done = false;       // it ran, or was dropped
};

struct hook_journal {
  std::vector<hook_entry> entries;  // entry N is entries[N - 1]
  bool torn = false;  // its text ended in a line cut short
};

// The journal at `host` (none there: no entries); nothing, with why, when it
// cannot be read. A journal found torn is written again whole first, so
// that what is added after it starts on a line of its own.
disk::valued<hook_journal> read_hooks(const disk::host_path_t& host);
// The same for a look that changes nothing (a torn line is not read).
std::optional<hook_journal> look_at_hooks(const disk::host_path_t& host);
// Adds a pass's landed files, synced; `first` gets the number of the first.
disk::result add_hooks(const disk::host_path_t& host, const std::vector<hook_entry>& files,
                       std::size_t& first);
// Appends a "drop N" line, unsynced: the "go" after it takes it to the disk.
disk::result drop_hook(const disk::host_path_t& host, std::size_t n);
// Appends "go", synced, when an entry has none after it.
disk::result hooks_go(const disk::host_path_t& host);
// Appends "ran N", synced.
disk::result hook_ran(const disk::host_path_t& host, std::size_t n);
// For a pass that did not commit: the entries without a "go" go (the
// journal written again whole, or removed when nothing is left to run).
disk::result undo_hooks(const disk::host_path_t& host);
// For the repair of a pass: "go" when it committed, else undo_hooks.
disk::result settle_hooks(const disk::host_path_t& host, bool committed);
// Removes the journal when every hook in it ran.
disk::result drop_hooks_if_done(const disk::host_path_t& host);
