#include <algorithm>
#include <cstdint>

#include "base/console.h"
#include "front/front.h"
#include "base/support.h"
#include "platform/disk.h"

namespace {

// The value read as a decimal long (leading blanks and a sign accepted,
// stopping at the first non-digit), kept to its low 16 bits. Digits are
// accumulated modulo 65536, so any length of number gives its true residue.
std::uint16_t node_number(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint16_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::uint16_t(value * 10 + (text[i] - '0'));
  return negative ? std::uint16_t(-value) : value;
}

bool all_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A directory option's value with one separator at its end: a '\' is added
// unless a '\' or a '/' (a separator too on every host) ends it already, so
// that /Dnodir/ is shown as nodir/, never as nodir/\.
void end_with_separator(std::string& dir) {
  if (!dir.empty() && dir.back() == '/') return;
  checkslash(dir);
}

bool is_option_letter(char c) {
  switch (c) {
    case 'D': case 'd': case 'R': case 'r': case 'N': case 'n': case 'F': case 'f':
      return true;
    default:
      return false;
  }
}

// An argument like /home/sysop/NEWS.TXT: a host path, not an option, when its
// letter after the '/' is none of the options and another '/' follows. No
// DOS option holds a '/', so nothing a DOS batch file passes changes meaning,
// and a path that is missing is a file that is missing, not a receive.
bool host_file_path(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '/' && !is_option_letter(arg[1]) &&
         arg.find('/', 2) != std::string::npos;
}

// The ways people ask for help on DOS and on POSIX hosts.
bool asks_for_help(const std::string& arg) {
  return arg == "/?" || arg == "-?" || arg == "/h" || arg == "-h" || arg == "/H" || arg == "-H";
}

// A long option written as DOS options are ("-check", "/KEEP", "-log=FILE"):
// its right spelling, or nothing.
std::string long_word(const std::string& arg) {
  if (arg.size() < 3 || (arg[0] != '-' && arg[0] != '/') || arg[1] == '-') return "";
  std::string word = disk::fold_case(arg.substr(1, arg.find('=') - 1));
  for (const char* known : {"help", "version", "check", "status", "dry-run", "keep", "dupes",
                            "quiet", "log", "config", "summary", "rules"})
    if (word == known) return std::string("--") + known;
  return "";
}

}  // namespace

command_line split_command_line(const std::vector<std::string>& args) {
  command_line c;
  bool names_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!names_only && arg.rfind("--", 0) == 0) {
      // --log FILE or --log=FILE; the leftmost of each counts.
      auto value_of = [&](const char* name, std::optional<std::string>& into) {
        std::string n = name;
        if (arg != n && arg.rfind(n + "=", 0) != 0) return false;
        std::optional<std::string> v;
        if (arg.size() > n.size()) {
          v = arg.substr(n.size() + 1);
        } else if (i + 1 < args.size()) {
          v = args[++i];
        }
        if (!v || v->empty()) {
          if (c.needs_value.empty()) c.needs_value = n;
        } else if (!into) {
          into = v;
        }
        return true;
      };
      if (value_of("--log", c.log) || value_of("--config", c.config) || value_of("--rules", c.rules)) {
      } else if (arg == "--dry-run") {
        c.dry_run = true;
      } else if (arg == "--keep") {
        c.keep = true;
      } else if (arg == "--dupes") {
        c.dupes = true;
      } else if (arg == "--quiet") {
        c.quiet = true;
      } else if (arg == "--summary") {
        c.summary = true;
      } else if (arg == "--") {
        names_only = true;
        c.names_from = c.dos.size();
      } else if (arg == "--help") {
        c.help = true;
      } else if (arg == "--version") {
        c.version = true;
      } else if (arg == "--check") {
        c.check = true;
      } else if (arg == "--status") {
        c.status = true;
      } else if (c.unknown.empty()) {
        c.unknown = arg;
      }
      continue;
    }
    if (!names_only && asks_for_help(arg)) {
      c.help = true;
    } else if (std::string meant = names_only ? "" : long_word(arg);
               !meant.empty() && c.misspelt.empty()) {
      c.misspelt = arg;
      c.meant = meant;
    }
    c.dos.push_back(arg);
  }
  return c;
}

