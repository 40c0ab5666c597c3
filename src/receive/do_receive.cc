#include "receive/do_receive.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/console.h"
#include "base/stop.h"
#include "base/support.h"
#include "packet/board.h"
#include "packet/packets.h"
#include "packet/run_record.h"
#include "platform/disk.h"
#include "platform/process.h"
#include "receive/receive_run.h"

namespace {

// EXTERNAL.NET is read, and P0.NET written, in pieces of this size: packets
// of any size pass through it, and the memory a run takes does not grow with
// its input.
constexpr std::size_t pass_buffer_size = 1 << 20;

// How long a packet still being written may stand still before its tail is
// taken for damage, and how often its length is looked at meanwhile.
constexpr int settle_ms = 500;
constexpr int poll_ms = 50;

// Puts P0.NET back unless the pass is done, and says so when it cannot.
void put_back_outbound(receive_run& run) {
  if (run.committed || !run.out.f.is_open()) return;
  switch (roll_back(run.out)) {
    case put_back::done:
      break;
    case put_back::left_alone:
      run.keep_record = true;
      say(strf("\r\n\r\n%s was appended to by another program during this run and is left as "
               "it is; the next run checks it against %s",
               run.outbound.c_str(), run.record.c_str()), said::error);
      break;
    case put_back::failed:
      run.keep_record = true;
      say(strf("\r\n\r\nError, unable to put back %s; the next run will", run.outbound.c_str()),
          said::error);
      break;
  }
}

// Renames `from` to `to` while nothing has that name. On a file system that
// cannot rename without replacing, a plain rename once `to` was found free:
// this run holds the lock, and the network software never makes these names.
bool rename_if_free(const std::string& from, const std::string& to) {
  disk::rename_result r = disk::rename_new_host(from, to);
  if (r == disk::rename_result::taken && disk::status_host(to).state == disk::host_status::missing)
    return disk::rename_host(from, to);
  return r == disk::rename_result::done;
}

// A pass that does not complete gives EXTERNAL.NET its name back, unless the
// network software made a new one meanwhile: then the claimed file waits
// for the next run, which takes it first.
void put_claim_back(receive_run& run) {
  if (!run.claimed_now) return;
  run.in.f.close();
  run.in_update.close();
  if (rename_if_free(run.claimed, disk::host_path(run.inbound))) run.claimed_now = false;
  disk::take_failure();
}

// However the run ends (an error, a signal, running out of memory for a
// packet), P0.NET goes back to how it was unless the pass was complete, the
// temporary files and the report go, and the record goes once nothing is
// left to repair.
struct pass_guard {
  receive_run& run;
  ~pass_guard() {
    put_back_outbound(run);
    drop_extraction(run);
    // Also after do_exit closed it: the report never outlives the run.
    run.report.f.close();
    if (!run.report.name.empty()) disk::remove(run.report.name);
    if (run.report.mail_left_cut) run.keep_record = true;
    if (!run.keep_record && !run.committed) {
      put_claim_back(run);
      if (run.recorded && !drop_placed(run.rec, board_of(run.s.datadir, run.s.rcvdir)))
        run.keep_record = true;
    }
    if (!run.keep_record && (!run.recorded || drop_record(run.record)) && !run.committed)
      drop_if_made_empty(run.out);
  }
};

// Writes what the buffer holds for P0.NET.
void flush(receive_run& run) {
  inbound_buffer& b = run.buf;
  if (run.hand_over) b.out_from = b.lo;  // EXTERNAL.NET itself becomes P0.NET
  if (b.lo == b.out_from) return;
  std::size_t n = b.lo - b.out_from;
  if (!append(run.out, std::span(b.bytes).subspan(b.out_from, n))) fail(run, run.write_error);
  // The disk starts on it now, so the sync at the end has little left to do.
  disk::start_writeback(run.out.f, run.out.trace.end - n, n);
  b.out_from = b.lo;
}

// Makes at least `need` unparsed bytes stand in the buffer, fewer only at the
// end of EXTERNAL.NET; returns how many stand there.
std::size_t fill(receive_run& run, std::size_t need) {
  inbound_buffer& b = run.buf;
  if (b.hi - b.lo >= need) return b.hi - b.lo;
  if (b.lo + need > b.bytes.size()) {
    flush(run);
    std::memmove(b.bytes.data(), b.bytes.data() + b.lo, b.hi - b.lo);
    b.file_at += b.lo;
    b.hi -= b.lo;
    b.lo = b.out_from = 0;
  }
  while (b.hi - b.lo < need) {
    long long got = disk::read(run.in.f, std::span(b.bytes).subspan(b.hi));
    if (got < 0) fail(run, run.read_error);
    if (got == 0) break;
    b.hi += std::size_t(got);
  }
  return b.hi - b.lo;
}

// Marks done, in EXTERNAL.NET itself, the packet at `at` whose file is being
// taken. A run that stops before its pass is done leaves the mark, which
// changes nothing for the next: it takes every file packet for this node,
// marked or not, and passes it on marked.
void mark_done(receive_run& run, std::uint64_t at) {
  static constexpr std::uint8_t done[2] = {0xFF, 0xFF};
  if (!disk::seek(run.in_update, at + maintype_at) || !disk::write(run.in_update, done))
    fail(run, run.write_error);
}

void sync_receive_dir(receive_run& run) {
  if (run.extracted && !disk::sync_dir(run.rcv.dir))
    fail(run, strf("\r\n\r\nError occured while writing to %s", run.s.rcvdir.c_str()));
}

void check_signal(receive_run& run) {
  if (host::stop_signal() != 0)
    fail(run, "\r\n\r\nError, run stopped by a signal", true, std::nullopt);
}

// One packet, whose header stands at the buffer's `lo`: into P0.NET, and for
// a file packet for this system its file into the receive directory. False,
// with nothing done, when EXTERNAL.NET ends before the packet does.
bool pass_on(receive_run& run, net_header h) {
  inbound_buffer& b = run.buf;
  const std::uint64_t total = net_header_size + body_size(h);
  std::uint64_t at = b.file_at + b.lo;
  if (at + total > run.inbound_size) {
    // Cut short, unless EXTERNAL.NET grew while this run read it.
    auto now = disk::length(run.in.f);
    if (!now) fail(run, run.read_error);
    // A writer still at work on it (one that had it open before it was
    // claimed) gets the time it takes to finish the packet, while it keeps
    // writing; a tail that stands still that long is damage.
    for (int still = 0; at + total > *now && still < settle_ms;) {
      check_signal(run);
      host::pause_ms(poll_ms);
      std::uint64_t before = *now;
      now = disk::length(run.in.f);
      if (!now) fail(run, run.read_error);
      still = *now == before ? still + poll_ms : 0;
    }
    run.inbound_size = *now;
    if (at + total > run.inbound_size) return false;
  }
  if (!run.hand_over && !run.out.f.is_open())
    fail(run, strf("Error, could not create %s", run.outbound.c_str()), true, run.out_failure);

  bool extracting = false;
  std::uint64_t data_from = total;  // where the file's bytes start in the packet
  if (is_file_packet_for(h, run.s.thisnode)) {
    std::uint64_t list = std::uint64_t(h.listlen) * 2;
    std::size_t head = std::size_t(net_header_size + list + std::min<std::uint64_t>(h.length, name_field_size));
    if (fill(run, head) < head) fail(run, run.read_error);
    auto text = std::span(b.bytes).subspan(b.lo + net_header_size + std::size_t(list),
                                           head - net_header_size - std::size_t(list));
    extracting = start_extracting(run, h, text);
    if (extracting) {
      // Marked done before any of it goes to P0.NET: a packet never stands
      // there unmarked once its file is taken.
      h.maintype = MAIN_TYPE_DONE;
      auto raw = encode(h);
      std::copy(raw.begin(), raw.end(), b.bytes.begin() + std::ptrdiff_t(b.lo));
      data_from = net_header_size + list + name_field_size;
      if (run.hand_over) mark_done(run, at);
    }
  }

  // The packet's bytes stay in the buffer for P0.NET; a packet larger than
  // the buffer goes through it piece by piece.
  for (std::uint64_t done = 0; done < total;) {
    if (b.lo == b.hi && fill(run, 1) == 0) fail(run, run.read_error);
    std::size_t k = std::size_t(std::min<std::uint64_t>(total - done, b.hi - b.lo));
    if (extracting && done + k > data_from) {
      std::size_t skip = done >= data_from ? 0 : std::size_t(data_from - done);
      write_extracted(run, std::span(b.bytes).subspan(b.lo + skip, k - skip));
    }
    b.lo += k;
    done += k;
  }
  if (extracting) finish_extracted(run, h);
  return true;
}

// Damage in EXTERNAL.NET itself (a packet cut short by its end) would stop
// every run at the same place, so the rest, from the cut packet on, is kept
// in a file of its own that the network software leaves alone, and the pass
// goes on to its end. The record names it before it is made, and its name
// is on the disk before the claimed file goes. Returns that file's name.
std::string set_aside(receive_run& run, std::uint64_t from) {
  const settings& s = run.s;
  for (int n = 1; n <= 99; ++n) {
    std::string name = board::path(board::file::set_aside, s, n);
    std::string host = disk::host_path(name);
    if (disk::status_host(host).state != disk::host_status::missing) continue;
    if (!add_aside(run.record, run.rec, disk::absolute(host)))
      fail(run, strf("\r\n\r\nError, unable to write %s", run.record.c_str()));
    disk::file out = disk::create_new_host(host);
    if (!out.is_open()) {
      if (disk::status_host(host).state == disk::host_status::present) continue;
      break;
    }
    bool ok = disk::seek(run.in.f, from);
    std::span<std::uint8_t> buf(run.buf.bytes);
    for (long long got; ok && (got = disk::read(run.in.f, buf)) != 0;)
      ok = got > 0 && disk::write(out, buf.first(std::size_t(got)));
    if (ok && disk::sync(out) && disk::sync_dir(disk::dir_of(host))) return name;
    out.close();
    disk::remove(name);
    break;
  }
  fail(run, run.read_error);  // nowhere to keep it: everything stays as it was
}

// Whether the pass can hand EXTERNAL.NET over as P0.NET: P0.NET is not there,
// and EXTERNAL.NET is a file of one name (a second name would see the marks)
// that this run may write to.
bool may_hand_over(receive_run& run, const disk::file_id& in_id) {
  if (disk::status_host(disk::host_path(run.outbound)).state != disk::host_status::missing)
    return false;
  run.in_update = disk::open_update_host(run.claimed);
  auto id = disk::id_of(run.in_update);
  auto links = disk::link_count(run.in_update);
  if (id && *id == in_id && links && *links == 1) return true;
  run.in_update.close();
  return false;
}

// A pass that cannot hand EXTERNAL.NET over copies its packets, marks and
// all, up to `end` into P0.NET after all; the record says so first, once a
// P0.NET this makes has its name on the disk.
void copy_out(receive_run& run, std::uint64_t end) {
  disk::take_failure();
  if (!open_append(run.outbound, run.out))
    fail(run, strf("Error, could not create %s", run.outbound.c_str()), true);
  if (run.out.created && !disk::sync_dir(disk::dir_of(run.out.host))) fail(run, run.write_error);
  run.rec.pass->out = appended_of(run.out);
  run.rec.pass->hand_over = false;
  run.hand_over = false;
  if (!save_record(run.record, run.rec))
    fail(run, strf("\r\n\r\nError, unable to write %s", run.record.c_str()));
  if (!disk::seek(run.in.f, 0)) fail(run, run.read_error);
  std::span<std::uint8_t> buf(run.buf.bytes);
  for (std::uint64_t done = 0; done < end;) {
    std::size_t k = std::size_t(std::min<std::uint64_t>(buf.size(), end - done));
    if (disk::read(run.in.f, buf.first(k)) != (long long)k) fail(run, run.read_error);
    if (!append(run.out, buf.first(k))) fail(run, run.write_error);
    disk::start_writeback(run.out.f, run.out.trace.end - k, k);
    done += k;
  }
}

void commit_mark(receive_run& run) {
  if (!add_commit(run.record, run.rec))
    fail(run, strf("\r\n\r\nError, unable to write %s", run.record.c_str()));
}

// Ends a pass that hands EXTERNAL.NET over: once it is on the disk, marks and
// all, the record says the pass is done and the claimed file takes the name
// P0.NET (or, should one have come meanwhile, is appended to it). `end` is
// where its whole packets end. False, with nothing done, when the pass must
// copy instead (a damaged or short rest, it grew, P0.NET came).
bool hand_over_inbound(receive_run& run, std::uint64_t end) {
  auto now = disk::length(run.in.f);
  if (!now) fail(run, run.read_error);
  if (end != *now ||
      disk::status_host(disk::host_path(run.outbound)).state != disk::host_status::missing)
    return false;
  // P0.NET gets the permissions a P0.NET made anew would get, so that a
  // read-only EXTERNAL.NET never becomes a read-only P0.NET; where they
  // cannot be given, the packets are copied into a new one instead.
  if (!disk::set_new_file_mode(run.in_update)) {
    disk::take_failure();
    return false;
  }
  if (!disk::sync(run.in_update)) fail(run, run.write_error);
  commit_mark(run);
  run.committed = true;
  run.in.f.close();
  run.in_update.close();
  if (!finish_hand_over(*run.rec.pass)) {
    run.keep_record = true;  // the next run finishes it
    fail(run, run.write_error);
  }
  run.claimed_now = false;
  return true;
}

// Claims EXTERNAL.NET for the pass by renaming it, or takes the file a pass
// that stopped had claimed; its identity is taken before the rename (some
// hosts cannot tell it through a handle whose name changed). A failure to
// open is told in its place below.
std::optional<disk::file_id> claim_inbound(receive_run& run) {
  if (disk::status_host(run.claimed).state == disk::host_status::present) {
    run.in.f = disk::open_read_host(run.claimed);
    return disk::id_of(run.in.f);
  }
  if (!open_packets(run.inbound, run.in)) return std::nullopt;
  auto in_id = disk::id_of(run.in.f);
  disk::host_status out = disk::status_host(disk::host_path(run.outbound));
  if (in_id && out.state == disk::host_status::present && out.id == *in_id) {
    // One file under both names: every packet would be passed on to itself.
    say(strf("\r\n\r\nError, %s and %s are the same file; nothing was changed",
             run.inbound.c_str(), run.outbound.c_str()));
    stop(1);
  }
  if (!rename_if_free(disk::host_path(run.inbound), run.claimed)) {
    say(strf("\r\n\r\nError, unable to claim %s as %s", run.inbound.c_str(),
             claimed_path(run.s.datadir).c_str()));
    say_why();
    stop(1);
  }
  run.claimed_now = true;
  return in_id;
}

}  // namespace

