#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "packet/record_board.h"
#include "packet/record_format.h"
#include "packet/repair.h"
#include "platform/disk.h"

// A send's record kept in the lock file, which the run holds open and locked
// anyway: the file keeps its size, so each step is written in place and
// needs a sync of its data only, with no new name and no directory to sync.
// The first 512 bytes are never written (Windows locks the first byte);
// from 512 stands the mark "BRIMLET SENT NONCE", from 1024 the record,
// "BRIMLET SEND NONCE CRC LENGTH" and the text of a record of version 2.
// Each lies in sectors of its own, and the mark counts only for the record
// of its nonce, so whatever part of a write a power cut keeps, the old
// state or the new one is read, never a mix: a record whose CRC-32 fails is
// none. A send whose record does not fit, or whose lock file cannot be
// written, keeps its record in BRIMLET.JNL instead.
//
// The send's append is its commit point: a packet found whole stays,
// mark or none, so the mark is never synced. It counts only when P0.NET is
// no longer the file the send appended to: then it tells a run killed after
// its append (the host keeps what a killed run wrote) from one killed
// before. An older run ended the record's first line with the boot it was
// written in ("BRIMLET SEND NONCE CRC LENGTH BOOT"); such a record is read
// as any other.
struct send_slot {
  disk::file* lock = nullptr;
  std::uint64_t nonce = 0;
};
// Writes `r` (a send, with nothing but its packet) into the lock file,
// synced, under a nonce no mark there has. `no` when it cannot, and nothing
// of it stands (the failure is forgotten); `broken` when what it wrote may
// stand and could not be cleared: the send must not go on.
enum class slot_saved { yes, no, broken };
// `why` says why a slot left `broken` could not be written, when the host said.
slot_saved slot_save(disk::file& lock, const run_record& r, send_slot& out,
                     std::optional<disk::failure>& why);
// Marks the send's packet as appended, about to be said; not synced.
disk::result slot_mark(const send_slot& slot);
// Empties the record part: once the message was said, or all was put back.
void slot_clear(const send_slot& slot);
// Finishes or undoes a send the lock file records, then drops the
// BRIMLET.JNL that only showed it. Repairs nothing else.
repair_outcome repair_slot(disk::file& lock, const std::string& dos_record,
                           const board_files& board,
                           std::optional<std::uint64_t> size = std::nullopt);


// The send the lock file records, for a look that changes nothing: its
// nonce, and whether its mark says the packet was appended. None when the
// file (of `size` bytes) holds no whole record.
struct slot_seen {
  std::uint64_t nonce = 0;
  bool announced = false;
};
std::optional<slot_seen> slot_look(disk::file& lock, std::uint64_t size);
