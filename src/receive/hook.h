// The exec rule: a program run once for each file a pass lands, after the
// pass is on the disk, never through a shell (hook_journal.h keeps each
// landed file's run to once, whatever kills the run).
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "base/settings.h"
#include "platform/disk.h"

struct extraction;

// Whether the rules name a program to run for each landed file.
bool hooks_in_force(const settings& s);
// BRIMLET.HOK, as the repair spells it.
disk::host_path_t hooks_path(const settings& s);

// Names `files` in the journal, synced, before they take their names; each
// gets its number there. `first` is the number of the first, for the run.
disk::result queue_hooks(const settings& s, std::vector<extraction>& files, std::size_t& first);
// A file queued that did not take its name after all.
void unqueue_hook(const settings& s, const extraction& x);
// The queued files of a pass that did not commit leave the journal.
disk::result unqueue_pass(const settings& s);

// Runs the hooks of every pass on the disk whose hooks have not run, in
// the order the files landed: `committed` says this run's own pass just
// committed (its queued files are to run; numbers from `own_from` are its
// own, %r 0; the others finish an interrupted run's, %r 1). At the start of
// a run nothing uncommitted stands in the journal but a pass that the
// repair found undone. Each outcome goes to the log; nothing here changes
// what the run did.
void run_hooks(const settings& s, bool committed,
               std::size_t own_from = std::numeric_limits<std::size_t>::max());

// What the dry run adds to a file it would extract: the program it would
// run and its arguments; "" without an exec rule.
std::string dry_hook_note(const settings& s, const extraction& x);
// What the dry run says of hooks an interrupted run left; "" when none.
std::string dry_hooks_left(const settings& s);
// --status: a line for the hooks an interrupted run left, if any.
std::vector<std::string> hooks_left_lines(const settings& s);