void apply_options(const std::vector<std::string>& args, settings& s, std::size_t names_from) {
  s.sendfile.clear();
  s.destnode = 0;
  s.globalfeedback = false;
  s.destnode_option.clear();
  s.destnode_next.clear();
  s.node_after_names.clear();
  s.datadir_given = s.rcvdir_given = false;
  for (std::size_t i = args.size(); i-- > 0;) {
    const std::string& arg = args[i];
    if (i >= names_from || arg.empty() || (arg[0] != '-' && arg[0] != '/') ||
        host_file_path(arg)) {
      s.sendfile = arg;
      if (i >= names_from && arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') &&
          (arg[1] == 'N' || arg[1] == 'n'))
        s.node_after_names = arg;
      continue;
    }
    std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
    switch (arg.size() > 1 ? arg[1] : '\0') {
      case 'D':
      case 'd':
        s.datadir = value;
        s.datadir_bare = value.empty();
        s.datadir_given = true;
        end_with_separator(s.datadir);
        break;
      case 'R':
      case 'r':
        s.rcvdir = value;
        s.rcvdir_bare = value.empty();
        s.rcvdir_given = true;
        end_with_separator(s.rcvdir);
        break;
      case 'N':
      case 'n':
        s.destnode = node_number(value);
        s.destnode_option = arg;
        s.destnode_next = i + 1 < args.size() ? args[i + 1] : std::string();
        break;
      case 'F':
      case 'f':
        s.globalfeedback = true;
        break;
      default:
        break;  // unknown options are ignored without a word
    }
  }
}

std::string node_option_fault(const settings& s) {
  const std::string& option = s.destnode_option;
  if (option.size() < 2) return "";
  std::string value = option.substr(2);
  std::string letter = option.substr(0, 2);
  if (value.empty())
    return all_digits(s.destnode_next)
               ? "the node number must follow " + letter + " with no blank between them: " +
                     letter + s.destnode_next
               : "no node number follows it: write the node right after the letter, e.g. " +
                     letter + "3";
  // The number as written, read as the run reads it but without wrapping.
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
  bool negative = i < value.size() && value[i] == '-';
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
  size_t digits_from = i;
  std::uint64_t written = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
    written = std::min<std::uint64_t>(written * 10 + (value[i] - '0'), 1000000000);
  std::string number = value.substr(digits_from, i - digits_from);
  if (number.empty())
    return shown(value) + " is not a number: write the node in decimal, e.g. " + letter + "3";
  if (negative && written != 0) return "-" + number + " is no node: nodes are 1 to 65535";
  if (written > 65535)
    return (written < 1000000000 ? std::to_string(written) : std::string("the number")) +
           " is past 65535, the last node: nodes are 1 to 65535";
  if (written == 0) return "node 0 is no node: nodes are 1 to 65535";
  return "";
}

std::string usage() {
  // The example is pasted into the host's own shell, where a POSIX shell
  // would eat a backslash; a host that keeps drive letters is DOS-like.
  std::string log = disk::keeps_drive_letters() ? "data\\BRIMLET.LOG" : "data/BRIMLET.LOG";
  return "Usage: brimlet FILE /Nnode [/Ddir]       send FILE to node\r\n"
         "       brimlet [/F] [/Ddir] [/Rdir]      receive what EXTERNAL.NET holds\r\n"
         "       brimlet --check [/Ddir] [/Rdir]   check BRIMLET.CFG, change nothing\r\n"
         "       brimlet --status [/Ddir] [/Rdir]  show what waits on the board, change nothing\r\n"
         "       brimlet --help | --version\r\n"
         "\r\n"
         "Options begin with / or -, in either case; the leftmost of each counts.\r\n"
         "  /Ddir    data directory instead of the configured one\r\n"
         "  /Rdir    receive directory instead of the configured one\r\n"
         "  /Nnode   the node a file is sent to\r\n"
         "  /F       mail the receive report to user 1 through LOCAL.NET\r\n"
         "  --       what follows is a file name, even when it starts with /\r\n"
         "\r\n"
         "For a board's file desk, each off unless given:\r\n"
         "  --config FILE  read FILE instead of BRIMLET.CFG in the current directory\r\n"
         "  --rules FILE   read the rules for what arrives from FILE, not BRIMLET.RUL\r\n"
         "  --log FILE     append a line per event to FILE (received, sent, refused...)\r\n"
         "  --dry-run      say what the run would do, change no file\r\n"
         "  --keep         never replace a received file: take NAME.001, NAME.002...\r\n"
         "  --dupes        skip a file received before (BRIMLET.DUP keeps the newest)\r\n"
         "  --quiet        print nothing but errors\r\n"
         "  --summary      end with a line of what the run did (received, refused...)\r\n"
         "A scheduled receive, for example:\r\n"
         "  brimlet /F --log " + log + " --keep --dupes --quiet\r\n"
         "\r\n"
         "BRIMLET.CFG, in the current directory, gives three values, each after an @:\r\n"
         "this node's number, the data directory and the receive directory.\r\n"
         "\r\n"
         "Exit status: 0 when the job is done (also when there was nothing to\r\n"
         "receive), 1 on any error.\r\n";
}
