#include "receive/dry_run.h"

#include <map>

#include "base/console.h"
#include "base/crc32.h"
#include "base/stop.h"
#include "packet/board.h"
#include "packet/packets.h"
#include "packet/run_record.h"
#include "receive/pass.h"
#include "receive/dupes.h"
#include "receive/extract.h"
#include "receive/hold.h"
#include "receive/hook.h"
#include "receive/route.h"
#include "receive/receive_run.h"

namespace {

// Says, one line a packet, what a real run would do with it.
class dry_consumer {
 public:
  dry_consumer(const settings& s, receive_names& names, dupes_record& dupes)
      : book(receipts_of(s)), s_(s), names_(names), dupes_(dupes), list_(listings_of(s).name) {}

  unsigned packets = 0, extracts = 0, refusals = 0, duplicates = 0;
  receipt_book book;  // who a real run would send a receipt

  // Only the real run waits for a writer, or for a signal.
  bool waits_for_writer() const { return false; }
  outcome going_on() { return {}; }

  outcome packet(const net_header& h, std::uint64_t at) {
    ++packets;
    line_ = at_line(at) + strf("to @%u from @%u: ", unsigned(h.tonode), unsigned(h.fromnode));
    file_ = false;
    return {};
  }
  outcome file(const net_header& h, std::span<const std::uint8_t> text, bool& taken) {
    d_ = decide(s_, names_, h, text);
    x_ = extraction();
    x_.name = d_.name;
    x_.fromnode = h.fromnode;
    x_.sendtime = h.sendtime;
    x_.target = d_.target;
    file_ = true;
    taken = true;  // its bytes go to the CRC-32 a duplicate is told by
    return {};
  }
  outcome header(const net_header&, std::span<const std::uint8_t, net_header_size>, std::uint64_t,
                 bool) {
    return {};
  }
  outcome bytes(std::span<const std::uint8_t>) { return {}; }
  outcome file_bytes(std::span<const std::uint8_t> piece) {
    x_.crc = crc32_update(x_.crc, piece);
    x_.size += piece.size();
    return {};
  }
  outcome done(const net_header&, bool) {
    if (!file_) {
      say(line_ + "pass on");
    } else if (!d_.refused.empty()) {
      ++refusals;
      std::string held;
      if (d_.holdable && !hold_dir_of(s_).empty())
        held = "; hold it in " + shown(disk::shown_path(hold_dir_of(s_)));
      say(line_ + "refuse " + shown_dos(d_.name) + ": " + d_.refused + "; pass on unchanged" +
          held);
      event refused = about(happening::refused);
      refused.detail = d_.refused;
      to_receipt(book, refused);
      to_receipt(book, about(happening::passed_by));
    } else if (s_.dupes && seen_before(dupes_, x_)) {
      ++duplicates;
      say(line_ + "skip " + shown_dos(d_.name) + ", a duplicate; pass on marked done");
      to_receipt(book, about(happening::duplicate));
    } else {
      ++extracts;
      std::string how = d_.stored != d_.name ? "kept beside the file there as " + shown_dos(d_.stored)
                        : d_.replaces        ? "replacing the file there"
                                             : "a new file";
      if (d_.keep_rule > 0 && (d_.replaces || d_.stored != d_.name))
        how += strf(", by rule %d of %s", d_.keep_rule, s_.rules.name.c_str());
      if (d_.route_line > 0) how += ", " + shown(routed_text(s_, d_.route_line));
      say(line_ + "extract " + shown_dos(d_.name) + " to " +
          shown(disk::shown_path(disk::absolute(d_.target))) + " (" + how +
          "); pass on marked done" + (list_.empty() ? "" : "; list it in " + shown_dos(list_)) +
          dry_hook_note(s_, x_));
      to_receipt(book, about(happening::received));
      foresee_reserve();
      size_t slash = d_.target.str().rfind('/');
      disk::note_created(index_for(names_, d_.route),
                         slash == std::string::npos ? d_.target.str() : d_.target.str().substr(slash + 1));
    }
    return {};
  }
  void short_tail(std::uint64_t at, std::uint64_t n) {
    say(at_line(at) + strf("%llu bytes, shorter than a header: ignored", (unsigned long long)n));
  }
  // What a reserve rule would make of the file: the files before it that
  // go to the same directory count. A real run stops at the first.
  void foresee_reserve() {
    if (stops_) return;
    disk::host_path_t dir = disk::dir_of(d_.target);
    std::optional<disk::failure> why;
    std::string breach = reserve_breach(s_, dir, d_.dir, x_.size, why, planned_[dir.str()]);
    planned_[dir.str()] += x_.size;
    if (breach.empty()) return;
    stops_ = true;
    say("\r\n              a real run would stop here with status 1: " + shown(breach));
  }
  // What a real run would tell of the file, as its receipt reads it.
  event about(happening kind) const {
    event e;
    e.kind = kind;
    e.name = d_.name;
    e.sender = x_.fromnode;
    e.size = x_.size;
    e.crc = x_.crc;
    e.stored = d_.stored;
    e.replaces = d_.replaces;
    if (d_.route_line > 0) e.routed_dir = route_dir_text(s_, d_.route_line);
    return e;
  }
  // A line's start: where its packet stands.
  static std::string at_line(std::uint64_t at) {
    return strf("\r\n  %10llu  ", (unsigned long long)at);
  }

