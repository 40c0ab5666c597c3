// One board's rules file for the exactly-once checks: the crash sweep, the
// power-cut test and the soak each run with it in force, so that every
// keyword is killed, failed and cut at its own calls. A keyword added to
// the rules gets its line in rules_lines (rules_fixture.cc: a comment for
// each keyword to come says what its line is and what must then be
// checked), its packets in board_rules_fixture, and what it leaves in the
// fields below; the three tests then check it with the rest.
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

struct rules_fixture {
  std::string rules;  // BRIMLET.RUL
  // File packets for the board, from senders the rules take, refuse by
  // sender and by size, with names that clash with the sysop's files.
  std::vector<packet> inbound;
  std::vector<bool> lands;  // per packet of `inbound`: passed on marked done
  std::map<std::string, std::string> rcv_before;  // the sysop's files, before
  std::map<std::string, std::string> rcv_after;   // those and the landed, after
  std::map<std::string, held_file> held_after;    // held/ after, by name
};

// The fixture for a board of node `to`, its packets sent at `sent`. The
// hold directory is "held", beside BRIMLET.CFG.
rules_fixture board_rules_fixture(std::uint16_t to, std::uint32_t sent);

// Whether the fixture's rules refuse a file of `size` bytes from `from`
// (for the soak, whose senders are its boards, nodes 1 to 6).
bool fixture_refuses(std::uint16_t from, std::uint64_t size);

// Writes BRIMLET.RUL beside BRIMLET.CFG in `root`, makes root/held, and
// puts the sysop's files into root/rcv.
void put_rules_fixture(const std::string& root, const rules_fixture& f);

// The packets of `f` as a clean receive passes them on: the landed ones
// marked done, the refused ones unchanged.
std::vector<packet> rules_passed_on(const rules_fixture& f);

// What root/held holds that `want` does not say, one line a difference:
// each held file whole, once, with its text beside it (NAME.WHY) saying
// who sent it, its name and why. Empty when all is as it should be.
std::string held_differences(const std::string& root, const std::map<std::string, held_file>& want);
