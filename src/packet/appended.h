// What stands now of what an interrupted run appended to a packet file, and
// what a repair does about it.
#pragma once

#include <cstdint>
#include <optional>

#include "packet/record_board.h"
#include "packet/record_format.h"
#include "packet/repair.h"
#include "platform/disk.h"

enum class tail_check { ours, not_ours, foreign_from_start, error };

// Whether what follows `start` in P0.NET is what the pass over the claimed
// file wrote there: its packets in order, those for this node perhaps
// marked done, as far as they got, with any of their bytes read as zeros
// where a power cut kept the file's size but not its data (whole packets
// then zeros, or zeros where some blocks are missing). A byte that is
// neither the pass's nor zero is another writer's: its packets are never
// all zeros, so a packet of another's after the pass, or after zeros, is
// always found. Past the end of the claimed file only zeros count.
tail_check tail_is_pass(const pass_step& p, const disk::host_path_t& inbound,
                        std::optional<disk::failure>& why);

// Cuts `f` to `size`, synced.
disk::result cut_to(disk::file& f, std::uint64_t size);

// A record of version 1: cuts a packet cut short off the end of a file whole
// packets were appended to; hands back the first packet appended when whole.
disk::result cut_partial_packet(const appended_file& f, repair_outcome& out);

// A packet the run appended: a send's packet found whole stays, at the end
// of the file or followed by more, since its append was the send's commit
// point, and is noted, so that a rerun of the same send appends nothing. One
// in a file that is no longer there as the run left it (the network software
// took P0.NET) is noted only when the send had marked that its message comes
// (`announced`): a run killed before its append and one killed after it
// look the same then, and sending twice is better than not at all. A mail
// stays. Either is cut off when cut short. A send that said it failed and
// could not put P0.NET back itself (`withdrawn`) left that to this run: its
// packet is taken back while the file ends with it (followed by more, it
// stays and is noted), and is never noted on the word of its mark.
disk::result settle_appended(const appended_file& f, bool is_send, bool announced,
                             const board_files& b, repair_outcome& out, bool withdrawn = false);
