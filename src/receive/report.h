// The receive report: a text file in the receive directory that records what
// a receive run extracted, and the error that stopped it if one did. At the
// end of the run it is mailed to user 1 on request, then deleted.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "packet/run_record.h"
#include "platform/disk.h"

struct report_file {
  std::string name;  // "BRIMLET.TMP" in the receive directory
  disk::file f;
  bool mail_left_cut = false;  // a failed mail could not be taken back off LOCAL.NET
  std::uint64_t noted = 0;     // bytes of lines about packets
  std::uint64_t left_out = 0;  // lines about packets past the bound
  std::string waiting;         // lines about packets not yet written, a few KiB at most
  // A report that could not be made in the receive directory is kept here
  // instead, so that it can still be mailed; it is bounded as the file is.
  bool in_memory = false;
  std::string text;
  // The run record, which names the mail before it is appended.
  std::string record;
  run_record* rec = nullptr;
};

// Lines about packets stop at this many bytes; then one line tells how many
// were left out. With the title, the opening lines, an error line and the
// signature, the mail stays below the text of the largest file packet
// (30720 + 13 bytes), a size every board carries.
constexpr std::uint64_t report_bound = 28 * 1024;

// Writes a line about a packet, unless the report is full. Lines are
// gathered and written a few KiB at a time; flush_notes writes what waits,
// before anything else is written to the report.
void note(report_file& r, const std::string& line);
void flush_notes(report_file& r);
// Writes one line to the report, in its file or where it is kept instead,
// after the lines about packets that wait.
void report_line(report_file& r, std::string_view line);

// Colour code for the bulletin board's display: 0x03 and one digit.
std::string colour(char digit);

// The signature line at the end of a mailed report.
std::string version_str();
// The title of the feedback mail.
std::string mail_title();

// "Sun Jan 02 03:04:05 2026" in local time.
std::string report_time(std::time_t when);

// Deletes a leftover report (every case variant of its name, links never
// followed), creates it afresh and writes its two opening lines. False when
// it cannot be created: then the report, with those lines, is kept in
// memory, and r.f says why.
bool open_report(const settings& s, report_file& r);

// Finishes the report: under option F, when `allow` is true, mails it to
// user 1 through LOCAL.NET. Then deletes it. Stops the run, with that
// status, when `status` is not 0 or the mail failed (status 1); else it
// returns.
void do_exit(const settings& s, report_file& r, int status, bool allow);
