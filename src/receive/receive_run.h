// What the parts of a receive run share: how a step says the run stops, and
// what the pass itself holds (the claimed EXTERNAL.NET, the record, the
// report).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/settings.h"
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
  // The run no longer holds its board: it puts back, mails nothing and
  // leaves its record, which may be another run's by now.
  bool board_lost = false;
};

// What a step of a run came to: it went on, or the run stops, and why. The
// one place that knows how the job unwinds acts on it.
// Going on costs no more than a null pointer: the pass returns one for each
// of its steps, many a packet.
struct [[nodiscard]] outcome {
  std::unique_ptr<stopped> stop;
  outcome() = default;
  outcome(stopped s) : stop(std::make_unique<stopped>(std::move(s))) {}  // implicit: `return failed(...)`
  bool stops() const { return stop != nullptr; }
};

// A stop for a call that failed, with the host's reason when it gave one.
inline stopped failed(std::string message, std::optional<disk::failure> why, bool to_report = true) {
  return stopped{std::move(message), to_report, std::move(why)};
}
inline stopped failed(std::string message, const disk::result& r, bool to_report = true) {
  return failed(std::move(message), r.why(), to_report);
}

// Goes on while the run still holds its board (see held_lock.h). Asked
// before the steps of a pass that are more than the same bytes written again
// (its start, each batch of files --keep names in the record, the set-aside
// rest, the commit, the mail), not at each packet: until its commit a
// pass's appends are its own to put back, and a file put in place without
// --keep only ever takes the bytes any run of the pass would give it.
outcome board_still_held();

// "\r\n\r\nError occurred while reading ..." and "... writing to ...".
std::string read_error(const std::string& dos_path);
std::string write_error(const std::string& dos_path);

// The run record as a pass keeps it: its DOS path and what was saved.
struct pass_record {
  std::string path;
  run_record rec;
  bool saved = false;  // the record is on the disk
};

// How far a receive job got, which is what its end undoes or keeps. The
// steps that move it on are the claim, the record's "commit" step and the
// last sync of the pass; a run that cannot undo its own changes (or no
// longer holds its board) leaves them for the next.
enum class job_phase {
  passing,    // a stop undoes the pass: P0.NET put back, what it placed and its record dropped
  claimed,    // as passing, and EXTERNAL.NET, which this run renamed, gets its name back
  committed,  // past the record's "commit" step: the record stays, the next run finishes the pass
  done,       // the pass is complete on the disk: the record goes
  left,       // what this run could not undo waits for the next run's repair: the record stays
};

// Whether a job in `p` still undoes its pass when it ends.
inline bool undoes_pass(job_phase p) { return p == job_phase::passing || p == job_phase::claimed; }

// What the pass itself holds: the file it reads, its record and its report.
struct receive_run {
  explicit receive_run(const settings& run_settings) : s(run_settings) {}

  const settings& s;
  report_file report;
  pass_record record;
  std::string inbound;       // EXTERNAL.NET in the data directory
  disk::host_path_t claimed;  // host path EXTERNAL.NET is claimed under for the pass
  packet_reader in;          // the claimed file
  job_phase phase = job_phase::passing;
  // P0.NET as the claim found it, under the lock: a run makes it, the
  // network software only takes it, so one that was not there stays away
  // until this run makes it. The commit looks again before it hands over.
  std::optional<disk::host_status> outbound_seen;
  disk::host_path_t outbound_found;
};
