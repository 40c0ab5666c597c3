#include <string>
#include <vector>

#include "base/console.h"
#include "front/front.h"
#include "packet/board.h"
#include "packet/run_record.h"
#include "platform/disk.h"
#include "platform/whole_file.h"
#include "platform/process.h"

namespace {

constexpr std::uint8_t end_of_data = 0x1A;

struct report {
  int problems = 0;
  void line(const std::string& text) { say(text + "\r\n"); }
  void problem(const std::string& text) {
    ++problems;
    line("  Problem: " + text);
  }
  void warning(const std::string& text) { line("  Warning: " + text); }
};

// What a host path names, written without the '/' a directory setting ends
// in, so that a file in the place of a directory shows as a file.
disk::host_status status_of(const disk::host_path_t& host) {
  std::string bare = host.str();
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  return disk::status_host(disk::host_path_t(bare));
}

// Whether a run could write here, found by writing as the run does: a file is
// made in the directory and removed again, or the packet file is opened for
// appending. `why` gets the host's reason when not.
bool writable_dir(const disk::host_path_t& dir, std::string& why) {
  // Of the form of the run's temporary files, which no received file takes.
  disk::host_path_t probe = disk::join(
      dir, board::entry_of(board::file::temp).name + strf("check-%ld.tmp", host::process_id()));
  disk::file f = disk::create_new_host(probe);
  const auto& failed = f.why();
  if (!f.is_open()) {
    why = failed ? failed->reason : "unknown error";
    return false;
  }
  f.close();
  disk::remove_host(probe);
  return true;
}

bool writable_file(const std::string& dos, std::string& why) {
  disk::opened o = disk::open_appending(disk::host_path(dos));
  std::optional<disk::failure> failed = o.f.why();
  if (o.created) {  // it went meanwhile: what this made goes again
    o.f.close();
    disk::remove_host(o.host);
  }
  if (!o.f.is_open()) {
    why = failed ? failed->reason : "unknown error";
    return false;
  }
  return true;
}

// A file the run reads or writes in the data directory, and what is wrong
// with it. `needed`: a run cannot work when it cannot write it.
struct board_file {
  std::string line;     // what it is, for the line about it
  std::string problem;  // empty when none
};

board_file look_at_file(const board::entry& e, const std::string& dos, bool needed) {
  std::string name = e.name;
  disk::host_path_t host = disk::absolute(disk::host_path(dos));
  disk::host_status st = disk::status_host(host);
  board_file b;
  std::string why;
  if (st.state == disk::host_status::missing) {
    // Only the network software fills it: missing, nothing has come yet.
    b.line = e.writes == board::writer::network_software ? "missing: nothing to receive now"
                                                         : "missing: made when first needed";
  } else if (st.state == disk::host_status::error) {
    b.line = "cannot be looked at";
    b.problem = name + " cannot be looked at: a run could not use it.";
  } else if (!st.regular) {
    b.line = st.directory ? "a directory, NOT a file" : "NOT a regular file";
    b.problem = name + " is " + (st.directory ? "a directory" : "not a regular file") +
                ": the network software cannot keep packets in it. Move it away.";
  } else if (writable_file(dos, why)) {
    b.line = "exists, writable";
  } else {
    b.line = "exists, NOT writable";
    if (needed)
      b.problem = name + " is not writable for this user (" + shown(why) +
                  "): a run would fail. Give this user write permission on it.";
  }
  return b;
}

bool st_blank(const std::string& dos) { return dos.back() == ' ' || dos.back() == '\t'; }

// A DOS path that starts at the root of a drive: C:\BBS\DATA\, C:/BBS/ or
// \BBS\DATA\. A host path such as /bbs/data/ is meant as it is written.
bool from_the_root(const std::string& dos) {
  bool drive = dos.size() >= 2 && dos[1] == ':';
  std::string rest = drive ? dos.substr(2) : dos;
  return !rest.empty() && (rest[0] == '\\' || (drive && rest[0] == '/'));
}

void check_directory(report& r, const char* label, const char* what, const std::string& dos,
                     bool configured, bool bare) {
  disk::host_path_t host = disk::absolute(disk::host_path(dos));
  bool ends_as_directory = !dos.empty() && (dos.back() == '\\' || dos.back() == '/');
  disk::host_status st = status_of(host);
  std::string why;
  bool writable = true;
  std::string state = "not given";
  if (dos.empty()) {
  } else if (st.state == disk::host_status::missing) {
    state = "missing";
  } else if (st.state == disk::host_status::error) {
    state = "cannot be looked at";
  } else if (!st.directory) {
    state = "a file, NOT a directory";
  } else {
    writable = !ends_as_directory || writable_dir(host, why);
    state = writable ? "exists, writable" : "exists, NOT writable";
  }
  r.line(std::string(label) + " " + dos + "  ->  " + host + "  (" + state + ")");
  if (bare) {
    r.problem(std::string("the option for the ") + what +
              " has no directory right after it: it would be the root of the file system.");
    return;
  }
  if (dos.empty()) {
    r.problem(std::string("no ") + what + " is given: write it after the @ of its line, ending in \\.");
    return;
  }
  if (st_blank(dos))
    r.problem(std::string("the ") + what + " ends with a blank, which is part of the name: remove it.");
  if (configured && !ends_as_directory)
    r.problem(std::string("the ") + what + " does not end in \\: file names are joined straight "
              "onto it, so it names files beside it. Add a \\ at its end.");
  if (ends_as_directory && st.state == disk::host_status::missing)
    r.problem(std::string("the ") + what + " does not exist: create " + host + " or fix the path.");
  else if (ends_as_directory && st.state == disk::host_status::error)
    r.problem(std::string("the ") + what + " cannot be looked at: a run could not use it.");
  else if (ends_as_directory && st.state == disk::host_status::present && !st.directory)
    r.problem(std::string("the ") + what + " is a file, not a directory: move the file away "
              "and create the directory, or fix the path.");
  else if (!writable)
    r.problem(std::string("the ") + what + " is not writable for this user (" + shown(why) +
              "): a run would fail. Give this user write permission on it.");
  if (host.str() == "/")
    r.warning(std::string("the ") + what + " is the root of the file system.");
  else if (from_the_root(dos) && !disk::keeps_drive_letters())
    r.warning(std::string("the ") + what + " starts at the root of the file system (" + host +
              " on this host; a drive letter is dropped). For a directory below the current "
              "one, leave out the drive and the first \\.");
}

}  // namespace

