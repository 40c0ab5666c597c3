// The steps a run writes into its record as it goes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packet/packet_file.h"
#include "packet/record_board.h"
#include "packet/record_format.h"
#include "platform/disk.h"

// What the run is about to append to a file it has open.
appended_file appended_of(const packet_appender& a);
appended_file appended_of(const packet_appender& a, std::span<const std::uint8_t> packet);
// The state of a file the run has not opened yet.
appended_file appended_before(std::string_view dos_path);
// The same from a look already made at it, which found it at `found`.
appended_file appended_as_seen(const disk::host_status& st, const disk::host_path_t& found);

// "BRIMLET.JNL" in the data directory.
std::string record_path(const std::string& datadir);
// "BRIMLET.INB" in the data directory: EXTERNAL.NET, claimed by a pass.
std::string claimed_path(const std::string& datadir);

// Writes the record whole under a temporary name, syncs it, renames it over
// the record and syncs the directory: a power cut leaves the old or the new.
// Unsynced, the same steps only show what a run is doing (a send whose
// record the lock file keeps).
disk::result save_record(const std::string& dos_path, const run_record& r, bool synced = true);
// Adds steps to the record on the disk (and to `r`), synced. Placed files
// are added unsynced when asked, for the sync of the files they name to
// take them along, and are kept on the disk only (`placed_on_disk`): a
// record saved again keeps them, and drop_placed_of finds them there.
disk::result add_placed(const std::string& dos_path, run_record& r,
                        const std::vector<disk::host_path_t>& hosts, bool synced = true);
// A directory besides the leftovers one that may hold the run's temporary
// files (a route directory), named before the first is made there.
disk::result add_leftovers(const std::string& dos_path, run_record& r, const disk::host_path_t& dir);
disk::result add_aside(const std::string& dos_path, run_record& r, const disk::host_path_t& host);
disk::result add_mail(const std::string& dos_path, run_record& r, const appended_file& mail);
disk::result add_commit(const std::string& dos_path, run_record& r);
disk::result add_sent(const std::string& dos_path, run_record& r, bool synced = true);
disk::result add_back(const std::string& dos_path, run_record& r);
// Removes what a pass that did not commit placed (the received files the
// record names, the set-aside rest, BRIMLET.DU$), so that the pass made again
// leaves what one clean pass leaves.
disk::result drop_placed(const run_record& r, const board_files& board);
// The same for a run's own record `r`, saved at `dos_path`, with the placed
// files it names on the disk.
disk::result drop_placed_of(const std::string& dos_path, const run_record& r,
                            const board_files& board);
// Removes the record; false when it stays.
disk::result drop_record(const std::string& dos_path);

