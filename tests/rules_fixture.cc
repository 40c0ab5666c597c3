/*
 * Builds one set of board rules, the packets that exercise them and the results expected on disk,
 * in mail and from the hook. The table of files made in board_rules_fixture is the centre: the
 * inbound packets come from it, and listing, receipts and hook_keys work from tables of the same
 * kind. put_rules_fixture lays out the starting state before a run. The rules stand three times,
 * as text, as the table's outcomes and as the fixture_ predicates, so a change to one must be made
 * in the others. The two difference checks return an empty string for a match and a description
 * otherwise.
 */
#include "rules_fixture.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <regex>
#include <sstream>

#include "packet/net_header.h"

namespace {

// The rules, a line or more for each keyword. The lines that name a sender
// or a size come first: their numbers are in the held files' texts.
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
      "route 5 *.ZIP area\r\n"  // SMALL.ZIP lands in area/, never in rcv/
      "reserve 1\r\n"       // always met: its free-space call is swept like the rest
      // A line for each landed file, once (a second only after a run cut
      // short while it ran), none for a held one.
      "exec " + without_blanks(HOOK_PROBE_EXE) + " " + hook_calls + " ok %n %s %r\r\n"
      "exectime 10\r\n"
      "list " + list_name + "\r\n"  // in rcv/ and area/: a line a landed file
      "receipt 5-6\r\n";    // a mail to each of @5 and @6 per pass done
}

// Only the start of the .WHY text is built here; the name a file is held under is looked for
// separately in held_differences.
held_file held(std::uint16_t from, const std::string& name, const std::string& why,
               const std::string& bytes, std::uint32_t sent) {
  std::time_t when = std::time_t(sent);
  std::tm t = utc_time(when);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
  return {bytes, "Refused file packet from system @" + std::to_string(from) + ": " + why +
                     "\r\nName as sent: " + name + "\r\nSent at: " + stamp + "\r\n"};
}

// CRC-32 taken bit by bit, low bit first. Empty input gives 00000000, and "123456789" gives
// CBF43926.
std::string crc_hex(const std::string& bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  char out[9];
  std::snprintf(out, sizeof out, "%08X", ~c);
  return out;
}

}  // namespace

rules_fixture board_rules_fixture(std::uint16_t to, std::uint32_t sent) {
  rules_fixture f;
  f.rules = rules_lines();
  // 25000 bytes is over the limit of 20000 for sender 5 and 100 is under it, so the two .ZIP files
  // part ways on size alone.
  const std::string large(25000, 'L'), small(100, 's');
  const std::string by_sender = "refused by rule 3 of BRIMLET.RUL";
  const std::string by_size = "larger than the 20000 bytes rule 5 of BRIMLET.RUL allows";
  // An empty directory marks a file as held; the loop below and hook_keys both depend on that.
  // NOTES.TXT comes from 3 and from 6, so a refused file and a landed one share a name.
  f.files = {
      {3, "REFUSED.TXT", "sender three is refused", "", "", "refused: " + by_sender},
      {3, "NOTES.TXT", "three's notes, refused", "", "", "refused: " + by_sender},
      {5, "LARGE.ZIP", large, "", "", "refused: " + by_size + " (held for the sysop)"},
      {5, "SMALL.ZIP", small, "area", "SMALL.ZIP", "received, routed to area\\"},
      {6, "NOTES.TXT", "six's notes", "rcv", "NOTES.001",
       "received, kept as NOTES.001 beside the file of that name"},
      {6, "AREA.LST", "six's area list", "rcv", "AREA.LST",
       "received, replacing the file of that name"},
  };
  // lands runs parallel to inbound, index for index, and rules_passed_on relies on it.
  for (const board_file& b : f.files) {
    f.inbound.push_back(file_packet(to, b.from, sent, b.name, b.bytes));
    f.lands.push_back(!b.dir.empty());
  }
  // Both names are there beforehand so that 6's files clash: the .TXT is kept beside the old one
  // as NOTES.001, while AREA.LST is replaced.
  f.rcv_before = {{"NOTES.TXT", "the sysop's notes"}, {"AREA.LST", "the old area list"}};
  f.rcv_after = {{"AREA.LST", "six's area list"},
                 {"NOTES.001", "six's notes"},
                 {"NOTES.TXT", "the sysop's notes"}};
  f.area_after = {{"SMALL.ZIP", small}};
  // Keyed by name, so two held files of one name could not both be described here.
  f.held_after = {
      {"REFUSED.TXT", held(3, "REFUSED.TXT", by_sender, "sender three is refused", sent)},
      {"NOTES.TXT", held(3, "NOTES.TXT", by_sender, "three's notes, refused", sent)},
      {"LARGE.ZIP", held(5, "LARGE.ZIP", by_size, large, sent)},
  };
  return f;
}

