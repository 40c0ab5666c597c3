// The board's log (--log FILE): one line per event, appended in one write so
// that two runs never mix inside a line, in a form people and scripts read:
//
//   2026-12-22 14:03:11 receive extract NEWS.TXT 4211 bytes crc32 1a2b3c4d from @7 ok
//
// The time is local time. Names are written with blanks, control bytes and
// bytes past ASCII as \xNN, so a line always splits on its blanks. A log that
// cannot be written is a warning on standard error, never a failed run.
#pragma once

#include <cstdint>
#include <set>
#include <string>

// Starts logging to `path` for a run of `kind` ("send", "receive"); an empty
// path logs nothing.
void open_log(const std::string& path, const std::string& kind);
// Appends "TIME KIND EVENT".
void log_event(const std::string& event);
// A name as a log line carries it.
std::string log_name(const std::string& name);

// What a run did, summed up in its closing line (and on the screen under
// --summary). A received file counts once in `received`, and also in
// `replaced` or `kept` when it replaced one or took another name; `bytes`
// are those of the files received or sent. Packets count as passed on once
// their pass is done.
struct run_tally {
  std::uint64_t received = 0, replaced = 0, kept = 0, duplicates = 0, refused = 0;
  std::uint64_t passed = 0, for_other_nodes = 0, bytes = 0, sent = 0;
  std::uint64_t for_this_node = 0;       // file packets for this node met by a done pass
  // Under the board's rules: how many of the refused were refused by a
  // sender's rule and by a size rule, and how many were held.
  bool rules = false;
  std::uint64_t refused_by_sender = 0, refused_by_size = 0, held = 0;
  std::set<std::uint16_t> other_nodes;   // the nodes the others were for
};
run_tally& tally();

// "received 3 replaced 1 kept 1 duplicates 1 refused 1 passed 7
// for-other-nodes 1 bytes 4211" for a receive, followed under the board's
// rules by "by-sender-rule 1 by-size-rule 0 held 1"; "sent 1 bytes 4211"
// for a send.
std::string tally_counts();
// "none for this node @4: file packets for @3 @5" when the run passed on
// file packets and none was for this node; else empty.
std::string tally_none_for_us(std::uint16_t thisnode);
// The run's closing event, "end status N COUNTS"; with its kind in front
// ("receive end status 0 ...") as the screen shows it under --summary.
std::string closing_line(int status, bool with_kind = false);
