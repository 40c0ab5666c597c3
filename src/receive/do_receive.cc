#include "receive/do_receive.h"

#include <memory>
#include <optional>

#include "base/console.h"
#include "base/event_log.h"
#include "base/stop.h"
#include "base/support.h"
#include "packet/board.h"
#include "packet/held_lock.h"
#include "packet/packets.h"
#include "packet/run_record.h"
#include "platform/disk.h"
#include "platform/process.h"
#include "receive/outbound.h"
#include "receive/pass.h"
#include "receive/dupes.h"
#include "receive/extract.h"
#include "receive/hold.h"
#include "receive/hook.h"
#include "receive/receive_run.h"

namespace {

// Renames `from` to `to` while nothing has that name. On a file system that
// cannot rename without replacing, a plain rename once `to` was found free:
// this run holds the lock, and the network software never makes these names.
disk::result rename_if_free(const disk::host_path_t& from, const disk::host_path_t& to) {
  disk::renamed r = disk::rename_new(from, to);
  if (r == disk::rename_result::taken && disk::status(to).state == disk::host_status::missing)
    return disk::rename(from, to);
  if (r == disk::rename_result::done) return {};
  return disk::result::failed(r.why);
}

// A pass that does not complete gives EXTERNAL.NET its name back, unless the
// network software made a new one meanwhile: then the claimed file waits
// for the next run, which takes it first.
void put_claim_back(receive_run& run) {
  run.in.f.close();
  (void)rename_if_free(run.claimed, board::host_of(run.inbound));
}

// Everything one receive job holds, each part with its own state. However
// the job ends (done, stopped by a failure, a signal, running out of memory
// for a packet), its end is the destructor's, along the job's phase: P0.NET
// goes back to how it was unless the pass was complete, the temporary files
// and the report go, and the record goes once nothing is left to repair.
struct receive_job {
  explicit receive_job(const settings& s)
      : run(s), receipts(receipts_of(s)), ext(s, names, told, run.record, dupes) {
    // The receipts are told what happened as the screen, the report and the log are.
    if (receipts_on(receipts)) told.more.push_back([this](const event& e) { to_receipt(receipts, e); });
  }
  receive_job(const receive_job&) = delete;
  receive_job& operator=(const receive_job&) = delete;

  receive_run run;
  voice told{run.report};
  receipt_book receipts;  // what became of each file, for its sender
  receive_names names;
  dupes_record dupes;
  extractions ext;
  holding held;
  std::unique_ptr<outbound> out;

  ~receive_job() {
    job_phase phase = out ? out->put_back() : run.phase;
    drop_extraction(ext);
    drop_holding(held);
    // Also after do_exit closed it: the report never outlives the run.
    run.report.f.close();
    if (!run.report.name.empty()) disk::remove(disk::host_path_as_named(run.report.name));
    if (run.report.mail_left_cut) phase = job_phase::left;
    switch (phase) {
      case job_phase::claimed:
        put_claim_back(run);
        [[fallthrough]];
      case job_phase::passing:
        undo_pass();
        break;
      case job_phase::done:
        if (run.record.saved) (void)drop_record(run.record.path);
        break;
      case job_phase::committed:
      case job_phase::left:
        break;  // the record stays for the next run
    }
  }

