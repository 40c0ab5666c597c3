// One board's rules file for the exactly-once checks: the crash sweep, the
// power-cut test and the soak each run with it in force, so that every
// keyword (accept, refuse, max, keep, replace, hold, route, reserve, exec,
// exectime, list, receipt) is killed, failed and cut at its own calls. What
// a clean run leaves is in the fields below and the helpers after them; the
// three tests check it with the rest of the board.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "files.h"

// A file the rules hold: its bytes, and what the text beside it must say.
struct held_file {
  std::string bytes;
  std::string why_starts;  // the text's first lines, word for word
};

// A file packet for the board and what a clean run makes of it.
struct board_file {
  std::uint16_t from = 0;
  std::string name, bytes;
  std::string dir;     // where it lands ("rcv", "area"), "" when refused
  std::string stored;  // its name there
  std::string fate;    // how its receipt line ends
};

struct rules_fixture {
  std::string rules;  // BRIMLET.RUL
  // File packets for the board, from senders the rules take, refuse by
  // sender and by size, with names that clash with the sysop's files, and
  // one the rules route.
  std::vector<packet> inbound;
  std::vector<bool> lands;  // per packet of `inbound`: passed on marked done
  std::vector<board_file> files;  // per packet of `inbound`, what became of it
  std::map<std::string, std::string> rcv_before;  // the sysop's files, before
  // Those and the landed, after, but the list file (listing() says it).
  std::map<std::string, std::string> rcv_after;
  std::map<std::string, std::string> area_after;  // area/ after, but its list
  std::map<std::string, held_file> held_after;    // held/ after, by name
};

// The list file of the rules, in the receive directory and in area/.
inline const std::string list_name = "FILES.BBS";
// The file the exec rule's program appends a line to, beside held/: "NAME|FROM|R"
// for each file landed (R 1 when a run finishes a hook an interrupted one left).
inline const std::string hook_calls = "calls";

// The fixture for a board of node `to`, its packets sent at `sent`. The
// hold directory is "held", the route's "area", both beside BRIMLET.CFG.
rules_fixture board_rules_fixture(std::uint16_t to, std::uint32_t sent);

// Whether the fixture's rules refuse a file of `size` bytes from `from`
// (for the soak, whose senders are its boards, nodes 1 to 6).
bool fixture_refuses(std::uint16_t from, std::uint64_t size);
// Whether they route a file of that name from `from` to area/.
bool fixture_routes(std::uint16_t from, const std::string& name);
// Whether they mail `from` a receipt.
bool fixture_receipts(std::uint16_t from);

// Writes BRIMLET.RUL beside BRIMLET.CFG in `root`, makes root/held and
// root/area, and puts the sysop's files into root/rcv.
void put_rules_fixture(const std::string& root, const rules_fixture& f);

// The packets of `f` as a clean receive passes them on: the landed ones
// marked done, the refused ones unchanged.
std::vector<packet> rules_passed_on(const rules_fixture& f);

// What root/held holds that `want` does not say, one line a difference:
// each held file whole, once, with its text beside it (NAME.WHY) saying
// who sent it, its name and why. Empty when all is as it should be.
std::string held_differences(const std::string& root, const std::map<std::string, held_file>& want);

// The list file a clean pass of `files` (in the order they came, the
// board's other files first, then the fixture's) leaves in `dir`, when it
// was not there before: a line for each landed there. "" when none.
std::string listing(const std::vector<board_file>& files, const std::string& dir,
                    std::uint32_t sent);

// The receipts a clean pass of `files` appends to P0.NET at node `thisnode`,
// as timeless() leaves them: one per sender the rules mail, each telling of
// its files in the order they came.
std::vector<packet> receipts(const std::vector<board_file>& files, std::uint16_t thisnode);

// A packet file with each mail's time taken out (its send time 0, the
// time in its text "TIME") and the mails that end it in the order of the
// nodes they go to: receipts compared without when they were made, or
// which sender's came first.
std::string timeless(const std::string& packet_file);

// "NAME|FROM" for each landed file of `files`: the lines the hook leaves
// but their last field.
std::vector<std::string> hook_keys(const std::vector<board_file>& files);

// What the hook's calls file says against `keys`, one line a difference:
// each key's hook ran once, with R 0, or with R 1 when a run killed before
// it began left it to the next; again, with R 1, only after a run cut short
// while it ran or before its end was noted, so at most `most` times in all
// (1 plus the runs cut short); no line for anything else. `least` is 1, or
// 0 where a fault may have cut the hook itself short (its own process
// faulted). Empty when all is as it should be.
std::string hook_differences(const std::string& calls, const std::vector<std::string>& keys,
                             std::size_t least, std::size_t most);
