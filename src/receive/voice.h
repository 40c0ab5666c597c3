// What happened in a receive, told once: the pass makes one event for each
// thing that befalls a file packet for this system (a file received,
// replaced or kept beside one, a duplicate, a refusal, a hold, a refused
// file's bytes gone by) or the run (an error), and `happened` hands it to
// each renderer in turn. The screen, the report, the log and the counts
// each put it in their own words; none of them is told twice, and none
// needs its caller to keep an order.
//
// The report keeps the pass's order: a file's lines stand where the file
// came, but are written only once it is in place, so the report says
// "received" only of files that are; the lines after it wait with it. The
// screen and the log tell each event as it happens.
//
// A further renderer is a function of the event, added to `more`:
//
//   told.more.push_back([&r](const event& e) { if (e.kind == happening::received) ...; });
//
// it is told every event after the four built in, in the same order (a
// receive that sends receipts adds its receipt so, receipt.h).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "receive/report.h"

enum class happening {
  extracting,    // a file starts being written
  written,       // written whole, it waits to be put in place
  received,      // in place: a new file, one that replaced another, or one kept beside it
  duplicate,     // received before: not written again
  refused,       // turned down before any of it was written
  name_refused,  // written whole, it could not take its name
  dropped,       // written whole, never put in place: the run stops
  held,          // a refused file, kept in the hold directory
  passed_by,     // a refused file's bytes have gone by: `crc` is theirs
  error,         // what stops the run, or damage it met
};

struct event {
  happening kind = happening::error;
  std::string name;          // as the packet carries it
  std::uint16_t sender = 0;  // the system it came from
  std::uint64_t size = 0;    // of the file's bytes
  std::uint32_t crc = 0;     // CRC-32 of them, when the log, --dupes or a receipt asked for it
  std::uint64_t at = 0;      // where its packet stands in the pass's output
  // Why it was refused; the host path it is held under, as the host shows
  // it; for an error, the message as the screen shows it.
  std::string detail;

  // Of a file the pass took up:
  std::string stored;         // the name it is stored under
  std::string path;           // its DOS path, the receive directory's setting and `stored`
  std::uint32_t sendtime = 0;
  int serial = -1;            // which file of the run it is: its report lines wait by it
  bool replaces = false;      // a file of its name was there
  bool stopping = false;      // put in place as the run stops: the screen says no more of it
  bool by_sender = false, by_size = false;  // which rule refused it, if one did
  // Sent by a route rule to a directory of its own: "routed to DIR by rule
  // L of BRIMLET.RUL", the log's "to PATH by rule L of BRIMLET.RUL", and
  // DIR as the rule writes it.
  std::string routed, routed_log, routed_dir;

  bool to_report = true;  // an error: whether the report carries it too
  std::optional<disk::failure> why;  // the host's reason, for standard error
};

// A report line waiting for the files before it: its text, or a file's
// lines (`of_file`), known once the file is in place or not (`ready`). A
// line that stands outside the report's bound (an error) is `whole`.
struct waiting_line {
  std::vector<std::string> lines;
  int file = -1;  // the file's serial; for a line, that of the last file before it
  bool of_file = false;
  bool ready = true;
  bool whole = false;
};

struct voice {
  explicit voice(report_file& run_report) : report(run_report) {}

  report_file& report;
  std::deque<waiting_line> waiting;  // the report's lines not yet written, in order
  int last_file = -1;                // the serial of the last file among them
  std::size_t waiting_text = 0;      // how many refusals and duplicates wait
  std::vector<std::function<void(const event&)>> more;  // renderers added to the four
};

// What stops the run, or damage it met: the message as the screen shows it,
// the host's reason, and whether the report carries it too.
event error_event(std::string message, std::optional<disk::failure> why, bool to_report);

// Tells every renderer of `v` what happened.
void happened(voice& v, const event& e);

// Each renderer on its own. The screen's and the log's words are given as
// text, empty when that renderer says nothing of the event.
std::string screen_text(const event& e);
std::string log_text(const event& e);
// The report's lines about the event, in the order they stand there.
std::vector<std::string> report_text(const event& e);
void to_screen(const event& e);
void to_report(voice& v, const event& e);
void to_log(const event& e);
void to_counts(const event& e);