// Exactly 20000 bytes from 5 is still accepted; 20001 is refused.
bool fixture_refuses(std::uint16_t from, std::uint64_t size) {
  return from == 3 || (from == 5 && size > 20000);
}

// Size is not looked at, so LARGE.ZIP from 5 counts as routed too; ask fixture_refuses first.
bool fixture_routes(std::uint16_t from, const std::string& name) {
  return from == 5 && name.size() > 4 && name.compare(name.size() - 4, 4, ".ZIP") == 0;
}

bool fixture_receipts(std::uint16_t from) { return from == 5 || from == 6; }

// Neither rcv/ nor the inbound packets are set up here; those are left to the caller.
void put_rules_fixture(const std::string& root, const rules_fixture& f) {
  write_file(root + "/BRIMLET.RUL", f.rules);
  make_dir(root + "/held");
  make_dir(root + "/area");
  for (const auto& [name, bytes] : f.rcv_before) write_file(root + "/rcv/" + name, bytes);
}

// Landed files are marked done, while held ones pass on with their type unchanged. The order stays
// that of inbound.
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
  // The comparison is of whole lists, so it needs list_dir's names in this same sorted order.
  std::sort(names.begin(), names.end());
  if (got != names) {
    out += "held/ holds";
    for (const std::string& n : got) out += " " + n;
    out += " instead of";
    for (const std::string& n : names) out += " " + n;
    out += "\n";
  }
  for (const auto& [name, h] : want) {
    // A file that can't be read differs from any bytes, so a missing one is reported here as well.
    if (read_file(root + "/held/" + name) != h.bytes) out += "held/" + name + " is not whole\n";
    std::string why = read_file(root + "/held/" + name + ".WHY").value_or("");
    // The text must begin as expected and have the "Held as" line somewhere; whatever else it says
    // is left free.
    if (why.compare(0, h.why_starts.size(), h.why_starts) != 0 ||
        why.find("\r\nHeld as: " + name + "\r\n") == std::string::npos)
      out += "held/" + name + ".WHY says:\n" + why + "\n";
  }
  return out;
}

// Lines follow the order of the table and give the stored name, so 6's notes appear as NOTES.001.
std::string listing(const std::vector<board_file>& files, const std::string& dir,
                    std::uint32_t sent) {
  std::time_t when = std::time_t(sent);
  std::tm t = utc_time(when);
  char date[16];
  std::strftime(date, sizeof date, "%m-%d-%y", &t);
  std::string out;
  for (const board_file& b : files) {
    if (b.dir != dir) continue;
    char line[96];
    std::snprintf(line, sizeof line, "%-12s %10zu %s  from @%u\r\n", b.stored.c_str(),
                  b.bytes.size(), date, unsigned(b.from));
    out += line;
  }
  return out;
}