  // What the pass placed goes, then its record, then a P0.NET it made and
  // left empty; each only once the one before went.
  void undo_pass() {
    // The hooks it queued go first: none of its files is to be told of.
    if (run.record.saved && !unqueue_pass(run.s)) return;
    if (run.record.saved && !drop_placed_of(run.record.path, run.record.rec, board_of_run(run.s)))
      return;
    if ((!run.record.saved || drop_record(run.record.path)) && out) out->drop_if_made_empty();
  }
};

// The one place a receive job stops on a failure: the message goes to the
// screen and, when it is to, into the report; P0.NET is put back as it was
// at the start, so a later run passes no packet on twice; then do_exit mails
// the report under option F and the run stops with status 1.
[[noreturn]] void stop_job(receive_job& job, const stopped& why) {
  happened(job.told, error_event(why.message, why.why, why.to_report));
  // What was written whole goes in place first; the report tells of it
  // before the error.
  drop_extraction(job.ext);
  drop_holding(job.held);
  job.run.in.f.close();
  if (job.out) job.run.phase = job.out->put_back();
  // The record may be another run's by now: it stays.
  if (why.board_lost) job.run.phase = job_phase::left;
  do_exit(job.run.s, job.run.report, 1, !why.board_lost);
  stop(1);  // do_exit ends the run for a non-zero status; this says so
}

outcome check_signal() {
  if (host::stop_signal() != 0) return stopped{"\r\n\r\nError, run stopped by a signal", true, {}};
  return {};
}

// The real receive: every packet into P0.NET, and for a file packet for
// this system its file into the receive directory.
class receive_consumer {
 public:
  receive_consumer(extractions& e, outbound& out, holding& held, std::uint16_t thisnode)
      : e_(e), out_(out), held_(held), thisnode_(thisnode) {}

  run_tally met;  // the packets met, passed on once the pass is done

  bool waits_for_writer() const { return true; }
  outcome going_on() { return check_signal(); }
  void short_tail(std::uint64_t, std::uint64_t) {}  // ignored

  outcome packet(const net_header& h, std::uint64_t at) {
    at_ = at;
    ++met.passed;
    if (h.minortype == MINOR_TYPE_FILE) {
      if (h.tonode == thisnode_) {
        ++met.for_this_node;
      } else {
        ++met.for_other_nodes;
        met.other_nodes.insert(h.tonode);
      }
    }
    return out_.ready();
  }
  outcome file(const net_header& h, std::span<const std::uint8_t> text, bool& taken) {
    if (outcome o = start_extracting(e_, h, text, out_.place_of(at_), taken); o.stops()) return o;
    // A file refused by the rules or for its name is also held, when a
    // rule says where.
    if (!taken && e_.last.holdable && !hold_dir_of(e_.s).empty())
      return start_holding(held_, e_.s, e_.names.temp_prefix, e_.record, h, e_.last.name,
                           e_.last.refused);
    return {};
  }
  outcome header(const net_header&, std::span<const std::uint8_t, net_header_size> raw,
                 std::uint64_t at, bool taken) {
    // Marked done before any of it goes to P0.NET: a packet never stands
    // there unmarked once its file is taken.
    return out_.header(raw, at, taken);
  }
  outcome bytes(std::span<const std::uint8_t> piece) {
    if (held_.active)
      if (outcome o = hold_bytes(held_, piece); o.stops()) return o;
    refused_bytes(e_, piece);
    return out_.bytes(piece);
  }
  outcome file_bytes(std::span<const std::uint8_t> piece) {
    return write_extracted(e_, piece);
  }
  outcome done(const net_header& h, bool taken) {
    if (held_.active) {
      if (outcome o = finish_holding(held_); o.stops()) return o;
      event ev;
      ev.kind = happening::held;
      ev.name = e_.last.name;
      ev.sender = h.fromnode;
      ev.detail = disk::shown_path(held_.target);
      happened(e_.told, ev);
    }
    refused_passed(e_);
    return taken ? finish_extracted(e_, h) : outcome{};
  }

