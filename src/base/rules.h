// The board's rules for what arrives (BRIMLET.RUL): who may send, how large
// a file may be, which names replace and which are kept beside, and where
// refused file packets are held. One rule a line; '#' starts a comment;
// keywords in any case; fields separated by blanks:
//   accept NODES          refuse NODES
//   max NODES BYTES
//   replace MASK          keep MASK
//   hold DIR
//   route NODES MASK DIR  reserve KIB
//   list FILE             receipt NODES
//   exec COMMAND ARG...   exectime SECONDS
// NODES is '*', a node, a range "10-99" or a comma list of these; MASK a DOS
// wildcard ('*', '?') matched ignoring case; DIR written as in BRIMLET.CFG.
// For each file packet the first matching line of each kind decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class rule_kind {
  accept, refuse, max, replace, keep, hold, route, reserve, list, receipt, exec, exectime,
};

struct node_span {
  std::uint32_t from = 0, to = 0;  // both included
};

struct rule {
  rule_kind kind = rule_kind::accept;
  int line = 0;                   // where it stands in the file, from 1
  std::vector<node_span> nodes;  // accept, refuse, max, route, receipt
  std::string nodes_text;        // as written
  std::string mask;              // replace, keep, route
  std::uint64_t bytes = 0;       // max
  std::string dir;               // hold, route, as written, ending in a separator
  std::uint64_t kib = 0;         // reserve
  std::string file;              // list: a bare name, as written
  std::vector<std::string> argv;  // exec: the program and its arguments, as written
  unsigned seconds = 0;           // exectime
};

struct rules_problem {
  int line = 0;  // 0: the file as a whole
  std::string why;
};

struct board_rules {
  bool in_force = false;  // a rules file was read
  std::string file;       // as named (beside the configuration, or --rules FILE)
  std::string name;       // its name alone, as messages show it
  std::vector<rule> rules;
  std::vector<rules_problem> problems;
};

// Reads the text of a rules file: its rules, and what is wrong with each bad line.
void parse_rules(std::string_view text, board_rules& r);

bool nodes_match(const std::vector<node_span>& nodes, std::uint16_t node);
// Whether `name` matches the DOS wildcard `mask`, ignoring case.
bool mask_matches(std::string_view mask, std::string_view name);

// Why the rules refuse a file of `size` bytes from `node`; empty when they
// take it. A sender's rule comes before a size rule.
// `by_size` says which.
std::string refused_by_rules(const board_rules& r, std::uint16_t node, std::uint64_t size,
                             bool* by_size = nullptr);
// Whether a clash on `name` keeps both; `keep` (the --keep option) decides
// the names no rule names. `by` gets the line of the rule that decided.
bool keeps_on_clash(const board_rules& r, std::string_view name, bool keep, int* by = nullptr);
// The first hold line, if any.
const rule* hold_rule(const board_rules& r);

// The first list line, if any: the file in each landing directory that
// gets a line for each file landed there.
const rule* list_rule(const board_rules& r);
// Whether a receipt goes to `node` after a pass: the first receipt line
// that names it.
bool receipt_for(const board_rules& r, std::uint16_t node);
// The program run for each landed file, if a line says one (hook_rules.cc).
const rule* exec_rule(const board_rules& r);
// How long it may run: the exectime line's seconds, else 60.
unsigned exec_seconds(const board_rules& r);
// Reads an exec or exectime line (`f` its fields, the keyword first) into
// `x`; empty when it reads, else why not.
std::string read_hook_rule(const std::vector<std::string>& f, const board_rules& r, rule& x);
// The same, adding the rule to `r`, or its problem (`control`: the line
// holds a control byte).
void take_hook_rule(const std::vector<std::string>& f, bool control, rule& x, board_rules& r);

// What a hook is told of a landed file.
struct hook_facts {
  std::string path;  // the file's host path, as the host's people write it
  std::string name;  // its name there
  std::uint16_t node = 0;  // the sender
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool again = false;  // finishing an interrupted run's hook
};
// The exec line's arguments with their fields filled in: %f the path, %n the
// name, %s the sender, %b the size, %c the CRC-32 (8 lower-case hex digits),
// %r 1 when `again`, else 0, %% a percent sign. Each stays one argument.
std::vector<std::string> hook_argv(const rule& exec, const hook_facts& facts);
// The first route line for a file `name` from `node`, if any.
const rule* route_rule(const board_rules& r, std::uint16_t node, std::string_view name);
// The first reserve line, if any.
const rule* reserve_rule(const board_rules& r);

// A rule as --status lists it: "line 3: refuse 7,10-19".
std::string rule_text(const rule& x);