// One mail a sender, in ascending order of node, held files included: 5 is told of LARGE.ZIP as
// well as SMALL.ZIP. Compare with a run's output only after timeless, which puts the word TIME
// where a date stood.
std::vector<packet> receipts(const std::vector<board_file>& files, std::uint16_t thisnode) {
  std::vector<std::uint16_t> senders;
  for (const board_file& b : files)
    if (fixture_receipts(b.from) && std::find(senders.begin(), senders.end(), b.from) == senders.end())
      senders.push_back(b.from);
  std::sort(senders.begin(), senders.end());
  // The literals are split after \x03 because a hex escape takes in all the hex digits that
  // follow: "\x031" would be a single character.
  const std::string signature =
      "\r\n\x03" "1Brimlet version 1\x03" "2.\x03" "110  \x03" "2<\x03" "105/19/91\x03" "2>\x03"
      "1  by Quillmoor \x03" "7[\x03" "1VLM\x03" "7]\x03" "0\r\n";
  std::vector<packet> out;
  for (std::uint16_t s : senders) {
    // The NUL is added as a character, since inside the literal it would cut the string short.
    std::string text = std::string("\x03" "2Brimlet v1.10 receipt\x03" "0") + '\0' +
                       "Brimlet v1.10 @" + std::to_string(thisnode) + "\r\nTIME\r\n" +
                       "What became of the files system @" + std::to_string(s) + " sent:\r\n";
    for (const board_file& b : files) {
      if (b.from != s) continue;
      char line[96];
      std::snprintf(line, sizeof line, "%-12s %10zu bytes  CRC-32 %s  ", b.name.c_str(),
                    b.bytes.size(), crc_hex(b.bytes).c_str());
      text += line + b.fate + "\r\n";
    }
    net_header h;
    h.tonode = s;
    h.touser = 1;
    h.fromnode = thisnode;
    h.fromuser = 0xFFFF;
    h.maintype = MAIN_TYPE_MAIL;
    out.push_back(make_packet(h, text + signature));
  }
  return out;
}

std::string timeless(const std::string& packet_file) {
  static const std::regex time(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})");
  std::vector<packet> out = parse_packets(packet_file);
  for (packet& p : out) {
    if (p.h.maintype == MAIN_TYPE_MAIL) {
      p.h.sendtime = 0;
      // The packet is made anew because a date of 24 characters, such as "Thu Dec 31 23:59:58
      // 2026", shrinks to 4.
      p = make_packet(p.h, std::regex_replace(p.text, time, "TIME"), p.nodes);
    }
  }
  // The mails that end the file (a pass's receipts) by the node they go to:
  // which sender's comes first is no part of what a run promises.
  auto first_mail = out.end();
  while (first_mail != out.begin() && std::prev(first_mail)->h.maintype == MAIN_TYPE_MAIL) --first_mail;
  // Stable, so two mails to one node keep their order. Mails with another kind of packet after
  // them are not moved.
  std::stable_sort(first_mail, out.end(),
                   [](const packet& a, const packet& b) { return a.h.tonode < b.h.tonode; });
  return packet_bytes(out);
}

std::vector<std::string> hook_keys(const std::vector<board_file>& files) {
  std::vector<std::string> out;
  for (const board_file& b : files)
    if (!b.dir.empty()) out.push_back(b.stored + "|" + std::to_string(b.from));
  return out;
}

// Keys must be distinct, as a key's calls are removed once checked.
std::string hook_differences(const std::string& calls, const std::vector<std::string>& keys,
                             std::size_t least, std::size_t most) {
  std::map<std::string, std::vector<std::string>> seen;
  std::istringstream lines(calls);
  for (std::string l; std::getline(lines, l);) {
    // The last bar is the split, since the key has one of its own: "SMALL.ZIP|5|0" gives key
    // "SMALL.ZIP|5" and R 0.
    std::size_t bar = l.rfind('|');
    seen[l.substr(0, bar)].push_back(bar == std::string::npos ? "" : l.substr(bar + 1));
  }
  std::string out;
  for (const std::string& k : keys) {
    std::vector<std::string> r = seen[k];
    seen.erase(k);
    // Calls after the first must have R 1, while the first may have 0 or 1: "0 1" passes if two
    // are allowed, "0 0" does not. The empty case starts at 0 to keep the iterator in range.
    bool again_only = std::all_of(r.begin() + (r.empty() ? 0 : 1), r.end(),
                                  [](const std::string& x) { return x == "1"; });
    if (r.size() < least || r.size() > most || !again_only || (!r.empty() && r[0] != "0" && r[0] != "1")) {
      out += k + "'s hook ran " + std::to_string(r.size()) + " times, R";
      for (const std::string& x : r) out += " " + x;
      out += "\n";
    }
  }
  // What is left matched no key, such as a call for a held file.
  for (const auto& [k, r] : seen) out += "a hook ran for " + k + "\n";
  return out;
}
