#include "rules_fixture.h"

#include <algorithm>
#include <ctime>

#include "packet/net_header.h"

namespace {

// The rules, a line or more for each keyword. Each keyword to come gets its
// line here, where its comment stands; the comment says what the checks
// (check_rules in the crash sweep, check_after in the power-cut test, the
// soak's check) must then verify.
std::string rules_lines() {
  return
      "# The board's rules for the exactly-once checks.\r\n"
      "accept 1-2\r\n"      // the first line that names a sender decides
      "refuse 3\r\n"        // held: each once, never in the receive directory
      "accept *\r\n"
      "max 5 20000\r\n"     // a larger file from 5 is held, by size
      "keep *.TXT\r\n"      // a clash on a .TXT keeps both, whatever --keep says
      "replace *\r\n"       // every other clash replaces, --keep or not
      "hold held\r\n"
      // route NODES MASK DIR: "route 6 *.ZIP area" (area/ beside held/,
      //   made by put_rules_fixture): SMALL.ZIP lands in area/ once, whole,
      //   and not in rcv/; a kill between the placing and the pass's end
      //   leaves it there once after any rerun.
      // reserve KIB: "reserve 1" (always met on a test's file system): the
      //   checks stay as they are, the free-space call swept like the rest.
      // exec COMMAND ARG... / exectime SECONDS: "exec HOOK %f %s %r" with a
      //   hook of the test's own that appends "%f %s %r" to a file beside
      //   held/, and "exectime 10": each landed file's line stands there
      //   once with %r 0, or once more with %r 1 only after a kill cut the
      //   first call short; no line for a held file.
      // list FILE: "list FILES.BBS": FILES.BBS in rcv/ (and area/) holds one
      //   line for each landed file, none for a held one, none for a pass
      //   undone; rcv_after then names FILES.BBS with its lines.
      // receipt NODES: "receipt 5-6": P0.NET holds, after the passed-on
      //   packets, one mail to user 1 of @5 and one of @6 per pass done,
      //   each once, saying what became of each of their files.
      "";
}

held_file held(std::uint16_t from, const std::string& name, const std::string& why,
               const std::string& bytes, std::uint32_t sent) {
  std::time_t when = std::time_t(sent);
  std::tm t = utc_time(when);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
  return {bytes, "Refused file packet from system @" + std::to_string(from) + ": " + why +
                     "\r\nName as sent: " + name + "\r\nSent at: " + stamp + "\r\n"};
}

}  // namespace

rules_fixture board_rules_fixture(std::uint16_t to, std::uint32_t sent) {
  rules_fixture f;
  f.rules = rules_lines();
  const std::string large(25000, 'L'), small(100, 's');
  f.inbound = {
      file_packet(to, 3, sent, "REFUSED.TXT", "sender three is refused"),
      file_packet(to, 3, sent, "NOTES.TXT", "three's notes, refused"),
      file_packet(to, 5, sent, "LARGE.ZIP", large),
      file_packet(to, 5, sent, "SMALL.ZIP", small),
      file_packet(to, 6, sent, "NOTES.TXT", "six's notes"),
      file_packet(to, 6, sent, "AREA.LST", "six's area list"),
  };
  f.lands = {false, false, false, true, true, true};
  f.rcv_before = {{"NOTES.TXT", "the sysop's notes"}, {"AREA.LST", "the old area list"}};
  f.rcv_after = {{"AREA.LST", "six's area list"},
                 {"NOTES.001", "six's notes"},
                 {"NOTES.TXT", "the sysop's notes"},
                 {"SMALL.ZIP", small}};
  const std::string by_sender = "refused by rule 3 of BRIMLET.RUL";
  f.held_after = {
      {"REFUSED.TXT", held(3, "REFUSED.TXT", by_sender, "sender three is refused", sent)},
      {"NOTES.TXT", held(3, "NOTES.TXT", by_sender, "three's notes, refused", sent)},
      {"LARGE.ZIP", held(5, "LARGE.ZIP", "larger than the 20000 bytes rule 5 of BRIMLET.RUL allows",
                         large, sent)},
  };
  return f;
}

bool fixture_refuses(std::uint16_t from, std::uint64_t size) {
  return from == 3 || (from == 5 && size > 20000);
}

void put_rules_fixture(const std::string& root, const rules_fixture& f) {
  write_file(root + "/BRIMLET.RUL", f.rules);
  make_dir(root + "/held");
  for (const auto& [name, bytes] : f.rcv_before) write_file(root + "/rcv/" + name, bytes);
}

std::vector<packet> rules_passed_on(const rules_fixture& f) {
  std::vector<packet> out = f.inbound;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (f.lands[i]) out[i].h.maintype = MAIN_TYPE_DONE;
  return out;
}

std::string held_differences(const std::string& root, const std::map<std::string, held_file>& want) {
  std::string out;
  std::vector<std::string> names, got = list_dir(root + "/held");
  for (const auto& [name, h] : want) {
    names.push_back(name);
    names.push_back(name + ".WHY");
  }
  std::sort(names.begin(), names.end());
  if (got != names) {
    out += "held/ holds";
    for (const std::string& n : got) out += " " + n;
    out += " instead of";
    for (const std::string& n : names) out += " " + n;
    out += "\n";
  }
  for (const auto& [name, h] : want) {
    if (read_file(root + "/held/" + name) != h.bytes) out += "held/" + name + " is not whole\n";
    std::string why = read_file(root + "/held/" + name + ".WHY").value_or("");
    if (why.compare(0, h.why_starts.size(), h.why_starts) != 0 ||
        why.find("\r\nHeld as: " + name + "\r\n") == std::string::npos)
      out += "held/" + name + ".WHY says:\n" + why + "\n";
  }
  return out;
}
