#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "packet/record_board.h"
#include "packet/record_format.h"
#include "platform/disk.h"

// "BRIMLET.SNT" in the data directory: sends that stand in P0.NET, or went
// out with it, whose run died before it had surely cleared its record. One
// line each: the packet's length, CRC-32 and first bytes as in the record,
// and the time the note was written, by the run's clock ("LENGTH CRC HEAD
// WRITTEN"; an older run wrote no time). A rerun of such a send finds its
// line and appends nothing. A line goes once it is surely a day old: its
// time and the clock now both read right (clock_plausible) and a day apart.
// A line without a time or written by a wrong clock is given the time of
// the first run whose clock reads right; a clock that went back keeps all.
std::string sent_notes_path(const std::string& datadir);
// Whether `packet`, made anew by a rerun, is a send noted there: the same
// but for the time it was made. A matching note is used up. Stops nothing:
// a note that cannot be read or rewritten is as good as none.
bool noted_as_sent(const std::string& datadir, std::span<const std::uint8_t> packet);
// Adds a line there for a send a rerun must find, synced.
disk::result note_sent(const board_files& b, const appended_file& f);
