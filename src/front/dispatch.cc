#include <cerrno>
#include <cstring>

#include "base/clock.h"
#include "base/event_log.h"
#include "base/console.h"
#include "front/front.h"
#include "base/stop.h"
#include "base/support.h"
#include "packet/board.h"
#include "packet/run_record.h"
#include "platform/disk.h"
#include "platform/process.h"
#include "receive/do_receive.h"
#include "receive/dry_run.h"
#include "send/send_file.h"

disk::run_lock lock_data_dir(const settings& s, int wait_ms) {
  std::string name = board::path(board::file::lock, s);
  disk::run_lock lock = disk::try_lock(disk::host_path(name));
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
  board_files board = board_of(s.datadir, s.rcvdir);
  // A send the lock file records comes first: BRIMLET.JNL may only show it.
  if (lock && lock->state == disk::lock_state::taken)
    say_repaired(repair_slot(lock->f, record_path(s.datadir), board));
  say_repaired(repair(record_path(s.datadir), board));
}

namespace {

// How long a run waits for another one on the same data directory.
constexpr int lock_wait_ms = 60 * 1000;

// A bare /D or /R names the root of the file system, never what was meant.
void refuse_bare_directory(bool bare, const char* option) {
  if (!bare) return;
  say(strf("\r\n\r\nError, %s needs a directory right after it (%s alone would be the root of "
           "the file system)", option, option), said::error);
  stop(1);
}

void dispatch(const settings& s) {
  refuse_bare_directory(s.datadir_bare, "/D");
  if (!s.sendfile.empty()) {
    if (s.destnode == 0) {
      say("\r\n\r\nError, file to send was specified but no destination node was given",
          said::error);
      // The system's words stay; what went wrong goes to standard error.
      if (!s.destnode_option.empty())
        say_why(disk::failure{s.destnode_option, "node 0 is no node: nodes are 1 to 65535"});
      else if (!s.node_after_names.empty())
        say_why(disk::failure{s.node_after_names, "it comes after --, and everything after -- "
                                                  "is a file name: put it before --"});
      stop(1);
    }
    refuse_names_no_board_can_hold(s.sendfile);
    std::optional<disk::failure> not_there;
    if (!exist(s.sendfile, not_there)) {
      disk::host_path_t host = disk::absolute(disk::host_path(s.sendfile));
      disk::host_status st = disk::status_host(host);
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
    refuse_odd_board_files(s, false);
    if (s.dry_run) {  // nothing is locked, repaired or written
      send_file(s, s.sendfile);
      return;
    }
    disk::run_lock lock = lock_data_dir(s, lock_wait_ms);
    repair_first(s, &lock);
    send_file(s, s.sendfile, lock.state == disk::lock_state::taken ? &lock.f : nullptr);
    return;
  }
  refuse_bare_directory(s.rcvdir_bare, "/R");
  // A data directory that is not there is a setting gone wrong, not an
  // empty inbox.
  disk::host_path_t data_host = disk::dir_of(disk::host_path(board::path(board::file::inbound, s)));
  if (disk::status_host(data_host.empty() ? disk::host_path_t(".") : data_host).state == disk::host_status::missing) {
    say(strf("\r\n\r\nError, the data directory %s does not exist", s.datadir.c_str()),
        said::error);
    stop(1);
  }
  refuse_odd_board_files(s, true);
  // One run at a time on a data directory, for the run's whole life. A dry
  // run reads only: it takes no lock and repairs nothing.
  disk::run_lock lock;
  if (!s.dry_run) {
    lock = lock_data_dir(s, lock_wait_ms);
    warn_if_clock_wrong(clock_now());  // the times a receive writes: notes, the report
    repair_first(s, &lock);
  }
  std::string inbound = board::path(board::file::inbound, s);
  if (s.dry_run && claimed_inbound_waits(s))
    say(strf("\r\n\r\nA pass that stopped left %s: a real run would take it first.",
             claimed_path(s.datadir).c_str()));
  if (!s.dry_run && claimed_inbound_waits(s)) {
    // A pass that stopped claimed EXTERNAL.NET; it goes first, and what the
    // network software wrote since follows in a pass of its own.
    if (do_receive(s) == 0) say("\rEXTERNAL.NET did not contain Brimlet packets.");
    if (disk::probe(disk::host_path(inbound)).state != disk::probe_result::file) return;
  }
  disk::probed there = disk::probe(disk::host_path(inbound));
  switch (there.state) {
    case disk::probe_result::file:
      if (s.dry_run)
        dry_receive(s);
      else if (do_receive(s) == 0)
        say("\rEXTERNAL.NET did not contain Brimlet packets.");
      break;
    case disk::probe_result::missing:
    case disk::probe_result::not_a_file:
      // A report only lives while a run holds the lock: one that is there now
      // was left by a run a power cut stopped after its record had gone. A
      // run makes it under this very name, so no listing of a large receive
      // directory is needed to find it.
      if (!s.dry_run) {
        disk::host_path_t stale = disk::join(disk::host_path(s.rcvdir), board::entry_of(board::file::report).name);
        if (disk::status_host(stale).state == disk::host_status::present) disk::remove_host(stale);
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
  try {
    if (c.check) return check_configuration(c);
    settings s;
    if (c.config) s.config = *c.config;
    if (c.log) s.logfile = *c.log;
    s.dry_run = c.dry_run;
    s.keep = c.keep;
    s.dupes = c.dupes;
    s.quiet = c.quiet;
    show_info();
    read_in_data(s);
    apply_options(c.dos, s, c.names_from);
    if (!s.dry_run) open_log(s.logfile, s.sendfile.empty() ? "receive" : "send");
    dispatch(s);
    say("\r\n\r\nNormal program termination.");
    log_event("end status 0");
    return 0;
  } catch (const run_stopped& stopped) {
    std::string error = last_error_said();
    if (!error.empty()) log_event("error " + error);
    log_event("end status " + std::to_string(stopped.status));
    return stopped.status;
  }
}
