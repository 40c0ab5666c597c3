#include "receive/hook.h"

#include "base/console.h"
#include "base/event_log.h"
#include "base/rules.h"
#include "base/support.h"
#include "packet/hook_journal.h"
#include "packet/record_board.h"
#include "platform/process.h"
#include "receive/extract.h"
#include "receive/hold.h"

namespace {

// The last name in a host path.
std::string name_of(const disk::host_path_t& p) {
  std::size_t slash = p.str().rfind('/');
  return slash == std::string::npos ? p.str() : p.str().substr(slash + 1);
}

hook_facts facts_of(const hook_entry& e, bool again) {
  return {disk::shown_path(e.file), e.name, e.node, e.size, e.crc, again};
}

// What became of a hook, as its log line ends.
std::string outcome_text(const host::program_run& r, unsigned seconds) {
  switch (r.how) {
    case host::program_run::exited:
      return r.by_signal ? strf("ended by signal %d", r.code) : strf("exit %d", r.code);
    case host::program_run::timed_out:
      return strf("stopped after %u second%s", seconds, seconds == 1 ? "" : "s");
    case host::program_run::interrupted: return "stopped with the run: left for the next run";
    case host::program_run::not_started: return "could not start: " + r.why;
  }
  return "";
}

void log_journal_failure(const disk::result& r, const std::string& what) {
  log_event("hooks " + what + (r.why() ? ": " + r.why()->path + ": " + r.why()->reason
                                       : std::string()));
}

// Runs entry `n`; false when the run is to run no more of them now.
bool run_one(const settings& s, const disk::host_path_t& journal, const hook_entry& e,
             std::size_t n, bool again) {
  const rule& exec = *exec_rule(s.rules);
  unsigned seconds = exec_seconds(s.rules);
  std::string said = "hook " + log_name(e.name) + strf(" from @%u ", unsigned(e.node)) +
                     (again ? "again " : "");
  // A file that went since it landed (the sysop moved it) is no file to
  // tell a program of.
  if (again && disk::status(e.file).state == disk::host_status::missing) {
    log_event(said + "not run: the file is gone");
  } else {
    host::program_run r = host::run_program(hook_argv(exec, facts_of(e, again)), seconds);
    log_event(said + outcome_text(r, seconds));
    if (r.how == host::program_run::interrupted) return false;
  }
  // Once it ended it never runs again, whatever it came to.
  if (disk::result ran = hook_ran(journal, n); !ran) {
    log_journal_failure(ran, "cannot note a hook that ran");
    return false;
  }
  return true;
}

}  // namespace

bool hooks_in_force(const settings& s) { return s.rules.in_force && exec_rule(s.rules); }

disk::host_path_t hooks_path(const settings& s) {
  // Only its directory: the board's other files are not looked for.
  return disk::join(disk::absolute(board::dir_host(board::file::hooks, s.datadir, s.rcvdir)),
                    board::entry_of(board::file::hooks).name);
}

disk::result queue_hooks(const settings& s, std::vector<extraction>& files, std::size_t& first) {
  if (!hooks_in_force(s) || files.empty()) return {};
  std::vector<hook_entry> entries;
  for (const extraction& x : files)
    entries.push_back({disk::absolute(x.target), name_of(x.target), x.fromnode, x.size, x.crc});
  std::size_t n = 0;
  if (disk::result r = add_hooks(hooks_path(s), entries, n); !r) return r;
  if (first == 0) first = n;
  for (extraction& x : files) x.hook = n++;
  return {};
}

void unqueue_hook(const settings& s, const extraction& x) {
  if (x.hook == 0) return;
  // Unsynced: the "go" that would run it takes it to the disk first.
  if (disk::result r = drop_hook(hooks_path(s), x.hook); !r)
    log_journal_failure(r, "cannot drop a file that did not land");
}

disk::result unqueue_pass(const settings& s) {
  if (!hooks_in_force(s)) return {};  // this run queued nothing
  disk::host_path_t journal = hooks_path(s);
  if (disk::status(journal).state == disk::host_status::missing) return {};
  return undo_hooks(journal);
}

void run_hooks(const settings& s, bool committed, std::size_t own_from) {
  disk::host_path_t journal = hooks_path(s);
  if (!hooks_in_force(s) || disk::status(journal).state == disk::host_status::missing) return;
  disk::result settled = settle_hooks(journal, committed);
  if (!settled) log_journal_failure(settled, "cannot be settled");
  // Without its "go" a pass that is on the disk still runs its own hooks
  // now: the next run would take them for those of a pass undone.
  if (!settled && !committed) return;
  disk::valued<hook_journal> j = read_hooks(journal);
  if (!j) return log_journal_failure(disk::result::failed(j.why()), "cannot be read");
  for (std::size_t i = 0; i < j->entries.size(); ++i) {
    const hook_entry& e = j->entries[i];
    bool owed = e.committed || (committed && own_from && i + 1 >= own_from);
    if (e.done || !owed) continue;
    if (!run_one(s, journal, e, i + 1, i + 1 < own_from)) return;
  }
  if (disk::result r = drop_hooks_if_done(journal); !r) log_journal_failure(r, "cannot be removed");
}

namespace {

// An argument as a message shows it: in quotes when it holds a blank or is empty.
std::string shown_arg(const std::string& a) {
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return shown(a);
  std::string out(1, '"');
  out += shown(a);
  out += '"';
  return out;
}

// The committed entries of the journal still to run, for a look.
std::vector<std::string> left_names(const settings& s) {
  std::vector<std::string> out;
  std::optional<hook_journal> j = look_at_hooks(hooks_path(s));
  if (!j) return out;
  for (const hook_entry& e : j->entries)
    if (e.committed && !e.done) out.push_back(shown(e.name) + strf(" from @%u", unsigned(e.node)));
  return out;
}

std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

}  // namespace

std::string dry_hook_note(const settings& s, const extraction& x) {
  if (!hooks_in_force(s)) return "";
  hook_entry e{disk::absolute(x.target), name_of(x.target), x.fromnode, x.size, x.crc};
  std::string line = "\r\n              then run:";
  for (const std::string& a : hook_argv(*exec_rule(s.rules), facts_of(e, false))) {
    line += ' ';
    line += shown_arg(a);
  }
  return line;
}

std::string dry_hooks_left(const settings& s) {
  std::vector<std::string> names = left_names(s);
  if (names.empty()) return "";
  return (hooks_in_force(s) ? "\r\n\r\nAn interrupted run left hooks to run: a real run would "
                              "run them first, with %r 1: "
                            : "\r\n\r\nAn interrupted run left hooks to run, kept until the "
                              "rules have an exec line again: ") +
         listed(names);
}

std::vector<std::string> hooks_left_lines(const settings& s) {
  std::vector<std::string> names = left_names(s);
  if (names.empty()) return {};
  return {"BRIMLET.HOK holds hooks an interrupted run did not finish: the next receive run "
          "runs them (with %r 1): " + listed(names) + "."};
}
