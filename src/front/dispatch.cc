#include <cerrno>
#include <cstring>

#include "base/clock.h"
#include "base/event_log.h"
#include "base/console.h"
#include "front/front.h"
#include "base/stop.h"
#include "base/support.h"
#include "packet/board.h"
#include "packet/held_lock.h"
#include "packet/run_record.h"
#include "receive/hold.h"
#include "platform/disk.h"
#include "platform/process.h"
#include "receive/do_receive.h"
#include "receive/hook.h"
#include "receive/dry_run.h"
#include "send/send_file.h"

disk::run_lock lock_data_dir(const settings& s, int wait_ms) {
  std::string name = board::path(board::file::lock, s);
  disk::run_lock lock = disk::try_lock(board::host_of(name));
  if (lock.state == disk::lock_state::busy) {
    say(strf("\r\n\r\nWaiting for another Brimlet run to finish with %s...", s.datadir.c_str()));
    for (int waited = 0; lock.state == disk::lock_state::busy && waited < wait_ms; waited += 50) {
      if (host::stop_signal() != 0) {
        say("\r\n\r\nError, run stopped by a signal", said::error);
        stop(1);
      }
      host::pause_ms(50);
      disk::retry_lock(lock);
    }
  }
  switch (lock.state) {
    case disk::lock_state::taken:
    case disk::lock_state::no_directory:  // nothing in it to protect; the run says what is missing
      break;
    case disk::lock_state::busy:
      say(strf("\r\n\r\nError, another Brimlet run still holds %s", name.c_str()), said::error);
      stop(1);
    case disk::lock_state::failed:
      say(strf("\r\n\r\nError, unable to lock %s", name.c_str()), said::error);
      say_why(lock.why);
      stop(1);
  }
  return lock;
}

namespace {

void say_repaired(const repair_outcome& r) {
  bool stops = r.state == repair_outcome::needs_sysop || r.state == repair_outcome::failed;
  if (!r.message.empty()) say(r.message, stops ? said::error : said::note);
  if (r.state == repair_outcome::failed) say_why(r.why);
  if (stops) stop(1);
}

}  // namespace

void repair_first(const settings& s, disk::run_lock* lock) {
  board_files board = board_of_run(s);
  // A send the lock file records comes first: BRIMLET.JNL may only show it.
  if (lock && lock->state == disk::lock_state::taken)
    say_repaired(repair_slot(lock->f, record_path(s.datadir), board, lock->size));
  say_repaired(repair(record_path(s.datadir), board));
}

