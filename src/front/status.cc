// brimlet --status: the board at a glance. It reads only: no lock is waited
// for, nothing is repaired, no file is written.
#include <string>
#include <vector>

#include "base/console.h"
#include "front/front.h"
#include "packet/board.h"
#include "packet/run_record.h"
#include "receive/hold.h"
#include "receive/hook.h"
#include "pktdump/summary.h"
#include "platform/disk.h"
#include "platform/whole_file.h"
#include "receive/do_receive.h"

namespace {

// What the run prints, a line at a time. Whatever goes through for_sysop is also counted in
// `waits`, and board_status takes its last line and its return value from that count, so a line
// that asks for action must not go through line().
struct sheet {
  int waits = 0;  // what waits for the sysop
  void line(const std::string& text) { say(text + "\r\n"); }
  void for_sysop(const std::string& text) {
    ++waits;
    line(text);
  }
};

// A packet file's line, then its table of destinations.
void show_packets(sheet& out, const std::string& name, const std::string& dos,
                  const char* when_missing, const char* what_waits) {
  packet_totals t = total_packets(dos);
  if (!t.there) {
    out.line(name + ": none" + when_missing);
    return;
  }
  // what_waits is added only when there are packets and they read without a problem. With a
  // problem the table is still printed, and the problem goes to the sysop on a line of its own.
  std::string head = name + ": " + totals_line(t);
  if (t.packets > 0 && t.problem.empty()) head += what_waits;
  out.line(head);
  for (const std::string& row : totals_table(t)) out.line(row);
  if (!t.problem.empty())
    out.for_sysop("  " + name + " does not read to a clean end: " + t.problem +
                  ". Look at it with pktdump " + dos + ".");
}

// The closing line of the last run the log holds: one with "end status".
std::string last_run_line(const std::string& log, std::string& trouble) {
  disk::file rf = disk::open(disk::host_path(log), disk::open_for::regular);
  if (!rf.is_open()) {
    trouble = rf.why() ? rf.why()->reason : "";
    return "";
  }
  constexpr std::uint64_t tail = 64 * 1024;
  // Only the last 64 KB of a long log are read: of 100000 bytes the first 34464 are passed over. A
  // closing line further back than that is not found.
  std::uint64_t from = rf.size() > tail ? rf.size() - tail : 0;
  std::vector<std::uint8_t> bytes(std::size_t(rf.size() - from));
  if (!disk::seek(rf, from)) {
    trouble = "cannot be read";
    return "";
  }
  disk::valued<std::size_t> got = disk::read(rf, bytes);
  if (!got) {
    trouble = got.why() ? got.why()->reason : "cannot be read";
    return "";
  }
  std::string text(bytes.begin(), bytes.begin() + std::ptrdiff_t(*got));
  std::string found;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;  // a line still being written
    std::string line = text.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Each match replaces the one before, so the last complete closing line in the tail is what
    // comes back. With none, `found` stays empty and show_last_run says so.
    if (line.find(" end status ") != std::string::npos) found = line;
    at = nl + 1;
  }
  return found;
}

// The sends noted as sent, which a rerun does not append again.
void show_sent_notes(sheet& out, const settings& s) {
  std::string notes_text;
  if (disk::read_whole(disk::host_path(sent_notes_path(s.datadir)), notes_text) ==
      disk::whole_read::done) {
    std::size_t notes = 0;
    // A note counts by its newline, so a last line without one is not counted.
    for (char ch : notes_text) notes += ch == '\n';
    if (notes > 0)
      out.line("BRIMLET.SNT: " + std::to_string(notes) +
               (notes == 1 ? " send" : " sends") +
               " noted as sent: a rerun of it appends nothing (a note goes after a day).");
  }
}

// With --log, the closing line of the last run it holds.
void show_last_run(sheet& out, const settings& s) {
  if (!s.logfile.empty()) {
    std::string trouble;
    std::string last = last_run_line(s.logfile, trouble);
    if (!trouble.empty())
      out.line("Last run: " + s.logfile + " cannot be read (" + trouble + ").");
    else if (last.empty())
      out.line("Last run: " + s.logfile + " holds no run's closing line.");
    else
      out.line("Last run: " + last);
  }
}

