// What the parts of a receive run share: how a step says the run stops, the
// run's own state (the claimed EXTERNAL.NET, the record, the report), and the
// state each part keeps for itself.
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

// Why a receive run stops: what it says (on the screen as an error), whether
// the report takes the line too, and the host's reason when a call failed.
struct stopped {
  std::string message;
  bool to_report = true;
  std::optional<disk::failure> why;
};

// What a step of a run came to: it went on, or the run stops, and why. The
// one place that knows how the job unwinds acts on it.
struct [[nodiscard]] outcome {
  std::optional<stopped> stop;
  outcome() = default;
  outcome(stopped s) : stop(std::move(s)) {}  // implicit: `return failed(...)` reads as it is
  bool stops() const { return stop.has_value(); }
};

// A stop for a call that just failed: the host's reason is taken with it.
inline stopped failed(std::string message, bool to_report = true) {
  return stopped{std::move(message), to_report, disk::take_failure()};
}

// "\r\n\r\nError occurred while reading ..." and "... writing to ...".
std::string read_error(const std::string& dos_path);
std::string write_error(const std::string& dos_path);

// The run record as a pass keeps it: its DOS path and what was saved.
struct pass_record {
  std::string path;
  run_record rec;
  bool saved = false;  // the record is on the disk
};

// What the pass itself holds: the file it reads, its record and its report.
struct receive_run {
  explicit receive_run(const settings& run_settings) : s(run_settings) {}

  const settings& s;
  report_file report;
  pass_record record;
  std::string inbound;       // EXTERNAL.NET in the data directory
  std::string claimed;       // host path EXTERNAL.NET is claimed under for the pass
  bool claimed_now = false;  // this run renamed EXTERNAL.NET to `claimed`
  packet_reader in;          // the claimed file
  bool committed = false;    // EXTERNAL.NET is gone: the pass is done
  bool keep_record = false;  // something is left for the next run to repair
};

// The receive directory, and what the run's own files are, found once.
struct receive_names {
  disk::dir_index rcv;
  std::string rcv_identity;
  std::string data_identity;
  std::vector<std::string> own_files;
  std::string temp_prefix;
};

// Finds them for the pass; false when they cannot be told for sure.
bool prepare_names(const settings& s, receive_names& names);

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

// Decides on one file packet addressed to this system, given the start of
// its text (at least the name field, or the whole text when it is shorter).
decision decide(const settings& s, receive_names& names, std::span<const std::uint8_t> text);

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
  // Where its packet's header stands in what becomes P0.NET, and the main
  // type it came with, so that a file that cannot take its name after all
  // has its packet passed on unmarked.
  std::uint64_t header_at = 0;
  std::uint16_t maintype = 0;
  int serial = -1;  // which file of the run it is
  bool replaces = false;  // a file of that name is there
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

class outbound;

// A report line held back until the files it may tell of are in place, so
// the report says "received" only of files that are.
struct held_note {
  std::string line;
  int file = -1;  // the serial of the file it tells of, if any
};

// What the extraction of the pass's files keeps: the file being written,
// those written whole and waiting to be put in place, and the report lines
// waiting for them.
struct extractions {
  extractions(const settings& run_settings, receive_names& run_names, report_file& run_report,
              pass_record& run_record, dupes_record& run_dupes)
      : s(run_settings), names(run_names), report(run_report), record(run_record),
        dupes(run_dupes) {}

  const settings& s;
  receive_names& names;
  report_file& report;
  pass_record& record;
  dupes_record& dupes;
  outbound* out = nullptr;  // where the packets go: a refused file's is unmarked there

  int temps_made = 0;
  extraction x;                     // the file being written
  std::vector<extraction> written;  // whole, waiting to be synced and put in place
  int files_taken = 0;              // serials handed out
  std::vector<held_note> held;      // report lines waiting for the files before them
  std::vector<std::pair<int, std::string>> turned_down;  // files refused at their rename
  int last_turned_down = -1;        // the serial of the last of them
  bool extracted = false;  // at least one file was put in place
  bool refused = false;    // at least one file packet for us was turned down
};

// Takes up one file packet addressed to this system, given its header, the
// start of its text and where its header will stand in what becomes P0.NET.
// Refuses it (`taken` stays false) or starts writing the file, which then
// gets the rest of the text through write_extracted and is put in place by
// finish_extracted. Stops the run when the file cannot be made.
outcome start_extracting(extractions& e, const net_header& h, std::span<const std::uint8_t> text,
                         std::uint64_t header_at, bool& taken);
// Stops the run when the disk does not take the bytes.
outcome write_extracted(extractions& e, std::span<const std::uint8_t> data);
// Stops the run when a file put in place with it cannot be.
outcome finish_extracted(extractions& e, const net_header& h);
// Syncs the files written so far and renames each over its target, in the
// order they came. Files are put in place together, so that their syncs do
// not stall the copy one by one. Stops the run when one cannot be.
outcome put_in_place(extractions& e);
// Puts in place, as far as it goes, what a pass that stops had written whole,
// and removes every temporary file. Never stops the run.
void drop_extraction(extractions& e);
