// The record's steps for what follows the files a pass lands: the lines it
// adds to the list files of the directories they land in, and the receipts
// it appends to P0.NET for their senders. Both are undone with a pass that
// did not commit, and stand with one that did.
//
//   listed FILE EXISTED DEV INO START      a list file as it was before the
//                                          pass added its lines
//   receipt FILE EXISTED DEV INO START LENGTH CRC HEAD
//                                          a receipt appended to P0.NET
#pragma once

#include <string>
#include <vector>

#include "packet/record_format.h"
#include "packet/repair.h"
#include "platform/disk.h"

// The record's lines of these steps, and one of them read back (false when
// `w` is none of them or does not read).
std::string after_step_lines(const run_record& r);
bool decode_after_step(const std::vector<std::string>& w, run_record& r);

// Adds the steps to the record on the disk (and to `r`), synced, before
// anything they name is written.
disk::result add_listed(const std::string& dos_path, run_record& r,
                        const std::vector<appended_file>& lists);
disk::result add_receipts(const std::string& dos_path, run_record& r,
                          const std::vector<appended_file>& receipts);

// Cuts each list file back to where it stood before the pass (one the pass
// made goes); a list file that is another by now is left alone.
disk::result cut_listings(const run_record& r);

// Takes the receipts of a pass that did not commit back off the end of
// P0.NET, the last first, so that P0.NET ends with the pass's packets again:
// each found whole, cut short or lost to zeros goes. What is not ours is
// left, for the undo of the pass to find.
disk::result take_back_receipts(const run_record& r);
// Whether any receipt of `r` stands in P0.NET (for a look that changes
// nothing: P0.NET cannot be judged until they go).
bool receipts_stand(const run_record& r);