// The rules in force, and each one every receive run would stop on.
void show_rules(sheet& out, const settings& s) {
  if (s.rules.in_force) {
    // judge_rules also looks at directories on disk, so a rule that parsed well can still be
    // listed as one that stops a run.
    std::vector<std::string> bad = judge_rules(s);
    out.line("Rules in force from " + shown(s.rules.file) + ":" +
             (s.rules.rules.empty() ? " none" : ""));
    for (const rule& x : s.rules.rules) out.line("  " + shown(rule_text(x)));
    for (const std::string& b : bad)
      out.for_sysop("  every receive run would stop: " + b + " (brimlet --check lists them all)");
  }
}

}  // namespace

// Fills the settings first, then shows each part of the board in turn on one sheet. Returns 0 when
// nothing waits for the sysop and 1 otherwise, a missing data directory included.
int board_status(const command_line& c) {
  settings s;
  if (c.config) s.config = *c.config;
  if (c.log) s.logfile = *c.log;
  read_in_data(s);
  apply_options(c.dos, s, c.names_from);
  sheet out;
  out.line("Board of node " + std::to_string(s.thisnode) + ": data directory " + s.datadir +
           ", receive directory " + s.rcvdir);
  // The data directory is taken from the path of EXTERNAL.NET, and an empty one is looked at as
  // ".". Only a missing directory ends the run here: one whose status is an error goes on to the
  // lines below.
  disk::host_path_t data_host =
      disk::dir_of(disk::host_path(board::path(board::file::inbound, s)));
  if (disk::status(data_host.empty() ? disk::host_path_t(".") : data_host).state ==
      disk::host_status::missing) {
    out.for_sysop("The data directory " + s.datadir + " does not exist: brimlet --check says "
                  "what to do.");
    // This path has called for_sysop just once, so the count is written out.
    out.line("1 thing waits for the sysop.");
    return 1;
  }
  show_packets(out, "P0.NET", board::path(board::file::outbound, s), "",
               ": for the network software to carry on");
  show_packets(out, "LOCAL.NET", board::path(board::file::local, s), "",
               ": mail for the network software to deliver here");
  show_packets(out, "EXTERNAL.NET", board::path(board::file::inbound, s),
               ": nothing to receive now", ": for the next receive run");
  // Unlike the three files above, which get a line saying "none", this one is mentioned only when
  // a claim waits.
  if (claimed_inbound_waits(s))
    show_packets(out, "BRIMLET.INB", claimed_path(s.datadir), "",
                 ": EXTERNAL.NET as a pass that stopped claimed it; the next receive run "
                 "takes it first");

  // Needs s.config as set above, since without a named file the rules are looked for beside it,
  // and must come before show_rules, which reads s.rules.
  read_rules(s, c.rules);
  // What an interrupted run left, and what the next run does with it.
  left_for_next_run left = look_at_left_runs(s.datadir, board_of_run(s));
  for (const std::string& l : left.lines) out.line(l);
  if (left.stops) out.for_sysop("  " + left.message);
  for (const std::string& l : hooks_left_lines(s)) out.line(l);

  // Damaged inbound set aside, and a damaged duplicates record.
  for (int n = 1; n <= 99; ++n) {
    // The number fills the last two places of the name: 7 gives EXTERNAL.B07 in the data
    // directory. All 99 are tried, as the numbers present may have gaps.
    std::string dos = board::path(board::file::set_aside, s, n);
    disk::host_status st = disk::status(disk::host_path(dos));
    if (st.state != disk::host_status::present) continue;
    out.for_sysop(dos + ": the damaged rest of an inbound file, set aside by a receive run. "
                  "Look at it (pktdump " + dos + "), then move it away or delete it.");
  }
  std::string damaged = board::path(board::file::dupes_damaged, s);
  if (disk::status(disk::host_path(damaged)).state == disk::host_status::present)
    out.for_sysop(damaged + ": a damaged duplicates record, set aside. Look at it, then "
                  "delete it.");

  show_sent_notes(out, s);
  show_last_run(out, s);
  show_rules(out, s);
  if (out.waits == 0) {
    out.line("Nothing waits for the sysop.");
    return 0;
  }
  out.line(std::to_string(out.waits) + (out.waits == 1 ? " thing waits" : " things wait") +
           " for the sysop.");
  return 1;
}
