// Extracting the files of the pass: the names they may take, and each file
// written under a temporary name and put in place whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "packet/net_header.h"
#include "platform/disk.h"
#include "receive/listing_file.h"
#include "receive/receipt.h"
#include "receive/receive_run.h"
#include "receive/report.h"
#include "receive/route.h"
#include "receive/voice.h"

// The receive directory, and what the run's own files are, found once.
struct receive_names {
  disk::dir_index rcv;
  std::string rcv_identity;
  std::string data_identity;
  std::vector<std::string> own_files;
  std::string temp_prefix;
  std::string listing;  // the list file's name, case folded: no received file takes it
  std::vector<route_dir> routes;  // the route directories files went to, in the order met
  std::vector<int> routes_to_rcv;  // the lines of route rules that name the receive directory
};

// Finds them for the pass; false when they cannot be told for sure.
bool prepare_names(const settings& s, receive_names& names);

// What becomes of one file packet for this system.
struct decision {
  std::string refused;  // why it is refused; empty when it is taken
  std::string name;     // as the packet carries it
  std::string stored;   // the name it is stored under
  disk::host_path_t target;  // host path
  bool replaces = false;        // a file of that name is there
  bool unknown = false;         // the host could not say what is there: the run stops
  std::optional<unsigned> mode;  // the permission bits of the file it replaces
  bool holdable = false;  // refused by the rules or for its name: a hold rule keeps it
  bool by_sender = false, by_size = false;  // which rule refused it, if one did
  int keep_rule = 0;      // the line of the rule that chose to keep or replace, if one did
  std::string dir;        // the DOS directory it goes to: the receive directory or a route's
  int route = -1;         // names.routes' index of a route directory; -1: the receive directory
  int route_line = 0;     // the line of the route rule that took it, if one did
};

// Decides on one file packet addressed to this system, given its header and
// the start of its text (at least the name field, or the whole text when it
// is shorter).
decision decide(const settings& s, receive_names& names, const net_header& h,
                std::span<const std::uint8_t> text);

// A received file on its way: written under a temporary name beside its
// target and renamed over it once whole and on the disk. Thousands wait
// together for their sync, so it holds no open file (extractions::f).
struct extraction {
  disk::host_path_t temp;    // host path of the temporary file
  disk::host_path_t target;  // host path it is renamed to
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
  std::size_t hook = 0;   // its number in the hook journal; 0: none
  int route = -1, route_line = 0;  // as the decision on it said
};

struct dupes_record;
class outbound;

// A refused file's bytes go by unwritten. When a receipt is to tell of it,
// their CRC-32 is taken as they pass; once they have, the refusal's
// `passed_by` carries it.
struct passing_file {
  bool active = false;   // the packet going by is a refused file's
  bool watched = false;  // its CRC-32 is taken
  std::string name;
  std::uint16_t sender = 0;
  std::uint32_t crc = 0;
  std::uint64_t seen = 0;       // the packet's bytes seen, its header's included
  std::uint64_t data_from = 0;  // where the file's bytes start in it
};

// What the extraction of the pass's files keeps: the file being written,
// and those written whole and waiting to be put in place. What befalls
// each is told to `told`.
struct extractions {
  extractions(const settings& run_settings, receive_names& run_names, voice& run_voice,
              pass_record& run_record, dupes_record& run_dupes)
      : s(run_settings), names(run_names), told(run_voice), record(run_record),
        dupes(run_dupes), listed(listings_of(run_settings)),
        receipts(receipts_on(receipts_of(run_settings))) {}

  const settings& s;
  receive_names& names;
  voice& told;
  pass_record& record;
  dupes_record& dupes;
  outbound* out = nullptr;  // where the packets go: a refused file's is unmarked there

  int temps_made = 0;
  extraction x;                     // the file being written
  disk::file f;                     // its temporary file, open
  std::vector<extraction> written;  // whole, waiting to be synced and put in place
  int files_taken = 0;              // serials handed out
  bool extracted = false;  // at least one file was put in place
  bool refused = false;    // at least one file packet for us was turned down
  decision last;           // what was decided on the last file packet taken up
  listings listed;         // the lines of the files landed, for the list files
  bool receipts;           // a receipt rule is in force: they tell each file's CRC-32
  passing_file passing;    // the refused file whose bytes go by
  std::size_t hooks_from = 0;  // the hook journal's number of this pass's first file; 0: none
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
// A refused file's packet, its bytes after the header as they go by, and
// its end: then what happened tells that they have gone by.
void refused_bytes(extractions& e, std::span<const std::uint8_t> piece);
void refused_passed(extractions& e);
// Stops the run when a file put in place with it cannot be.
outcome finish_extracted(extractions& e, const net_header& h);
// Syncs the files written so far and renames each over its target, in the
// order they came. Files are put in place together, so that their syncs do
// not stall the copy one by one. Stops the run when one cannot be.
outcome put_in_place(extractions& e);
// Puts in place, as far as it goes, what a pass that stops had written whole,
// and removes every temporary file. Never stops the run.
void drop_extraction(extractions& e);
