#include <string>
#include <vector>

#include "base/console.h"
#include "base/rules.h"
#include "base/support.h"
#include "front/front.h"
#include "packet/board.h"
#include "packet/file_names.h"
#include "platform/disk.h"
#include "platform/whole_file.h"

namespace {

// A rules file is a few lines; anything larger is no rules file.
constexpr std::uint64_t rules_most = 1 << 20;

std::string problem_text(const board_rules& r, const rules_problem& p) {
  return shown(r.file) + (p.line > 0 ? strf(" line %d: ", p.line) : std::string(": ")) + p.why;
}

// The list file takes a name in every directory files land in: one a board
// can hold, and none of the board's own files, which a run writes itself.
std::string list_name_fault(const rule& x) {
  const std::string& name = x.file;
  if (std::string why = why_no_board_can_hold(name); !why.empty())
    return "the list file \"" + name + "\" is no name a board can hold: " + why;
  for (const board::entry& e : board::entries())
    if (e.where != board::dir::option && !e.received_may_take && board::has_form(e, name))
      return "the list file \"" + name + "\" is one of the board's own files (" + e.name + ")";
  return "";
}

}  // namespace

void read_rules(settings& s, const std::optional<std::string>& named) {
  board_rules& r = s.rules;
  r = board_rules();
  // Beside the configuration file: in its directory, spelt as it is.
  r.file = named ? *named : s.config.substr(0, s.config.size() - stripfn(s.config).size()) + "BRIMLET.RUL";
  r.name = stripfn(r.file);
  s.rulesfile = r.file;
  std::string text;
  disk::whole got = disk::read_whole(disk::host_path_once(r.file), text, rules_most);
  if (got == disk::whole_read::missing && !named) return;  // no rules: the run is as it always was
  r.in_force = true;
  if (got == disk::whole_read::missing) {
    r.problems.push_back({0, "there is no such file"});
    return;
  }
  if (got != disk::whole_read::done) {
    r.problems.push_back({0, got == disk::whole_read::too_large
                                 ? std::string("too large for a rules file")
                                 : "cannot be read" + (got.why ? ": " + got.why->reason : std::string())});
    return;
  }
  parse_rules(text, r);
}

std::vector<std::string> judge_rules(const settings& s) {
  const board_rules& r = s.rules;
  std::vector<std::string> out;
  if (!r.in_force) return out;
  for (const rules_problem& p : r.problems) out.push_back(problem_text(r, p));
  if (const rule* l = list_rule(r))
    if (std::string why = list_name_fault(*l); !why.empty()) out.push_back(problem_text(r, {l->line, why}));
  if (const rule* h = hold_rule(r)) {
    disk::host_path_t host = disk::host_path(h->dir);
    std::string bare = host.str();
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    disk::host_status st = disk::status(disk::host_path_t(bare));
    std::string why;
    if (st.state == disk::host_status::missing)
      why = "the hold directory " + shown(h->dir) + " does not exist";
    else if (st.state == disk::host_status::error || !st.directory)
      why = "the hold directory " + shown(h->dir) + " is not a directory";
    else {
      // Held files take names that are free there: among the board's own
      // files a held name could take one of them.
      auto held = disk::identity_dir(h->dir);
      auto data = disk::identity_dir(s.datadir);
      auto rcv = disk::identity_dir(s.rcvdir);
      if (!held)
        why = "the hold directory " + shown(h->dir) + " cannot be looked at";
      else if ((data && *held == *data) || (rcv && *held == *rcv))
        why = "the hold directory " + shown(h->dir) + " is the " +
              (data && *held == *data ? "data" : "receive") +
              " directory: hold refused files in a directory of their own";
    }
    if (!why.empty()) out.push_back(problem_text(r, {h->line, why}));
  }
  judge_routes(s, out);
  return out;
}

std::vector<std::string> rules_warnings(const settings& s) {
  const rule* exec = s.rules.in_force ? exec_rule(s.rules) : nullptr;
  if (!exec) return {};
  // A name alone is looked for along PATH when the program is run.
  const std::string& program = exec->argv[0];
  if (program.find_first_of(disk::keeps_drive_letters() ? "/\\:" : "/") == std::string::npos)
    return {};
  disk::host_status st = disk::status(disk::host_path_t(program));
  if (st.state == disk::host_status::present && !st.directory) return {};
  return {problem_text(s.rules, {exec->line, "the program " + shown(program) +
                                                 (st.state == disk::host_status::present
                                                      ? " is a directory"
                                                      : " is not there") +
                                                 ": each landed file's hook would fail to start"})};
}

void read_rules_for_repair(settings& s, const std::optional<std::string>& named) {
  read_rules(s, named);
  if (!judge_rules(s).empty()) s.rules = board_rules();
}
