#include <algorithm>
#include <cstdio>
#include <array>
#include <string>
#include <vector>

#include "base/console.h"
#include "front/front.h"
#include "packet/board.h"
#include "packet/run_record.h"
#include "receive/hold.h"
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
  return disk::status(disk::host_path_t(bare));
}

// Whether a run could write here, found by writing as the run does: a file is
// made in the directory and removed again, or the packet file is opened for
// appending. `why` gets the host's reason when not.
bool writable_dir(const disk::host_path_t& dir, std::string& why) {
  // Of the form of the run's temporary files, which no received file takes.
  disk::host_path_t probe = disk::join(
      dir, board::entry_of(board::file::temp).name + strf("check-%ld.tmp", host::process_id()));
  disk::file f = disk::open(probe, disk::open_for::create_new);
  const auto& failed = f.why();
  if (!f.is_open()) {
    why = failed ? failed->reason : "unknown error";
    return false;
  }
  f.close();
  disk::remove(probe);
  return true;
}

bool writable_file(const std::string& dos, std::string& why) {
  disk::host_path_t host = disk::host_path(dos);
  disk::file f = disk::open(host, disk::open_for::appending);
  std::optional<disk::failure> failed = f.why();
  if (f.created()) {  // it went meanwhile: what this made goes again
    f.close();
    disk::remove(host);
  }
  if (!f.is_open()) {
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
  disk::host_status st = disk::status(host);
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

// A DOS path that starts at the root of a drive: C:\BBS\DATA\, C:/BBS/ or
// \BBS\DATA\. A host path such as /bbs/data/ is meant as it is written.
bool from_the_root(const std::string& dos) {
  bool drive = dos.size() >= 2 && dos[1] == ':';
  std::string rest = drive ? dos.substr(2) : dos;
  return !rest.empty() && (rest[0] == '\\' || (drive && rest[0] == '/'));
}

// `written`: the file or an option gives the value (else the file lacks it,
// which is a problem of its own).
void check_directory(report& r, const char* label, const char* what, const std::string& dos,
                     bool bare, bool written) {
  disk::host_path_t host = disk::absolute(disk::host_path(dos));
  bool ends_as_directory = !dos.empty() && (dos.back() == '\\' || dos.back() == '/');
  disk::host_status st = status_of(host);
  std::string why;
  bool writable = true;
  std::string state = written ? "empty: the current directory" : "not given";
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
  r.line(std::string(label) + " " + shown(dos) + "  ->  " + shown(host.str()) + "  (" + state +
         ")");
  if (bare) {
    r.problem(std::string("the option for the ") + what +
              " has no directory right after it: it would be the root of the file system.");
    return;
  }
  if (dos.empty()) {
    if (written)
      r.warning(std::string("the ") + what + " is empty: a run uses the current directory.");
    return;
  }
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

// One of the three values as the file gives it.
struct value_seen {
  bool found = false;
  std::string label;  // what stands before its '@' on its line
  std::string text;   // from its '@' to the end of its line
};

// The three values found as a run finds them: each after the next '@', the
// node number ending at its first non-digit, a directory at its line's end.
std::array<value_seen, 3> values_of(const std::vector<std::uint8_t>& text, std::size_t end) {
  std::array<value_seen, 3> v;
  std::size_t from = 0;  // where the next label may begin
  for (std::size_t k = 0; k < v.size(); ++k) {
    std::size_t at = from;
    while (at < end && text[at] != '@') ++at;
    if (at >= end) break;
    std::size_t line = at;
    while (line > from && text[line - 1] != '\r' && text[line - 1] != '\n') --line;
    std::size_t stop = at + 1;
    while (stop < end && text[stop] != '\r' && text[stop] != '\n') ++stop;
    v[k].found = true;
    v[k].label.assign(text.begin() + line, text.begin() + at);
    v[k].text.assign(text.begin() + at + 1, text.begin() + stop);
    from = at + 1;
    if (k == 0)
      while (from < end && text[from] >= '0' && text[from] <= '9') ++from;
    else
      from = stop;
  }
  return v;
}

const char* const value_names[3] = {"node number", "data directory", "receive directory"};

// The value a label names (0, 1, 2), or -1 when it names none or several.
int label_names(const std::string& label) {
  std::string l = disk::fold_case(label);
  bool said[3] = {l.find("node") != std::string::npos, l.find("data") != std::string::npos,
                  l.find("receiv") != std::string::npos || l.find("rcv") != std::string::npos};
  int which = -1;
  for (int k = 0; k < 3; ++k) {
    if (!said[k]) continue;
    if (which >= 0) return -1;
    which = k;
  }
  return which;
}

std::string without_trailing_blanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string first_control_byte(const std::string& text) {
  for (unsigned char b : text)
    if (b < 0x20 || b == 0x7F) return strf("\\x%02X", b);
  return "";
}

// A directory from the file as a run takes it: blanks at its end are no part
// of a DOS path, and its last name is a directory, so it gets its separator
// (a '/' where the path is written with them).
void judge_directory(config_judgement& j, int k, const value_seen& v, std::string& dir) {
  std::string what = value_names[k];
  std::string meant = without_trailing_blanks(dir);
  if (!meant.empty() && meant.find_first_not_of("0123456789") == std::string::npos) {
    j.problems.push_back({"the " + what + " is " + meant + ", which is a number, not a "
                              "directory: a line above it has no @, or the lines are out of order.",
                          true});
    return;
  }
  std::string why;
  if (meant != dir) why = "blanks at the end are no part of a path";
  if (!meant.empty() && meant.back() != '\\' && meant.back() != '/') {
    bool slashes = meant.find('/') != std::string::npos && meant.find('\\') == std::string::npos;
    meant += slashes ? '/' : '\\';
    why += std::string(why.empty() ? "" : ", and ") + "it names a directory, so it ends in " +
           meant.back();
  }
  if (meant == dir) return;
  j.taken.push_back("the " + what + " \"" + shown(v.text) + "\" is taken as \"" + shown(meant) +
                    "\": " + why + ".");
  dir = meant;
}

// The directories, the packet files and a run record, as a run would meet
// them.
void look_at_board(report& r, const settings& s, const bool (&written)[2]) {
  check_directory(r, "Data directory", "data directory", s.datadir, s.datadir_bare, written[0]);
  check_directory(r, "Receive directory", "receive directory", s.rcvdir, s.rcvdir_bare,
                  written[1]);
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
    disk::host_status st = disk::status(host);
    std::string state = "missing: made when first needed", problem;
    if (st.state == disk::host_status::present && st.regular) {
      disk::file f = disk::open(host, disk::open_for::board);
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
    if (disk::status(disk::host_path(dos)).state != disk::host_status::present) continue;
    r.warning(dos + " holds the damaged rest of an inbound file, set aside by a receive run: "
              "look at it (pktdump " + dos + "), then move it away or delete it.");
  }
  // A run finishes what an interrupted one left first; one that needs the
  // sysop stops every run.
  std::string record = record_path(s.datadir);
  disk::host_path_t record_host = disk::absolute(disk::host_path(record));
  disk::host_status record_st = disk::status(record_host);
  if (record_st.state == disk::host_status::present && !record_st.regular) {
    r.line(std::string(board::entry_of(board::file::record).name) + "  ->  " + record_host +
           "  (NOT a file)");
    r.problem("BRIMLET.JNL is not a file: every run would stop on it. Move it away.");
  } else if (record_st.state != disk::host_status::missing) {
    repair_outcome left = repair(record, board_of_run(s), true);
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
}

// The rules file, when there is one: what it holds, each bad line, and
// whether the hold directory takes files.
void look_at_rules(report& r, settings& s, const command_line& c) {
  read_rules(s, c.rules);
  const board_rules& rules = s.rules;
  if (!rules.in_force) return;
  disk::host_path_t host = disk::absolute(disk::host_path(rules.file));
  r.line("Rules " + shown(rules.file) + "  ->  " + shown(disk::shown_path(host)) +
         strf("  (%zu rules, %zu bad lines)", rules.rules.size(),
              std::size_t(std::count_if(rules.problems.begin(), rules.problems.end(),
                                        [](const rules_problem& p) { return p.line > 0; }))));
  std::vector<std::string> bad = judge_rules(s);
  for (const std::string& b : bad) r.problem(b);
  for (const std::string& w : rules_warnings(s)) r.warning(w);
  const rule* h = hold_rule(rules);
  if (h && bad.empty()) {
    std::string why;
    if (!writable_dir(disk::host_path(h->dir), why))
      r.problem(shown(rules.file) + strf(" line %d: ", h->line) + "the hold directory " +
                shown(h->dir) + " cannot be written: " + why);
  }
  for (const rule& x : rules.rules) {
    std::string why;
    if (x.kind == rule_kind::route && bad.empty() && !writable_dir(disk::host_path(x.dir), why))
      r.problem(shown(rules.file) + strf(" line %d: ", x.line) + "the route directory " +
                shown(x.dir) + " cannot be written: " + why);
  }
}

}  // namespace

namespace {

// A Ctrl-Z that an editor puts at the very end, and line ends after it,
// hide nothing; one before that hides the rest.
void judge_end_of_data(config_judgement& j, const std::vector<std::uint8_t>& text,
                       std::size_t end, const std::string& name) {
  for (std::size_t i = end + 1; i < text.size(); ++i)
    if (text[i] != end_of_data && text[i] != '\r' && text[i] != '\n' && text[i] != ' ') {
      j.problems.push_back({name + " holds a Ctrl-Z (end of data) before its end: nothing "
                                   "after it is read. Remove it.",
                            true});
      break;
    }
}

// A value read under another value's label: a line lost its '@'. And a
// value the run needs that the file does not give.
void judge_labels(config_judgement& j, const std::array<value_seen, 3>& v, const bool (&needed)[3],
                  const std::string& name) {
  for (int k = 0; k < 3; ++k) {
    int says = v[k].found ? label_names(v[k].label) : -1;
    if (says >= 0 && says != k)
      j.problems.push_back({"the value after \"" + shown(without_trailing_blanks(v[k].label)) +
                                " @\" is read as the " + value_names[k] + ", but its label says " +
                                value_names[says] + ": a line above it has no @, or the lines "
                                "are out of order.",
                            true});
  }
  int found = 0;
  for (const value_seen& one : v) found += one.found;
  for (int k = 0; k < 3; ++k)
    if (needed[k] && !v[k].found) {
      j.problems.push_back({name + " gives " + std::to_string(found) + " of its three values "
                                   "(each comes after an @): the node number, the data "
                                   "directory, the receive directory.",
                            true});
      break;
    }
}

// The node number as written: a run keeps only its value modulo 65536.
void judge_node(config_judgement& j, const value_seen& node, std::uint16_t taken_as) {
  std::uint64_t written = 0;
  std::size_t digits = 0;
  for (; digits < node.text.size() && node.text[digits] >= '0' && node.text[digits] <= '9';
       ++digits)
    written = std::min<std::uint64_t>(written * 10 + (node.text[digits] - '0'), 1000000000);
  std::string as_written = without_trailing_blanks(node.text);
  if (digits == 0)
    j.problems.push_back(
        {"the node number is 0 (" +
             (as_written.empty() ? std::string("nothing follows its @")
                                 : "\"" + shown(as_written) + "\" after its @ is not a number") +
             "): file packets for this board would never be taken. Write this board's node, "
             "1 to 65535, right after the @.",
         true});
  else if (written > 65535)
    j.problems.push_back(
        {"the node number " + (written < 1000000000 ? std::to_string(written) : "written") +
             " is past 65535, the last node: a run would take it as " +
             std::to_string(taken_as) + ". Nodes are 1 to 65535.",
         true});
  else if (written == 0)
    j.problems.push_back({"the node number is 0: file packets for this board would never be "
                          "taken. Nodes are 1 to 65535.",
                          true});
}

// The directories the run uses: from the file unless an option replaced it.
// A control byte in a path makes it name another file (a NUL ends it): an
// error wherever it stands, used by this run or not.
void judge_directories(config_judgement& j, const std::array<value_seen, 3>& v, settings& s,
                       bool receiving) {
  struct {
    int k;
    std::string& dir;
    bool given, used;
    const char* option;
  } dirs[] = {{1, s.datadir, s.datadir_given, true, "/D"},
              {2, s.rcvdir, s.rcvdir_given, receiving, "/R"}};
  for (auto& d : dirs) {
    bool odd = false;
    if (v[d.k].found)
      if (std::string b = first_control_byte(v[d.k].text); !b.empty()) {
        odd = true;
        j.problems.push_back({std::string("the ") + value_names[d.k] + " " + shown(v[d.k].text) +
                                  " holds a control byte (" + b + "), which no path holds: "
                                  "remove it.",
                              true});
      }
    if (d.given) {
      if (std::string b = first_control_byte(d.dir); !b.empty())
        j.problems.push_back({std::string("the ") + value_names[d.k] + " given with " +
                                  d.option + ", " + shown(d.dir) + ", holds a control byte (" + b +
                                  "), which no path holds: remove it.",
                              false});
    } else if (d.used && v[d.k].found && !odd) {
      judge_directory(j, d.k, v[d.k], d.dir);
    }
  }
}

}  // namespace

config_judgement judge_configuration(const std::vector<std::uint8_t>& text, settings& s) {
  config_judgement j;
  bool receiving = s.sendfile.empty();
  std::size_t end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == end_of_data) {
      end = i;
      break;
    }
  judge_end_of_data(j, text, end, s.config);
  std::array<value_seen, 3> v = values_of(text, end);
  const bool needed[3] = {true, !s.datadir_given, receiving && !s.rcvdir_given};
  judge_labels(j, v, needed, s.config);
  if (v[0].found) judge_node(j, v[0], s.thisnode);
  judge_directories(j, v, s, receiving);
  return j;
}

void say_taken(const std::string& config, const config_judgement& j) {
  std::fflush(stdout);  // after what the run said so far, in a merged stream too
  for (const std::string& t : j.taken)
    host::put_text(stderr, "brimlet: warning: " + shown(config) + ": " + t + "\n");
}

namespace {

// BRIMLET.CFG as a run reads it; nothing, with the line and the problem
// told, when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_config(report& r, const std::string& cfg,
                                                     bool named) {
  disk::host_path_t cfg_host = disk::absolute(disk::host_path(cfg));
  std::string whole;
  disk::whole got = disk::read_whole(disk::host_path(cfg), whole);
  if (got == disk::whole_read::failed || got == disk::whole_read::too_large) {
    const auto& why = got.why;
    r.line(cfg + "  ->  " + cfg_host + "  (cannot be read)");
    r.problem(cfg + " cannot be read" + (why ? ": " + why->reason : std::string()) +
              ". A run would stop on it.");
    return std::nullopt;
  }
  if (got == disk::whole_read::missing) {
    r.line(cfg + "  ->  " + cfg_host + "  (missing)");
    r.problem("there is no " + cfg + (named ? "" : " in the current directory") +
              ". Make one of three lines, "
              "each a label, an @ and a value: the node number, the data directory and the "
              "receive directory, e.g. \"Node number @2\", \"Data directory @DATA\\\", "
              "\"Receive directory @RECEIVE\\\".");
    return std::nullopt;
  }
  r.line(cfg + "  ->  " + cfg_host + "  (exists)");
  return std::vector<std::uint8_t>(whole.begin(), whole.end());
}

// The values as a run reads them, then the options over them, and what is
// wrong with them. `written` says whether the data and the receive
// directory were given at all.
settings judge_settings(report& r, const command_line& c, const std::string& cfg,
                        const std::vector<std::uint8_t>& text, bool (&written)[2]) {
  std::vector<std::uint8_t> data = text;
  data.push_back(end_of_data);
  settings s;
  parse_config(data, s);
  apply_options(c.dos, s, c.names_from);
  s.dupes = c.dupes;
  s.config = cfg;
  config_judgement j = judge_configuration(text, s);
  std::size_t end = 0;
  while (end < data.size() && data[end] != end_of_data) ++end;
  std::array<value_seen, 3> seen = values_of(data, end);
  written[0] = s.datadir_given || seen[1].found;
  written[1] = s.rcvdir_given || seen[2].found;
  for (const config_fault& f : j.problems) r.problem(f.reason);
  for (const std::string& t : j.taken) r.warning(t);
  if (!s.sendfile.empty())
    if (std::string fault = node_option_fault(s); !fault.empty())
      r.problem(shown(s.destnode_option) + ": " + fault);
  return s;
}

// The last line, and the status: 0 when a run would work.
int verdict(report& r) {
  if (r.problems == 0) {
    r.line("A run would work.");
    return 0;
  }
  r.line(std::to_string(r.problems) + (r.problems == 1 ? " problem" : " problems") +
         ": a run would not work as it stands.");
  return 1;
}

}  // namespace

int check_configuration(const command_line& c) {
  report r;
  std::string cfg = c.config.value_or(board::entry_of(board::file::config).name);
  std::optional<std::vector<std::uint8_t>> text = read_config(r, cfg, c.config.has_value());
  if (!text) return verdict(r);
  bool written[2] = {false, false};
  settings s = judge_settings(r, c, cfg, *text, written);
  r.line("Node number " + std::to_string(s.thisnode));
  // A path with a control byte names another file on the host: nothing is
  // looked at through it.
  if (first_control_byte(s.datadir).empty() && first_control_byte(s.rcvdir).empty())
    look_at_board(r, s, written);
  look_at_rules(r, s, c);
  return verdict(r);
}