 private:
  const settings& s_;
  receive_names& names_;
  dupes_record& dupes_;
  std::string line_;
  bool file_ = false;
  decision d_;
  extraction x_;
  std::string list_;  // the list file a landed file gets its line in
  std::map<std::string, std::uint64_t> planned_;  // bytes to extract, by directory
  bool stops_ = false;  // the reserve would stop a real run at a file before
};

// A dry run changes nothing, so a stop only says why.
[[noreturn]] void stop_dry(const stopped& why) {
  say(why.message, said::error);
  say_why(why.why);
  stop(1);
}

disk::host_path_t receive_dir(const settings& s) {
  return disk::dir_of(disk::host_path_as_named(board::path(board::file::report, s)));
}

// A receive directory where this user can make no file: a real run stops
// at its start, and under /F mails the report from memory.
// `listed`: after the packets and their counts.
void foresee_no_report(const settings& s, bool listed) {
  say(strf("%s real run would stop with status 1 before passing anything on: this user "
           "cannot make files in the receive directory %s (%s), where the report is made.",
           listed ? "\r\nA" : "\r\n\r\nDry run: a", s.rcvdir.c_str(),
           shown(disk::shown_path(disk::absolute(receive_dir(s)))).c_str()));
  if (s.globalfeedback)
    say(strf("\r\nThe report, with the error, would be mailed to user 1 through %s.",
             board::path(board::file::local, s).c_str()));
}

}  // namespace

void dry_receive(const settings& s) {
  std::string inbound = board::path(board::file::inbound, s);
  std::string outbound = board::path(board::file::outbound, s);
  std::string record = record_path(s.datadir);
  packet_reader in{disk::open(board::host_of(inbound), disk::open_for::board)};
  auto size = disk::length(in.f);
  receive_names names;
  if (!in.f.is_open() || !size) {
    say(strf("\r\n\r\nError, unable to open %s", inbound.c_str()), said::error);
    say_why(in.f.why());
    stop(1);
  }
  // Every real run makes its report in the receive directory first.
  bool rcv_writable = disk::can_write_dir(receive_dir(s));
  if (!prepare_names(s, names)) {
    if (!rcv_writable) {  // not there, or not to be entered
      foresee_no_report(s, false);
      return;
    }
    say(strf("\r\n\r\nError, unable to open %s", s.rcvdir.c_str()), said::error);
    stop(1);
  }
  dupes_record dupes;
  if (s.dupes) {
    // Read only: a damaged record is only reported.
    if (outcome o = load_dupes(s, dupes); o.stops()) stop_dry(*o.stop);
  }
  if (disk::status(board::host_of(record)).state == disk::host_status::present)
    say(strf("\r\n\r\nAn interrupted run left %s: a real run would repair from it first.",
             record.c_str()));

  // A real run hands EXTERNAL.NET over as P0.NET when none is queued and it
  // is a file of one name this run may write; otherwise it copies and deletes.
  auto links = disk::link_count(in.f);
  bool hand_over =
      disk::status(board::host_of(outbound)).state == disk::host_status::missing &&
      links && *links == 1 && disk::can_write(in.f.path());

  dry_consumer c(s, names, dupes);
  inbound_file file{inbound, in, *size, {}, 0};
  pass_end ended;
  if (outcome o = drive_pass(file, s.thisnode, c, ended); o.stops()) stop_dry(*o.stop);
  bool damaged = ended.damaged_at.has_value();
  if (damaged)
    say(c.at_line(*ended.damaged_at) +
        strf("damaged: the rest, %llu bytes, would be kept as %s and the run "
             "would end with status 1",
             (unsigned long long)(*size - *ended.damaged_at),
             board::path(board::file::set_aside, s).c_str()));
  say(strf("\r\n\r\nDry run: %u packets, %u files to extract, %u refused, %u duplicates; "
           "nothing was changed.",
           c.packets, c.extracts, c.refusals, c.duplicates));
  if (!rcv_writable) {
    foresee_no_report(s, true);
    return;
  }
  say(hand_over && !damaged
          ? "\r\nA real run would then rename EXTERNAL.NET to P0.NET (none is queued), its "
            "packets for this node marked done in it."
          : "\r\nA real run would then append its packets to P0.NET and delete EXTERNAL.NET.");
  if (!c.book.senders.empty())
    say("\r\nA real run would append to P0.NET a receipt for each of " + receipt_senders(c.book) + ".");
  if (!s.globalfeedback)
    say("\r\nNo report would be mailed: /F was not given.");
  else if (c.extracts + c.refusals + c.duplicates > 0 || damaged)
    say(strf("\r\nThe report would be mailed to user 1 through %s.",
             board::path(board::file::local, s).c_str()));
  else
    say("\r\nNo report would be mailed: nothing would be received or refused.");
}
