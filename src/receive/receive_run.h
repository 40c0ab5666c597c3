// What one receive run holds open while it works through EXTERNAL.NET.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/settings.h"
#include "packet/net_header.h"
#include "packet/packet_file.h"
#include "packet/run_record.h"
#include "platform/disk.h"
#include "receive/report.h"

// A received file on its way: written under a temporary name beside its
// target and renamed over it once whole and on the disk.
struct extraction {
  disk::file f;
  std::string temp;    // host path of the temporary file
  std::string target;  // host path it is renamed to
  std::string path;    // the DOS path, as messages show it
  std::string name;    // as the packet carries it
  std::string stored;  // as it is stored: the name, or with --keep the next free one
  std::uint16_t fromnode = 0;
  std::uint32_t sendtime = 0;
  std::uint32_t crc = 0;  // CRC-32 of the file's bytes
  std::uint64_t size = 0;
  // Where its packet's header goes (in P0.NET, or in EXTERNAL.NET when that
  // is handed over) and the main type it came with, so that a file that
  // cannot take its name after all has its packet passed on unmarked.
  std::uint64_t header_at = 0;
  std::uint16_t maintype = 0;
  int serial = -1;  // which file of the run it is
  bool replaces = false;  // a file of that name is there
};

// A report line held back until the files it may tell of are in place, so
// the report says "received" only of files that are.
struct held_note {
  std::string line;
  int file = -1;  // the serial of the file it tells of, if any
};

// What becomes of one file packet for this system.
struct decision {
  std::string refused;  // why it is refused; empty when it is taken
  std::string name;     // as the packet carries it
  std::string stored;   // the name it is stored under
  std::string target;   // host path
  bool replaces = false;        // a file of that name is there
  bool unknown = false;         // the host could not say what is there: the run stops
  std::optional<unsigned> mode;  // the permission bits of the file it replaces
};

// One file received before, for --dupes.
struct received_before {
  std::uint16_t fromnode = 0;
  std::uint32_t sendtime = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::string name;
  bool operator==(const received_before&) const = default;
};

// EXTERNAL.NET is read through one buffer. Bytes before `lo` are parsed;
// those from `out_from` to `lo` still have to go to P0.NET.
struct inbound_buffer {
  std::vector<std::uint8_t> bytes;
  std::size_t lo = 0;
  std::size_t hi = 0;  // end of what was read
  std::size_t out_from = 0;
  std::uint64_t file_at = 0;  // offset in EXTERNAL.NET of bytes[0]
};

struct receive_run {
  explicit receive_run(const settings& run_settings) : s(run_settings) {}

  const settings& s;
  report_file report;
  std::string inbound;   // EXTERNAL.NET in the data directory
  std::string outbound;  // P0.NET in the data directory
  std::string record;    // the run record in the data directory
  std::string claimed;   // host path EXTERNAL.NET is claimed under for the pass
  bool claimed_now = false;  // this run renamed EXTERNAL.NET to `claimed`
  packet_reader in;
  std::uint64_t inbound_size = 0;
  inbound_buffer buf;
  packet_appender out;
  run_record rec;  // as saved
  // P0.NET was not there, so EXTERNAL.NET becomes it: the packets for this
  // node are marked done in EXTERNAL.NET itself (through `in_update`), and
  // no byte is copied.
  bool hand_over = false;
  disk::file in_update;
  bool recorded = false;    // the record is on the disk
  bool committed = false;   // EXTERNAL.NET is gone: the pass is done
  bool keep_record = false; // something is left for the next run to repair
  std::string read_error, write_error;
  std::optional<disk::failure> in_failure, out_failure;  // why they could not be opened

  // The receive directory, and what the run's own files are, found once.
  disk::dir_index rcv;
  std::string rcv_identity;
  std::string data_identity;
  std::vector<std::string> own_files;
  std::string temp_prefix;
  int temps_made = 0;
  extraction x;                     // the file being written
  std::vector<extraction> written;  // whole, waiting to be synced and put in place
  int files_taken = 0;              // serials handed out
  std::vector<held_note> held;      // report lines waiting for the files before them
  std::vector<std::pair<int, std::string>> turned_down;  // files refused at their rename
  int last_turned_down = -1;        // the serial of the last of them

  std::vector<received_before> dupes;  // with --dupes: the record, oldest first
  std::size_t dupes_loaded = 0;        // how many of them the record held

  bool extracted = false;  // at least one file was put in place
  bool refused = false;    // at least one file packet for us was turned down
};

// Ends the run on an error: the message goes to the screen and, with
// `to_report`, into the report; P0.NET is put back as it was at the start, so
// a later run passes no packet on twice; then do_exit mails the report under
// option F and the run stops with status 1.
// The host's reason, if a call failed, goes to standard error (`why`: the one
// just noted by default).
[[noreturn]] void fail(receive_run& run, const std::string& message, bool to_report = true,
                       std::optional<disk::failure> why = disk::take_failure());

// Finds the receive directory and the run's own files once for the pass;
// false when they cannot be told for sure.
bool prepare_names(receive_run& run);

// Takes up one file packet addressed to this system, given its header and
// the start of its text (at least the name field, or the whole text when it
// is shorter). Refuses it (true is not returned) or starts writing the file,
// which then gets the rest of the text through write_extracted and is put in
// place by finish_extracted. Stops the run when the file cannot be made.
decision decide(receive_run& run, const net_header& h, std::span<const std::uint8_t> text);
bool start_extracting(receive_run& run, const net_header& h, std::span<const std::uint8_t> text);
void write_extracted(receive_run& run, std::span<const std::uint8_t> data);
void finish_extracted(receive_run& run, const net_header& h);
// Syncs the files written so far and renames each over its target, in the
// order they came. Files are put in place together, so that their syncs do
// not stall the copy one by one. Stops the run when one cannot be.
void put_in_place(receive_run& run);
// Puts in place, as far as it goes, what a pass that stops had written whole,
// and removes every temporary file. Never stops the run.
void drop_extraction(receive_run& run);

// --dupes: "BRIMLET.DUP" in the data directory, the newest file packets
// extracted (sender, send time, size, CRC-32, name).
std::string dupes_path(const settings& s);
// Reads the record; a damaged one is set aside as BRIMLET.DBD with a warning
// and started afresh. Never stops the run.
void load_dupes(receive_run& run);
// Whether the file was received before; if not, it is added.
bool seen_before(receive_run& run, const extraction& x);
// Writes the record whole to a temporary file, BRIMLET.DU$, and syncs it;
// false, with a warning, when it cannot or nothing is new.
bool write_dupes(receive_run& run);
// Once the pass is committed: BRIMLET.DU$ becomes the record (the data
// directory's sync after the pass puts that on the disk).
void finish_dupes(receive_run& run);