namespace {

// What a receive pass that put no file in place says. One whose file
// packets were all duplicates (under --dupes) did hold packets, so it says
// that, on a line of its own.
void say_nothing_received(std::uint64_t duplicates_before) {
  std::uint64_t duplicates = tally().duplicates - duplicates_before;
  if (duplicates == 0) {
    say("\rEXTERNAL.NET did not contain Brimlet packets.");
    return;
  }
  say(strf("\r\n\r\nNo file was written; duplicates of files received before: %llu.",
           (unsigned long long)duplicates));
}

// How long a run waits for another one on the same data directory.
constexpr int lock_wait_ms = 60 * 1000;

// A bare /D or /R names the root of the file system, never what was meant.
void refuse_bare_directory(bool bare, const char* option) {
  if (!bare) return;
  say(strf("\r\n\r\nError, %s needs a directory right after it (%s alone would be the root of "
           "the file system)", option, option), said::error);
  stop(1);
}

// A send run: the node and the file are checked before anything is locked.
void refuse_bad_send(const settings& s) {
  if (s.destnode == 0) {
    say("\r\n\r\nError, file to send was specified but no destination node was given",
        said::error);
    // The system's words stay; what went wrong goes to standard error.
    if (!s.destnode_option.empty())
      say_why(disk::failure{s.destnode_option, node_option_fault(s)});
    else if (!s.node_after_names.empty())
      say_why(disk::failure{s.node_after_names, "it comes after --, and everything after -- "
                                                "is a file name: put it before --"});
    stop(1);
  }
  // The system would send to the number's low 16 bits: another node.
  if (std::string fault = node_option_fault(s); !fault.empty()) {
    say(strf("\r\n\r\nError, %s: %s", shown(s.destnode_option).c_str(), fault.c_str()),
        said::error);
    stop(1);
  }
  refuse_names_no_board_can_hold(s.sendfile);
  std::optional<disk::failure> not_there;
  if (!exist(s.sendfile, not_there)) {
    disk::host_path_t host = disk::absolute(board::host_of(s.sendfile));
    disk::host_status st = disk::status(host);
    if (st.state == disk::host_status::present && st.directory) {
      say(strf("\r\n\r\nError, %s is a directory, not a file to send",
               shown(s.sendfile).c_str()), said::error);
      say_why(disk::failure{host.str(), std::strerror(EISDIR)});
      stop(1);
    }
    say(strf("\r\n\r\nError, could not find file %s", shown(s.sendfile).c_str()), said::error);
    say_why(not_there);
    stop(1);
  }
}

void run_send(const settings& s) {
  refuse_bad_send(s);
  refuse_odd_board_files(s, false);
  if (s.dry_run) {  // nothing is locked, repaired or written
    send_file(s, s.sendfile);
    return;
  }
  disk::run_lock lock = lock_data_dir(s, lock_wait_ms);
  board_hold hold(lock, board::path(board::file::lock, s));
  repair_first(s, &lock);
  send_file(s, s.sendfile, lock.state == disk::lock_state::taken ? &lock.f : nullptr);
}

// A receive of EXTERNAL.NET when there is one; a claimed file a pass that
// stopped left goes first.
void receive_inbound(const settings& s) {
  std::string inbound = board::path(board::file::inbound, s);
  bool claimed_waits = claimed_inbound_waits(s);
  if (s.dry_run && claimed_waits)
    say(strf("\r\n\r\nA pass that stopped left %s: a real run would take it first.",
             claimed_path(s.datadir).c_str()));
  if (!s.dry_run && claimed_waits) {
    // A pass that stopped claimed EXTERNAL.NET; it goes first, and what the
    // network software wrote since follows in a pass of its own.
    std::uint64_t duplicates = tally().duplicates;
    if (do_receive(s, true) == 0) say_nothing_received(duplicates);
    if (board::probe_of(inbound).state != disk::probe_result::file) return;
  }
  // Nothing between made or took the claimed file, unless a pass went first.
  std::optional<bool> still_waits;
  if (!claimed_waits) still_waits = false;
  disk::probed there = board::probe_of(inbound);
  switch (there.state) {
    case disk::probe_result::file:
      if (s.dry_run)
        dry_receive(s);
      else if (std::uint64_t duplicates = tally().duplicates; do_receive(s, still_waits) == 0)
        say_nothing_received(duplicates);
      break;
    case disk::probe_result::missing:
    case disk::probe_result::not_a_file:
      // A report only lives while a run holds the lock: one that is there now
      // was left by a run a power cut stopped after its record had gone. A
      // run makes it under this very name, so no listing of a large receive
      // directory is needed to find it.
      if (!s.dry_run) {
        disk::host_path_t stale = disk::join(board::host_of(s.rcvdir), board::entry_of(board::file::report).name);
        if (disk::status(stale).state == disk::host_status::present) {
          stop_if_board_lost();  // it may be the report of a run that holds the board now
          disk::remove(stale);
        }
      }
      say("\r\nThere was no EXTERNAL.NET file.");
      break;
    case disk::probe_result::error:
      // Only "no such file" means there is nothing to receive.
      say(strf("\r\n\r\nError, unable to open %s", inbound.c_str()), said::error);
      say_why(there.why);
      stop(1);
  }
}

void run_receive(const settings& s) {
  refuse_bare_directory(s.rcvdir_bare, "/R");
  // A data directory that is not there is a setting gone wrong, not an
  // empty inbox.
  disk::host_path_t data_host = board::dir_host(board::file::inbound, s);
  if (disk::status(data_host.empty() ? disk::host_path_t(".") : data_host).state == disk::host_status::missing) {
    say(strf("\r\n\r\nError, the data directory %s does not exist", s.datadir.c_str()),
        said::error);
    stop(1);
  }
  refuse_odd_board_files(s, true);
  // One run at a time on a data directory, for the run's whole life. A dry
  // run reads only: it takes no lock and repairs nothing.
  disk::run_lock lock;
  if (!s.dry_run) lock = lock_data_dir(s, lock_wait_ms);
  // The steps that change the board's files ask whether the run still
  // holds it; a dry run holds nothing and asks nothing.
  board_hold hold(lock, board::path(board::file::lock, s));
  if (!s.dry_run) {
    warn_if_clock_wrong(clock_now());  // the times a receive writes: notes, the report
    repair_first(s, &lock);
    run_hooks(s, false);  // those an interrupted run left, before anything new lands
  }
  if (std::string left = s.dry_run ? dry_hooks_left(s) : ""; !left.empty()) say(left);
  receive_inbound(s);
}

void dispatch(const settings& s) {
  board::run_paths paths(s);  // the board's files, found once for the run
  refuse_bare_directory(s.datadir_bare, "/D");
  if (!s.sendfile.empty())
    run_send(s);
  else
    run_receive(s);
}

}  // namespace