void fail(receive_run& run, const std::string& message, bool to_report,
          std::optional<disk::failure> why) {
  say(message, said::error);
  say_why(std::move(why));
  // What was written whole goes in place first, so the report tells of it
  // before the error.
  drop_extraction(run);
  if (to_report) alf(run.report.f, message);
  run.in.f.close();
  run.in_update.close();
  put_back_outbound(run);
  do_exit(run.s, run.report, 1, true);
  stop(1);  // do_exit ends the run for a non-zero status; this says so
}

int do_receive(const settings& s) {
  receive_run run(s);
  pass_guard guard{run};
  run.inbound = board::path(board::file::inbound, s);
  run.outbound = board::path(board::file::outbound, s);
  run.record = record_path(s.datadir);
  run.claimed = disk::absolute(disk::host_path(claimed_path(s.datadir)));
  run.report.name = board::path(board::file::report, s);

  // What the pass reads and writes is opened first, so the record can name
  // it before anything changes. A failure to open is told in its place below.
  auto in_id = claim_inbound(run);
  bool in_open = run.in.f.is_open();
  auto in_size = in_open ? disk::length(run.in.f) : std::nullopt;
  if (!in_size || !in_id) run.in.f.close();
  run.in_failure = disk::take_failure();
  run.hand_over = run.in.f.is_open() && may_hand_over(run, *in_id);
  disk::take_failure();  // a file that cannot be handed over is copied
  if (!run.hand_over && !open_append(run.outbound, run.out))
    run.out_failure = disk::take_failure();
  bool names_known = prepare_names(run);

  run_record& rec = run.rec;
  rec.leftovers_dir = disk::dir_of(disk::absolute(disk::host_path(board::path(board::file::report, s))));
  rec.leftovers_prefix = run.temp_prefix;
  rec.report = disk::absolute(disk::host_path(run.report.name));
  if (run.in.f.is_open() && (run.hand_over || run.out.f.is_open()))
    rec.pass = pass_step{run.hand_over ? appended_before(run.outbound) : appended_of(run.out),
                         run.claimed, *in_id, s.thisnode, run.hand_over};
  // A P0.NET this run made has its name on the disk before the record.
  bool saved = (!run.out.created || disk::sync_dir(disk::dir_of(run.out.host))) &&
               save_record(run.record, rec);
  if (!saved) {
    run.report.name.clear();  // not made, so not removed
    say(strf("\r\n\r\nError, unable to write %s", run.record.c_str()), said::error);
    say_why();
    stop(1);
  }
  run.recorded = true;
  run.report.record = run.record;
  run.report.rec = &run.rec;

  if (!open_report(s, run.report)) {
    say("\r\n\r\nError, unable to open temporary file.", said::error);
    say_why();
    do_exit(s, run.report, 1, false);
  }
  if (!run.in.f.is_open())
    fail(run, strf("\r\n\r\nError, unable to open %s", run.inbound.c_str()), true, run.in_failure);
  if (!names_known)
    fail(run, strf("\r\n\r\nError, unable to open %s", s.rcvdir.c_str()), true, std::nullopt);
  run.inbound_size = *in_size;
  run.read_error = strf("\r\n\r\nError occurred while reading %s", run.inbound.c_str());
  run.write_error = strf("\r\n\r\nError occured while writing to %s", run.outbound.c_str());
  if (s.dupes) load_dupes(run);
  run.buf.bytes = malloca(pass_buffer_size);
  run.buf.bytes.resize(pass_buffer_size);

  std::optional<std::uint64_t> damaged_at;
  for (;;) {
    check_signal(run);
    std::size_t have = fill(run, net_header_size);
    if (have < net_header_size) break;  // the end, or a tail shorter than a header: ignored
    if (!pass_on(run, decode(std::span(run.buf.bytes).subspan(run.buf.lo).first<net_header_size>()))) {
      damaged_at = run.buf.file_at + run.buf.lo;
      break;
    }
  }
  flush(run);
  std::string kept;
  if (damaged_at) kept = set_aside(run, *damaged_at);

  // The commit, in this order, so that a power cut at any point loses and
  // doubles nothing, on any file system, the two directories on one or two:
  // each received file is synced before it takes its name (under --keep the
  // record names it first); then the receive directory, so those names are
  // on the disk before anything that counts on them: the dupes entries,
  // written to BRIMLET.DU$ and synced, and P0.NET marking their packets done.
  // P0.NET is synced, and found to be still P0.NET; then the record's
  // "commit" step, after which the next run finishes the pass instead of
  // undoing it: BRIMLET.DU$ becomes BRIMLET.DUP, the claimed file goes; then
  // the data directory, so that both are on the disk before the record goes.
  // Until the "commit" step, whatever P0.NET gained the record lets the next
  // run undo, and a failure takes it back here.
  // A pass that hands EXTERNAL.NET over syncs the claimed file, with its
  // marks, instead of P0.NET, and renames it to P0.NET after the "commit".
  put_in_place(run);
  check_signal(run);
  sync_receive_dir(run);
  bool dupes_written = s.dupes && write_dupes(run);
  std::uint64_t end = damaged_at ? *damaged_at : run.buf.file_at + run.buf.lo;
  if (!(run.hand_over && hand_over_inbound(run, end))) {
    if (run.hand_over) copy_out(run, end);
    if (run.out.f.is_open() && !commit(run.out)) fail(run, run.write_error);
    disk::host_status now = disk::status_host(run.out.host);
    if (run.out.f.is_open() && !(now.state == disk::host_status::present && now.id == run.out.id))
      fail(run, strf("\r\n\r\nError, %s was taken away during this run; EXTERNAL.NET is kept for "
                     "the next run",
                     run.outbound.c_str()));
    commit_mark(run);
    run.committed = true;
    run.in.f.close();
    if (!disk::remove_noted(claimed_path(s.datadir))) {
      run.keep_record = true;  // the next run finishes it
      fail(run, strf("\r\n\r\nError, unable to delete %s", run.inbound.c_str()));
    }
    run.claimed_now = false;
  }
  if (dupes_written) finish_dupes(run);
  run.in.f.close();
  run.in_update.close();
  run.out.f.close();
  if (!disk::sync_dir(disk::dir_of(run.claimed))) {
    run.keep_record = true;
    fail(run, strf("\r\n\r\nError occured while writing to %s", s.datadir.c_str()));
  }

  if (damaged_at) {
    // The run says what it met and where the rest went, and ends with status
    // 1 so the sysop looks; everything before the damage was passed on.
    std::string where = strf("\r\n\r\nThe damaged rest of %s, %llu bytes from offset %llu, is kept as %s",
                             run.inbound.c_str(), (unsigned long long)(run.inbound_size - *damaged_at),
                             (unsigned long long)*damaged_at, kept.c_str());
    say(run.read_error, said::error);
    alf(run.report.f, run.read_error);
    say(where, said::error);
    alf(run.report.f, where);
    do_exit(s, run.report, 1, true);
  }
  do_exit(s, run.report, 0, run.extracted || run.refused);
  return run.extracted ? 1 : 0;
}

bool claimed_inbound_waits(const settings& s) {
  return disk::status_host(disk::host_path(claimed_path(s.datadir))).state ==
         disk::host_status::present;
}
