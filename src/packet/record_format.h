// The run record: what a run is about to change in the board's files, written
// and synced before it changes anything and removed once every change is on
// the disk. A run that finds one left by a run that died (a kill, a power
// cut) finishes or undoes that run's work first.
//
// The record is text, one step a line, fields separated by one blank; names
// are host paths, with '%', blanks and control bytes written as %XX:
//
//   BRIMLET RECORD 2
//   leftovers DIR PREFIX       temporary files PREFIX*.tmp in DIR
//   report PATH                the receive report
//   pass P0 EXISTED DEV INO START CLAIMED DEV INO NODE [handover]
//   send FILE EXISTED DEV INO START LENGTH CRC HEAD
//   end
//
// A receive pass first claims EXTERNAL.NET by renaming it to CLAIMED, so
// that what the network software writes meanwhile goes to a new EXTERNAL.NET
// and is never deleted with the pass. The file keeps its device and inode.
//
// Steps the run takes as it goes are added after "end", each on the disk
// before what it names is:
//
//   placed PATH                a received file put under a name that was free
//   leftovers DIR              temporary files PREFIX*.tmp in DIR too: a
//                              directory the board's rules route files to
//   aside PATH                 the damaged rest of the claimed file, kept
//   mail FILE EXISTED DEV INO START LENGTH CRC HEAD
//   listed, receipt            what follows the files a pass lands (record_after.h)
//   commit                     the pass is on the disk; what is left is the
//                              claimed file's delete (or its rename to P0.NET)
//   locked NONCE               a send's record kept in the lock file (send_slot.h)
//                              under NONCE: this file only shows the send
//                              is under way, and is never synced
//   sent                       the send appended its packet and is about to
//                              say so (the step is not synced)
//   back                       the send failed and could not put P0.NET back
//                              itself: the next run does (not synced)
//
// An appended packet is known by its length, the CRC-32 of its bytes and its
// first bytes (HEAD, in hex), so a file that took the old one's inode number
// is never taken for it. A step cut short by a power cut ends the steps.
//
// The hooks of the files a pass lands (the exec rule) outlive the record, so
// they are kept in a file of their own beside it, BRIMLET.HOK, whose format
// hook_journal.h gives; the record does not name them.
//
// A record without its "end" line was cut short while being written, before
// the run changed anything, and is simply removed. A record of version 1
// (no claim, no steps, "append FILE EXISTED DEV INO START") is still read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/disk.h"

// A packet file as it was before the run appended to it, and what the run
// appends (for a record of version 1 only the first four are known).
struct appended_file {
  disk::host_path_t host;
  bool existed = true;  // false: the run may create it, from length 0
  disk::file_id id;
  std::uint64_t start = 0;
  std::uint64_t length = 0;  // of the packet appended; 0: not known
  std::uint32_t crc = 0;
  std::vector<std::uint8_t> head;  // its first bytes, at most a header's
};

// A receive pass: P0.NET gains the packets of the claimed EXTERNAL.NET,
// those for this node marked done. Complete once the claimed file is gone.
struct pass_step {
  appended_file out;
  disk::host_path_t inbound;  // the claimed file (version 1: EXTERNAL.NET itself)
  disk::file_id inbound_id;
  std::uint16_t thisnode = 0;
  // P0.NET was not there, so the claimed file itself, its packets for this
  // node marked done in place, is renamed to P0.NET: nothing is appended.
  bool hand_over = false;
};

struct run_record {
  int version = 2;
  disk::host_path_t leftovers_dir;
  std::string leftovers_prefix;
  disk::host_path_t report;
  std::optional<pass_step> pass;
  // A sent file packet appended to P0.NET (version 1: any whole packets
  // appended, cut back only where one was cut short).
  std::optional<appended_file> packets;
  // Steps added after "end".
  std::vector<disk::host_path_t> placed;
  // A run's own record: its "placed" steps stand only on the disk, so that
  // a pass of any number of files holds none of their names.
  bool placed_on_disk = false;
  std::vector<disk::host_path_t> more_leftovers;  // route directories with temporary files
  disk::host_path_t aside;
  std::optional<appended_file> mail;
  bool committed = false;
  bool announced = false;  // the send is about to say it was sent
  bool withdrawn = false;  // the send said it failed and left its put-back to the next run
  std::uint64_t locked = 0;  // a send's record kept in the lock file, under this nonce
  // The list files a pass adds lines to, as they were before, and the
  // receipts it appends to P0.NET (record_after.h).
  std::vector<appended_file> listed;
  std::vector<appended_file> receipts;
};

// The record's text, and the record again from it: none when the text is not
// a record or has no "end" line (cut short while it was written).
std::string encode_record(const run_record& r);
std::optional<run_record> decode_record(const std::string& text);

// The pieces of the record's text, which the lock file's copy of a send's
// record and BRIMLET.SNT write too.
namespace record_text {
// A name with '%', blanks and control bytes as %XX; a lone '%' is the empty name.
std::string escape(const std::string& s);
std::optional<std::string> unescape(const std::string& s);
// Upper-case hex, "-" for none; back, at most a header's bytes.
std::string hex_of(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> bytes_of_hex(const std::string& s);
std::string number(std::uint64_t v);
std::optional<std::uint64_t> parse_number(const std::string& s);
// The fields that tell an appended packet apart: the file's five, then
// length, CRC-32 and head.
std::string packet_fields(const appended_file& f);
// A file's fields, FILE EXISTED DEV INO START, and reading them back from
// the words of a line at `at`; a packet's add LENGTH CRC HEAD.
std::string file_fields(const appended_file& f);
bool parse_file(const std::vector<std::string>& w, size_t at, appended_file& f);
bool parse_packet(const std::vector<std::string>& w, size_t at, appended_file& f);
std::vector<std::string> words(const std::string& line);
// The lines of `text`, each with whether it ended with its line feed.
std::vector<std::pair<std::string, bool>> lines_of(const std::string& text);
}  // namespace record_text
