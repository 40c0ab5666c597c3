// The run record: what a run is about to change in the packet files, written
// and synced before it changes anything and removed once every change is on
// the disk. A run that finds one left by a run that died (a kill, a power
// cut) finishes or undoes that run's work first.
//
// The record is text, one step a line, fields separated by one blank; names
// are host paths, with '%', blanks and control bytes written as %XX:
//
//   BRIMLET RECORD 1
//   leftovers DIR PREFIX       temporary files PREFIX*.tmp in DIR
//   report PATH                the receive report
//   pass P0 DEV INO START CREATED INBOUND DEV INO NODE [handover]
//   append FILE EXISTED DEV INO START
//   end
//
// A record without its "end" line was cut short while being written, before
// the run changed anything, and is simply removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packet/packet_file.h"
#include "platform/disk.h"

// A packet file as it was before the run appended to it.
struct appended_file {
  std::string host;
  bool existed = true;  // false: the run may create it, from length 0
  disk::file_id id;
  std::uint64_t start = 0;
};

// A receive pass: P0.NET gains the packets of EXTERNAL.NET, those for this
// node marked done. Complete once EXTERNAL.NET is gone.
struct pass_step {
  appended_file out;
  std::string inbound;
  disk::file_id inbound_id;
  std::uint16_t thisnode = 0;
  // P0.NET was not there, so EXTERNAL.NET itself, its packets for this node
  // marked done in place, is renamed to P0.NET: nothing is appended to undo.
  bool hand_over = false;
};

struct run_record {
  std::string leftovers_dir;
  std::string leftovers_prefix;
  std::string report;
  std::optional<pass_step> pass;
  // Whole packets appended at the end of a file: a sent file packet to
  // P0.NET, or the feedback mail to LOCAL.NET. A packet cut short is cut off.
  std::optional<appended_file> packets;
};

appended_file appended_of(const packet_appender& a);
// The state of a file the run has not opened yet.
appended_file appended_before(std::string_view dos_path);

// "BRIMLET.JNL" in the data directory.
std::string record_path(const std::string& datadir);

// Writes the record whole and syncs it and its directory.
bool save_record(const std::string& dos_path, const run_record& r);
// Removes the record; false when it stays.
bool drop_record(const std::string& dos_path);

struct repair_outcome {
  enum { clean, repaired, needs_sysop, failed } state = clean;
  std::string message;  // what to print, for every state but clean
  // A whole packet that the interrupted run had appended: a send that died
  // before it said so, and is now done.
  std::vector<std::uint8_t> kept_packet;
};

// Finishes or undoes the run recorded at `dos_path`, if there is one: cuts
// P0.NET back to its recorded length while the recorded EXTERNAL.NET is still
// there and P0.NET ends with the start of its pass; cuts a packet cut short
// off P0.NET or LOCAL.NET; removes the report and temporary files. Changes
// nothing and says why when P0.NET holds anything else. Idempotent.
// With `look_only` it decides the same and changes nothing, for --check:
// whether the repair would need the sysop or fail to read the record.
repair_outcome repair(const std::string& dos_path, bool look_only = false);