 private:
  extractions& e_;
  outbound& out_;
  holding& held_;
  std::uint16_t thisnode_;
  std::uint64_t at_ = 0;
};

// Damage in EXTERNAL.NET itself (a packet cut short by its end) would stop
// every run at the same place, so the rest, from the cut packet on, is kept
// in a file of its own that the network software leaves alone, and the pass
// goes on to its end. The record names it before it is made, and its name
// is on the disk before the claimed file goes. `kept` is that file's name.
outcome set_aside(receive_run& run, std::uint64_t from, std::string& kept) {
  const settings& s = run.s;
  if (outcome o = board_still_held(); o.stops()) return o;
  std::optional<disk::failure> why;  // of the last call that failed
  for (int n = 1; n <= 99; ++n) {
    std::string name = board::path(board::file::set_aside, s, n);
    disk::host_path_t host = board::host_of(name);
    disk::host_status there = disk::status(host);
    if (there.state == disk::host_status::present) continue;
    // A name that cannot be looked at is no name taken: the rest is kept
    // nowhere this run, and the next keeps it under the first free one.
    if (there.state == disk::host_status::error) break;
    if (disk::result r = add_aside(run.record.path, run.record.rec, disk::absolute(host)); !r)
      return failed(strf("\r\n\r\nError, unable to write %s", run.record.path.c_str()), r);
    disk::file out = disk::open(host, disk::open_for::create_new);
    if (!out.is_open()) {
      why = out.why();
      if (disk::status(host).state == disk::host_status::present) continue;
      break;
    }
    packet_reader& in = run.in;
    disk::result ok = in.seek(from) ? disk::result() : disk::result::failed(in.why);
    while (ok && in.fill(1) > 0) {
      ok = disk::write(out, in.unread());
      in.skip(in.unread().size());
    }
    if (in.failed) return stopped{read_error(run.inbound), true, in.why};
    if (ok) ok = disk::sync(out);
    if (ok) ok = disk::sync_dir(disk::dir_of(host));
    if (ok) {
      kept = name;
      return {};
    }
    why = ok.why();
    out.close();
    disk::remove(host);
    break;
  }
  return failed(read_error(run.inbound), why);  // nowhere to keep it: everything stays as it was
}

// Claims EXTERNAL.NET for the pass by renaming it, or takes the file a pass
// that stopped had claimed; its identity is taken before the rename (some
// hosts cannot tell it through a handle whose name changed). A failure to
// open is told in its place below.
std::optional<disk::file_id> claim_inbound(receive_run& run, std::optional<bool> claimed_waits) {
  if (!claimed_waits) claimed_waits = disk::status(run.claimed).state == disk::host_status::present;
  if (*claimed_waits) {
    run.in = packet_reader(disk::open(run.claimed, disk::open_for::board));
    return disk::id_of(run.in.f);
  }
  if (!open_packets(run.inbound, run.in)) return std::nullopt;
  auto in_id = disk::id_of(run.in.f);
  std::string outbound = board::path(board::file::outbound, run.s);
  disk::host_status out = board::status_of(outbound, run.outbound_found);
  run.outbound_seen = out;
  if (in_id && out.state == disk::host_status::present && out.id == *in_id) {
    // One file under both names: every packet would be passed on to itself.
    say(strf("\r\n\r\nError, %s and %s are the same file; nothing was changed",
             run.inbound.c_str(), outbound.c_str()));
    stop(1);
  }
  // The file just opened is the one claimed: its name is not looked up again.
  if (disk::result r = rename_if_free(run.in.f.path(), run.claimed); !r) {
    say(strf("\r\n\r\nError, unable to claim %s as %s", run.inbound.c_str(),
             claimed_path(run.s.datadir).c_str()));
    say_why(r.why());
    stop(1);
  }
  run.phase = job_phase::claimed;
  return in_id;
}

// What a pass that went to its end found.
struct pass_result {
  pass_end ended;
  std::uint64_t inbound_size = 0;  // as far as EXTERNAL.NET was found to reach
  std::string kept;                // where its damaged rest went
};

// The pass over the claimed file, from the first packet to the commit.
// Stops the run when any of it fails.
outcome receive_pass(receive_job& job, std::uint64_t in_size, pass_result& result) {
  receive_run& run = job.run;
  const settings& s = run.s;
  outbound& out = *job.out;
  if (s.dupes)
    if (outcome o = load_dupes(s, job.dupes); o.stops()) return o;
  if (outcome o = board_still_held(); o.stops()) return o;

  receive_consumer consumer(job.ext, out, job.held, s.thisnode);
  inbound_file file{run.inbound, run.in, in_size, {}, 0};
  look_at_first(file);
  pass_end& ended = result.ended;
  if (outcome o = drive_pass(file, s.thisnode, consumer, ended); o.stops()) return o;
  result.inbound_size = file.size;
  if (outcome o = out.flush(); o.stops()) return o;
  if (ended.damaged_at)
    if (outcome o = set_aside(run, *ended.damaged_at, result.kept); o.stops()) return o;

  // The commit, in this order, so that a power cut at any point loses and
  // doubles nothing, on any file system, the two directories on one or two:
  // each received file is synced before it takes its name (one that takes a
  // name that was free named in the record first, synced with it); then the
  // receive directory, so those names are on the disk before anything that
  // counts on them: the dupes entries, written to BRIMLET.DU$ and synced,
  // and P0.NET marking their packets done.
  // P0.NET is synced, and found to be still P0.NET; then the record's
  // "commit" step, after which the next run finishes the pass instead of
  // undoing it: BRIMLET.DU$ becomes BRIMLET.DUP, the claimed file goes; then
  // the data directory, so that both are on the disk before the record goes.
  // Until the "commit" step, whatever P0.NET gained the record lets the next
  // run undo, and a failure takes it back here.
  // A pass that hands EXTERNAL.NET over syncs the claimed file, with its
  // marks, instead of P0.NET, and renames it to P0.NET after the "commit".
  if (outcome o = put_in_place(job.ext); o.stops()) return o;
  if (outcome o = check_signal(); o.stops()) return o;
  if (job.ext.extracted)
    if (disk::result r = disk::sync_dir(job.names.rcv.dir); !r) return failed(write_error(s.rcvdir), r);
  std::string route_dir;
  if (disk::result r = sync_routes(job.names, route_dir); !r) return failed(write_error(route_dir), r);
  if (outcome o = board_still_held(); o.stops()) return o;
  if (outcome o = write_listings(job.ext.listed, run.record); o.stops()) return o;
  if (outcome o = send_receipts(job.receipts, out, ended.end); o.stops()) return o;
  bool dupes_written = s.dupes && write_dupes(s, job.dupes);
  if (outcome o = out.commit(ended.end); o.stops()) return o;
  run_tally& t = tally();
  t.passed += consumer.met.passed;
  t.for_this_node += consumer.met.for_this_node;
  t.for_other_nodes += consumer.met.for_other_nodes;
  t.other_nodes.insert(consumer.met.other_nodes.begin(), consumer.met.other_nodes.end());
  if (dupes_written) finish_dupes(s);
  run.in.f.close();
  // The record stays, and the next run finishes the pass, until this sync.
  if (disk::result r = disk::sync_dir(disk::dir_of(run.claimed)); !r) return failed(write_error(s.datadir), r);
  run.phase = job_phase::done;
  return {};
}

// The record names what the pass reads and writes before anything changes;
// a P0.NET this run made has its name on the disk before it. Stops the run
// when it cannot be written.
void save_first_record(receive_job& job, const std::optional<disk::file_id>& in_id) {
  receive_run& run = job.run;
  const settings& s = run.s;
  run_record& rec = run.record.rec;
  // Made under its name as written: the receive directory is not read for it.
  rec.report = disk::absolute(disk::host_path_as_named(run.report.name));
  rec.leftovers_dir = disk::dir_of(rec.report);
  rec.leftovers_prefix = job.names.temp_prefix;
  if (run.in.f.is_open() && job.out->opened()) {
    pass_step p = job.out->step();
    p.inbound = run.claimed;
    p.inbound_id = *in_id;
    p.thisnode = s.thisnode;
    rec.pass = p;
  }
  // A P0.NET this run made has its name on the disk before the record.
  disk::result saved = job.out->name_synced();
  if (saved) saved = save_record(run.record.path, rec);
  if (!saved) {
    run.report.name.clear();  // not made, so not removed
    say(strf("\r\n\r\nError, unable to write %s", run.record.path.c_str()), said::error);
    say_why(saved.why());
    stop(1);
  }
  run.record.saved = true;
  run.report.record = run.record.path;
  run.report.rec = &rec;
}

// A report that cannot be made is kept in memory instead, so under /F it is
// still mailed, with the error in it; the run stops.
[[noreturn]] void report_not_opened(receive_job& job) {
  receive_run& run = job.run;
  const settings& s = run.s;
  std::string error = "\r\n\r\nError, unable to open temporary file.";
  disk::host_path_t report_host = disk::absolute(board::host_of(run.report.name));
  std::optional<disk::failure> why = run.report.f.why();
  if (!why) why = disk::failure{report_host.str(), "cannot be made"};
  bool no_dir = disk::status(disk::dir_of(report_host)).state == disk::host_status::missing;
  why->reason += no_dir ? " (the receive directory does not exist: make it, or name another "
                          "in BRIMLET.CFG)"
                        : " (the report and the received files are made in the receive "
                          "directory: let this user write it)";
  happened(job.told, error_event(error, why, true));
  do_exit(s, run.report, 1, true);
  stop(1);  // do_exit ends the run for a non-zero status
}

// A pass that met damage says what it met and where the rest went, and ends
// with status 1 so the sysop looks; everything before the damage was passed
// on.
[[noreturn]] void end_damaged(receive_job& job, const pass_result& result) {
  receive_run& run = job.run;
  const settings& s = run.s;
  std::uint64_t at = *result.ended.damaged_at;
  std::string where = strf("\r\n\r\nThe damaged rest of %s, %llu bytes from offset %llu, is kept as %s",
                           run.inbound.c_str(), (unsigned long long)(result.inbound_size - at),
                           (unsigned long long)at, result.kept.c_str());
  happened(job.told, error_event(read_error(run.inbound), std::nullopt, true));
  happened(job.told, error_event(where, std::nullopt, true));
  do_exit(s, run.report, 1, true);
  stop(1);  // do_exit ends the run for a non-zero status
}

}  // namespace

