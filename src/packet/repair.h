// The repair: what a run does first with the record a run that died left.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "packet/record_board.h"
#include "packet/record_format.h"
#include "platform/disk.h"

struct repair_outcome {
  enum { clean, repaired, needs_sysop, failed } state = clean;
  std::string message;  // what to print, for every state but clean
  std::optional<disk::failure> why;  // of `failed`, when the host said
};

// Finishes or undoes the run recorded at `dos_path`, if there is one.
// A pass that committed is finished: the claimed file goes (or becomes
// P0.NET), the dupes record takes its new entries. A pass that did not is
// undone: P0.NET is cut back while it ends with the start of the pass (any
// of its bytes read as zeros count as lost writes), what it placed under a
// free name and set aside goes, and the claimed file stays for the next
// pass. A send's packet found whole stays, whether or not the send said so,
// and is noted for a rerun to recognise, unless the send said it failed and
// left its put-back to this run; a packet cut short is cut off. Changes
// nothing and says why when a file holds what this run cannot account for,
// or the record names a file that is not one of `board`'s. Idempotent.
// With `look_only` it decides the same and changes nothing, for --check:
// whether the repair would need the sysop or could not read the record.
repair_outcome repair(const std::string& dos_path, const board_files& board,
                      bool look_only = false);

// Renames a claimed file that a committed hand-over had not yet put in place
// to P0.NET, or appends its packets to a P0.NET that is there now.
disk::result finish_hand_over(const pass_step& p);

// A record that names a file not of this board is left for the sysop:
// nothing is changed on its word. Spells the record's paths as this run
// spells the board's files; true, with `out` saying so, when one is not.
bool names_a_stray(run_record& r, const board_files& b, const disk::host_path_t& where,
                   repair_outcome& out);

// What an interrupted run left for the next one (a send's record in the
// lock file, the run record), for a look at the board that changes nothing:
// one line each of what is there and what the next run will do with it,
// decided as the repair decides. `stops`: the repair would need the sysop
// (or could not read the record), and `message` is what a run would say.
struct left_for_next_run {
  std::vector<std::string> lines;
  bool stops = false;
  std::string message;
};
left_for_next_run look_at_left_runs(const std::string& datadir, const board_files& board);
