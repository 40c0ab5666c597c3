// --dupes: the record of files received before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"
#include "receive/extract.h"
#include "receive/receive_run.h"

// One file received before, for --dupes.
struct received_before {
  std::uint16_t fromnode = 0;
  std::uint32_t sendtime = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::string name;
  bool operator==(const received_before&) const = default;
};

// --dupes: "BRIMLET.DUP" in the data directory, the newest file packets
// extracted (sender, send time, size, CRC-32, name).
struct dupes_record {
  std::vector<received_before> entries;  // oldest first
  std::size_t loaded = 0;                // how many of them the record held
};

std::string dupes_path(const settings& s);
// Reads the record; a damaged one is set aside as BRIMLET.DBD with a warning
// (a dry run only warns) and started afresh. Stops the run when it cannot be
// read.
outcome load_dupes(const settings& s, dupes_record& d);
// Whether the file was received before; if not, it is added.
bool seen_before(dupes_record& d, const extraction& x);
// Forgets the newest entry for a file that was not received after all.
void forget(dupes_record& d, const extraction& x);
// Writes the record whole to a temporary file, BRIMLET.DU$, and syncs it;
// false, with a warning, when it cannot or nothing is new.
bool write_dupes(const settings& s, const dupes_record& d);
// Once the pass is committed: BRIMLET.DU$ becomes the record (the data
// directory's sync after the pass puts that on the disk).
void finish_dupes(const settings& s);
