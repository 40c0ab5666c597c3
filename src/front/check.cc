#include <string>
#include <vector>

#include "base/console.h"
#include "front/front.h"
#include "platform/disk.h"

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

std::string state_of(const std::string& host) {
  disk::host_status st = disk::status_host(host);
  if (st.state == disk::host_status::missing) return "missing";
  if (st.state == disk::host_status::error) return "cannot be looked at";
  bool writable = st.directory ? disk::can_write_dir(host) : disk::can_write_host(host);
  return writable ? "exists, writable" : "exists, NOT writable";
}

bool st_blank(const std::string& dos) { return dos.back() == ' ' || dos.back() == '\t'; }

// A DOS path that starts at the root: C:\BBS\DATA\ or \BBS\DATA\.
bool from_the_root(const std::string& dos) {
  std::string rest = dos;
  if (rest.size() >= 2 && rest[1] == ':') rest = rest.substr(2);
  return !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
}

void check_directory(report& r, const char* label, const char* what, const std::string& dos,
                     bool configured, bool bare) {
  std::string host = disk::absolute(disk::host_path(dos));
  r.line(std::string(label) + " " + dos + "  ->  " + host + "  (" +
         (dos.empty() ? std::string("not given") : state_of(host)) + ")");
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
  bool ends_as_directory = dos.back() == '\\' || dos.back() == '/';
  if (configured && !ends_as_directory)
    r.problem(std::string("the ") + what + " does not end in \\: file names are joined straight "
              "onto it, so it names files beside it. Add a \\ at its end.");
  disk::host_status st = disk::status_host(host);
  if (ends_as_directory && st.state == disk::host_status::missing)
    r.problem(std::string("the ") + what + " does not exist: create " + host + " or fix the path.");
  else if (ends_as_directory && st.state == disk::host_status::present && !st.directory)
    r.problem(std::string("the ") + what + " is not a directory.");
  if (host == "/")
    r.warning(std::string("the ") + what + " is the root of the file system.");
  else if (from_the_root(dos) && !disk::keeps_drive_letters())
    r.warning(std::string("the ") + what + " starts at the root of the file system (" + host +
              " on this host; a drive letter is dropped). For a directory below the current "
              "one, leave out the drive and the first \\.");
}

}  // namespace

int check_configuration(const command_line& c) {
  report r;
  std::string cfg = c.config.value_or("BRIMLET.CFG");
  std::string cfg_host = disk::absolute(disk::host_path(cfg));
  disk::file f = disk::open_read(cfg);
  if (!f.is_open()) {
    r.line(cfg + "  ->  " + cfg_host + "  (missing)");
    r.problem("there is no " + cfg + (c.config ? "" : " in the current directory") +
              ". Make one of three lines, "
              "each a label, an @ and a value: the node number, the data directory and the "
              "receive directory, e.g. \"Node number @2\", \"Data directory @DATA\\\", "
              "\"Receive directory @RECEIVE\\\".");
    r.line("1 problem: a run would not work as it stands.");
    return 1;
  }
  std::vector<std::uint8_t> text;
  std::vector<std::uint8_t> buf(64 * 1024);
  for (long long n; (n = disk::read(f, buf)) > 0;) text.insert(text.end(), buf.begin(), buf.begin() + n);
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

  r.line("Node number " + std::to_string(s.thisnode));
  if (s.thisnode == 0)
    r.problem("the node number is 0 (missing, or not digits right after the @): file packets "
              "for this board would never be taken.");
  check_directory(r, "Data directory", "data directory", s.datadir, s.datadir == configured_data,
                  s.datadir_bare);
  check_directory(r, "Receive directory", "receive directory", s.rcvdir,
                  s.rcvdir == configured_rcv, s.rcvdir_bare);
  for (const char* name : {"P0.NET", "EXTERNAL.NET", "LOCAL.NET"}) {
    std::string host = disk::absolute(disk::host_path(s.datadir + name));
    std::string state = state_of(host);
    if (state == "missing")
      state = std::string(name) == "EXTERNAL.NET" ? "missing: nothing to receive now"
                                                  : "missing: made when first needed";
    r.line(std::string(name) + "  ->  " + host + "  (" + state + ")");
  }
  if (r.problems == 0) {
    r.line("A run would work.");
    return 0;
  }
  r.line(std::to_string(r.problems) + (r.problems == 1 ? " problem" : " problems") +
         ": a run would not work as it stands.");
  return 1;
}