int do_receive(const settings& s, std::optional<bool> claimed_waits) {
  receive_job job(s);
  receive_run& run = job.run;
  run.inbound = board::path(board::file::inbound, s);
  run.record.path = record_path(s.datadir);
  run.claimed = disk::absolute(board::host_of(claimed_path(s.datadir)));
  run.report.name = board::path(board::file::report, s);

  // What the pass reads and writes is opened first, so the record can name
  // it before anything changes. A failure to open is told in its place below.
  stop_if_board_lost();  // the claim is the pass's first change
  auto in_id = claim_inbound(run, claimed_waits);
  bool in_open = run.in.f.is_open();
  auto in_size = in_open ? disk::length(run.in.f) : std::nullopt;
  if (!in_size || !in_id) run.in.f.close();
  std::optional<disk::failure> in_failure = run.in.f.why();
  job.out = std::make_unique<outbound>(run, run.in.f.is_open() ? in_id : std::nullopt);
  job.ext.out = job.out.get();
  bool names_known = prepare_names(s, job.names);

  save_first_record(job, in_id);

  if (!open_report(s, run.report)) report_not_opened(job);
  job.names.rcv.sweep = board::entry_of(board::file::report).name;
  if (!run.in.f.is_open())
    stop_job(job, stopped{strf("\r\n\r\nError, unable to open %s", run.inbound.c_str()), true,
                          in_failure});
  if (!names_known)
    stop_job(job, stopped{strf("\r\n\r\nError, unable to open %s", s.rcvdir.c_str()), true, {}});

  pass_result result;
  if (outcome o = receive_pass(job, *in_size, result); o.stops()) stop_job(job, *o.stop);
  // The pass is on the disk: each file it landed has its hook run.
  if (job.ext.hooks_from) run_hooks(s, true, job.ext.hooks_from);

  // The mail, and the record's going, are the pass's last changes.
  if (outcome o = board_still_held(); o.stops()) stop_job(job, *o.stop);
  if (result.ended.damaged_at) end_damaged(job, result);
  do_exit(s, run.report, 0, job.ext.extracted || job.ext.refused);
  return job.ext.extracted ? 1 : 0;
}

bool claimed_inbound_waits(const settings& s) {
  return disk::status(board::host_of(claimed_path(s.datadir))).state ==
         disk::host_status::present;
}
