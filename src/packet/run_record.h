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
//   aside PATH                 the damaged rest of the claimed file, kept
//   mail FILE EXISTED DEV INO START LENGTH CRC HEAD
//   commit                     the pass is on the disk; what is left is the
//                              claimed file's delete (or its rename to P0.NET)
//   locked NONCE               a send's record kept in the lock file (below)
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
// A record without its "end" line was cut short while being written, before
// the run changed anything, and is simply removed. A record of version 1
// (no claim, no steps, "append FILE EXISTED DEV INO START") is still read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packet/packet_file.h"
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
  disk::host_path_t aside;
  std::optional<appended_file> mail;
  bool committed = false;
  bool announced = false;  // the send is about to say it was sent
  bool withdrawn = false;  // the send said it failed and left its put-back to the next run
  std::uint64_t locked = 0;  // a send's record kept in the lock file, under this nonce
};

// The files a record may name: those this run itself would use.
struct board_files {
  disk::host_path_t datadir;   // absolute host directory of the packet files, ending in '/'
  disk::host_path_t rcvdir;    // where received files and their temporary files go
  disk::host_path_t report;    // the receive report
  disk::host_path_t external;  // EXTERNAL.NET
  // Where the board's rules hold refused file packets (ending in '/'); empty
  // when they hold none. A pass names what it holds there as placed files.
  disk::host_path_t holddir;
};
board_files board_of(const std::string& dos_datadir, const std::string& dos_rcvdir);

// What the run is about to append to a file it has open.
appended_file appended_of(const packet_appender& a);
appended_file appended_of(const packet_appender& a, std::span<const std::uint8_t> packet);
// The state of a file the run has not opened yet.
appended_file appended_before(std::string_view dos_path);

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
disk::result add_aside(const std::string& dos_path, run_record& r, const disk::host_path_t& host);
disk::result add_mail(const std::string& dos_path, run_record& r, const appended_file& mail);
disk::result add_commit(const std::string& dos_path, run_record& r);
disk::result add_sent(const std::string& dos_path, run_record& r, bool synced = true);
disk::result add_back(const std::string& dos_path, run_record& r);
// Renames a claimed file that a committed hand-over had not yet put in place
// to P0.NET, or appends its packets to a P0.NET that is there now.
disk::result finish_hand_over(const pass_step& p);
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


struct repair_outcome {
  enum { clean, repaired, needs_sysop, failed } state = clean;
  std::string message;  // what to print, for every state but clean
  std::optional<disk::failure> why;  // of `failed`, when the host said
};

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
                           const board_files& board);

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