int check_configuration(const command_line& c) {
  report r;
  std::string cfg = c.config.value_or(board::entry_of(board::file::config).name);
  disk::host_path_t cfg_host = disk::absolute(disk::host_path(cfg));
  std::string whole;
  disk::whole got = disk::read_whole(disk::host_path(cfg), whole);
  if (got == disk::whole_read::failed || got == disk::whole_read::too_large) {
    const auto& why = got.why;
    r.line(cfg + "  ->  " + cfg_host + "  (cannot be read)");
    r.problem(cfg + " cannot be read" + (why ? ": " + why->reason : std::string()) +
              ". A run would stop on it.");
    r.line("1 problem: a run would not work as it stands.");
    return 1;
  }
  if (got == disk::whole_read::missing) {
    r.line(cfg + "  ->  " + cfg_host + "  (missing)");
    r.problem("there is no " + cfg + (c.config ? "" : " in the current directory") +
              ". Make one of three lines, "
              "each a label, an @ and a value: the node number, the data directory and the "
              "receive directory, e.g. \"Node number @2\", \"Data directory @DATA\\\", "
              "\"Receive directory @RECEIVE\\\".");
    r.line("1 problem: a run would not work as it stands.");
    return 1;
  }
  std::vector<std::uint8_t> text(whole.begin(), whole.end());
  r.line(cfg + "  ->  " + cfg_host + "  (exists)");

  // The values as a run reads them, then the options over them.
  std::vector<std::uint8_t> data = text;
  data.push_back(end_of_data);
  settings s;
  parse_config(data, s);
  int ats = 0;
  std::size_t stop_at = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == end_of_data) {
      stop_at = i;
      break;
    }
    if (text[i] == '@') ++ats;
  }
  bool only_blanks_after = true;
  for (std::size_t i = stop_at + 1; i < text.size(); ++i)
    if (text[i] != end_of_data && text[i] != '\r' && text[i] != '\n' && text[i] != ' ')
      only_blanks_after = false;
  if (stop_at < text.size() && !only_blanks_after)
    r.problem("BRIMLET.CFG holds a Ctrl-Z (end of data) before its end: nothing after it is "
              "read. Remove it.");
  if (ats < 3)
    r.problem("BRIMLET.CFG gives " + std::to_string(ats) + " of its three values (each comes "
              "after an @): the node number, the data directory, the receive directory.");
  std::string configured_data = s.datadir, configured_rcv = s.rcvdir;
  apply_options(c.dos, s, c.names_from);
  s.dupes = c.dupes;

  // The digits as written: a run keeps only their value modulo 65536.
  std::uint64_t written = 0;
  std::size_t at = 0;
  while (at < stop_at && text[at] != '@') ++at;
  for (++at; at < stop_at && text[at] >= '0' && text[at] <= '9'; ++at)
    written = std::min<std::uint64_t>(written * 10 + (text[at] - '0'), 1000000000);
  r.line("Node number " + std::to_string(s.thisnode));
  if (written > 65535)
    r.problem("the node number " + (written < 1000000000 ? std::to_string(written) : "written") +
              " is past 65535, the last node: a run would take it as " +
              std::to_string(s.thisnode) + ". Nodes are 1 to 65535.");
  else if (s.thisnode == 0)
    r.problem("the node number is 0 (missing, or not digits right after the @): file packets "
              "for this board would never be taken.");
  check_directory(r, "Data directory", "data directory", s.datadir, s.datadir == configured_data,
                  s.datadir_bare);
  check_directory(r, "Receive directory", "receive directory", s.rcvdir,
                  s.rcvdir == configured_rcv, s.rcvdir_bare);
  // The packet files, which the network software shares: P0.NET every run
  // writes; EXTERNAL.NET a run renames or deletes, which the data directory
  // decides; LOCAL.NET only a run under /F writes.
  for (const board::entry& e : board::entries()) {
    if (e.where != board::dir::data ||
        (e.writes != board::writer::network_software && e.writes != board::writer::both))
      continue;
    std::string dos = board::path(e.id, s);
    std::string n = e.name;
    bool needed = e.writes == board::writer::both && board::used_by(e, s, true);
    board_file b = look_at_file(e, dos, needed);
    r.line(n + "  ->  " + disk::absolute(disk::host_path(dos)) + "  (" + b.line + ")");
    if (!b.problem.empty())
      r.problem(b.problem);
    else if (e.id == board::file::local && b.line == "exists, NOT writable")
      r.warning("LOCAL.NET is not writable for this user: a run under /F could not mail its "
                "report.");
  }
  // Under --dupes a run reads BRIMLET.DUP, then replaces it whole by a
  // rename: one it cannot read stops the run.
  if (s.dupes) {
    std::string dos = board::path(board::file::dupes, s);
    disk::host_path_t host = disk::absolute(disk::host_path(dos));
    disk::host_status st = disk::status_host(host);
    std::string state = "missing: made when first needed", problem;
    if (st.state == disk::host_status::present && st.regular) {
      disk::file f = disk::open_read_host(host);
      state = f.is_open() ? "exists, readable" : "exists, NOT readable";
      if (!f.is_open())
        problem = std::string("BRIMLET.DUP cannot be read by this user (") +
                  shown(f.why() ? f.why()->reason : "unknown error") +
                  "): a run under --dupes would fail. Give this user read and write "
                  "permission on it.";
    } else if (st.state != disk::host_status::missing) {
      state = "NOT a regular file";
    }
    r.line(std::string("BRIMLET.DUP  ->  ") + host + "  (" + state + ")");
    if (!problem.empty()) r.problem(problem);
  }
  // Damaged inbound set aside by a receive run waits for the sysop; the
  // network software does not take it for a packet file.
  for (int n = 1; n <= 99; ++n) {
    std::string dos = board::path(board::file::set_aside, s, n);
    if (disk::status_host(disk::host_path(dos)).state != disk::host_status::present) continue;
    r.warning(dos + " holds the damaged rest of an inbound file, set aside by a receive run: "
              "look at it (pktdump " + dos + "), then move it away or delete it.");
  }
  // A run finishes what an interrupted one left first; one that needs the
  // sysop stops every run.
  std::string record = record_path(s.datadir);
  disk::host_path_t record_host = disk::absolute(disk::host_path(record));
  disk::host_status record_st = disk::status_host(record_host);
  if (record_st.state == disk::host_status::present && !record_st.regular) {
    r.line(std::string(board::entry_of(board::file::record).name) + "  ->  " + record_host +
           "  (NOT a file)");
    r.problem("BRIMLET.JNL is not a file: every run would stop on it. Move it away.");
  } else if (record_st.state != disk::host_status::missing) {
    repair_outcome left = repair(record, board_of(s.datadir, s.rcvdir), true);
    bool stops = left.state == repair_outcome::needs_sysop || left.state == repair_outcome::failed;
    r.line(std::string(board::entry_of(board::file::record).name) + "  ->  " + record_host +
           "  (left by an interrupted run" +
           (stops ? ")" : ": a run finishes its work first)"));
    if (stops) {
      std::string says = left.message;
      while (!says.empty() && (says[0] == '\r' || says[0] == '\n')) says.erase(0, 1);
      r.problem("every run would stop: " + says);
    }
  }
  if (r.problems == 0) {
    r.line("A run would work.");
    return 0;
  }
  r.line(std::to_string(r.problems) + (r.problems == 1 ? " problem" : " problems") +
         ": a run would not work as it stands.");
  return 1;
}