namespace {

bool summing_up = false;  // --summary on a run that changes files
std::uint16_t thisnode = 0;

// The log's last lines of the run, and under --summary the same on the
// screen, after the system's own lines.
void close_run(int status) {
  std::string none = tally_none_for_us(thisnode);
  if (!none.empty()) log_event(none);
  log_event(closing_line(status));
  if (!summing_up) return;
  if (!none.empty()) say_always("\r\nreceive " + none);  // only a receive says it
  say_always("\r\n" + closing_line(status, true));
}

}  // namespace

int run(const std::vector<std::string>& args) {
  command_line c = split_command_line(args);
  if (!c.unknown.empty()) {
    say(strf("\r\n\r\nError, unknown option %s (brimlet --help lists the options)",
             shown(c.unknown).c_str()), said::error);
    return 1;
  }
  // A long option spelt the DOS way would otherwise be an unknown DOS option,
  // ignored, and the run would receive.
  if (!c.misspelt.empty()) {
    say(strf("\r\n\r\nError, unknown option %s: did you mean %s?", shown(c.misspelt).c_str(),
             c.meant.c_str()), said::error);
    return 1;
  }
  if (c.help) {
    say(usage());
    return 0;
  }
  if (c.version) {
    say("brimlet " BRIMLET_VERSION "\r\n");
    return 0;
  }
  if (!c.needs_value.empty()) {
    say(strf("\r\n\r\nError, %s needs a file name after it", c.needs_value.c_str()), said::error);
    return 1;
  }
  set_quiet(c.quiet);
  disk::dirs_found_once dirs;  // the board's directories stay put for the run
  try {
    if (c.check) return check_configuration(c);
    if (c.status) return board_status(c);
    settings s;
    if (c.config) s.config = *c.config;
    if (c.log) s.logfile = *c.log;
    s.dry_run = c.dry_run;
    s.keep = c.keep;
    s.dupes = c.dupes;
    s.quiet = c.quiet;
    show_info();
    std::vector<std::uint8_t> text = read_in_data(s);
    apply_options(c.dos, s, c.names_from);
    if (!s.dry_run) open_log(s.logfile, s.sendfile.empty() ? "receive" : "send");
    summing_up = c.summary && !s.dry_run;
    thisnode = s.thisnode;
    // What --check calls a problem stops the run before it touches a file.
    config_judgement judged = judge_configuration(text, s);
    if (!judged.problems.empty()) {
      const config_fault& f = judged.problems.front();
      say("\r\n\r\nError, " + (f.in_file ? shown(s.config) + ": " : std::string()) + f.reason,
          said::error);
      stop(1);
    }
    // The rules are for what arrives: a send never reads them. A rules
    // file --check calls broken stops a receive before it touches a file.
    say_taken(s.config, judged);
    if (s.sendfile.empty()) {
      read_rules(s, c.rules);
      tally().rules = !s.rules.rules.empty();  // a file of comments changes nothing
      std::vector<std::string> bad = judge_rules(s);
      if (!bad.empty()) {
        say("\r\n\r\nError, " + bad.front(), said::error);
        stop(1);
      }
    } else {
      read_rules_for_repair(s, c.rules);
    }
    dispatch(s);
    say("\r\n\r\nNormal program termination.");
    close_run(0);
    return 0;
  } catch (const run_stopped& stopped) {
    std::string error = last_error_said();
    if (!error.empty()) log_event("error " + error);
    close_run(stopped.status);
    return stopped.status;
  }
}
