#include "receive/do_receive.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/console.h"
#include "base/stop.h"
#include "base/support.h"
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
               run.outbound.c_str(), run.record.c_str()));
      break;
    case put_back::failed:
      run.keep_record = true;
      say(strf("\r\n\r\nError, unable to put back %s; the next run will", run.outbound.c_str()));
      break;
  }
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
// goes on to its end. Returns that file's name.
std::string set_aside(receive_run& run, std::uint64_t from) {
  const settings& s = run.s;
  for (int n = 1; n <= 99; ++n) {
    std::string name = s.datadir + strf("EXTERNAL.B%02d", n);
    disk::file out = disk::create_new_host(disk::host_path(name));
    if (!out.is_open()) {
      if (disk::status_host(disk::host_path(name)).state == disk::host_status::present) continue;
      break;
    }
    bool ok = disk::seek(run.in.f, from);
    std::span<std::uint8_t> buf(run.buf.bytes);
    for (long long got; ok && (got = disk::read(run.in.f, buf)) != 0;)
      ok = got > 0 && disk::write(out, buf.first(std::size_t(got)));
    // On the disk before EXTERNAL.NET goes; its name with the data directory.
    if (ok && disk::sync(out)) return name;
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
  run.in_update = disk::open_update_host(run.in.f.path());
  auto id = disk::id_of(run.in_update);
  auto links = disk::link_count(run.in_update);
  if (id && *id == in_id && links && *links == 1) return true;
  run.in_update.close();
  return false;
}

// A pass that cannot hand EXTERNAL.NET over copies its packets, marks and
// all, up to `end` into P0.NET after all; the record says so first.
void copy_out(receive_run& run, std::uint64_t end) {
  disk::take_failure();
  if (!open_append(run.outbound, run.out))
    fail(run, strf("Error, could not create %s", run.outbound.c_str()), true);
  run.rec.pass->out = appended_of(run.out);
  run.rec.pass->hand_over = false;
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

// Ends a pass that hands EXTERNAL.NET over: once it is on the disk, marks and
// all, it takes the name P0.NET, unless something took that name meanwhile.
// `end` is where its whole packets end. True when it is P0.NET now;
// otherwise (a damaged or short rest, it grew, P0.NET came) the packets were
// copied into P0.NET.
bool hand_over_inbound(receive_run& run, std::uint64_t end, const disk::file_id& in_id) {
  auto now = disk::length(run.in.f);
  if (!now) fail(run, run.read_error);
  // P0.NET gets the permissions a P0.NET made anew would get, so that a
  // read-only EXTERNAL.NET never becomes a read-only P0.NET; where they
  // cannot be given, the packets are copied into a new one instead.
  bool mode_given = end == *now && disk::set_new_file_mode(run.in_update);
  if (!mode_given) disk::take_failure();
  if (mode_given) {
    if (!disk::sync(run.in_update)) fail(run, run.write_error);
    std::string out = disk::host_path(run.outbound);
    switch (disk::rename_new_host(run.in.f.path(), out)) {
      case disk::rename_result::done:
        return true;
      case disk::rename_result::taken:
        break;
      case disk::rename_result::failed: {
        // An error may come after the rename took.
        disk::host_status st = disk::status_host(out);
        if (st.state == disk::host_status::present && st.id == in_id) return true;
        break;
      }
    }
  }
  copy_out(run, end);
  return false;
}

}  // namespace

void fail(receive_run& run, const std::string& message, bool to_report,
          std::optional<disk::failure> why) {
  say(message);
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
  run.inbound = s.datadir + "EXTERNAL.NET";
  run.outbound = s.datadir + "P0.NET";
  run.record = record_path(s.datadir);
  run.report.name = s.rcvdir + "BRIMLET.TMP";

  // What the pass reads and writes is opened first, so the record can name
  // it before anything changes. A failure to open is told in its place below.
  bool in_open = open_packets(run.inbound, run.in);
  auto in_size = in_open ? disk::length(run.in.f) : std::nullopt;
  auto in_id = in_open ? disk::id_of(run.in.f) : std::nullopt;
  if (!in_size || !in_id) run.in.f.close();
  run.in_failure = disk::take_failure();
  run.hand_over = run.in.f.is_open() && may_hand_over(run, *in_id);
  disk::take_failure();  // a file that cannot be handed over is copied
  if (!run.hand_over && !open_append(run.outbound, run.out))
    run.out_failure = disk::take_failure();
  bool names_known = prepare_names(run);

  run_record& rec = run.rec;
  rec.leftovers_dir = disk::absolute(disk::host_path(s.rcvdir));
  rec.leftovers_prefix = run.temp_prefix;
  rec.report = disk::absolute(disk::host_path(run.report.name));
  if (run.in.f.is_open() && (run.hand_over || run.out.f.is_open()))
    rec.pass = pass_step{run.hand_over ? appended_before(run.outbound) : appended_of(run.out),
                         disk::absolute(disk::host_path(run.inbound)), *in_id, s.thisnode,
                         run.hand_over};
  if (s.globalfeedback) rec.packets = appended_before(s.datadir + "LOCAL.NET");
  if (!save_record(run.record, rec)) {
    run.report.name.clear();  // not made, so not removed
    say(strf("\r\n\r\nError, unable to write %s", run.record.c_str()));
    say_why();
    stop(1);
  }
  run.recorded = true;

  if (!open_report(s, run.report)) {
    say("\r\n\r\nError, unable to open temporary file.");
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
  // doubles nothing: each received file is synced before it takes its name;
  // then the receive directory, so those names are on the disk before P0.NET
  // marking their packets done is; P0.NET, before EXTERNAL.NET goes; then the
  // data directory, so that the delete is on the disk before the record goes.
  // Whatever P0.NET gains before EXTERNAL.NET goes, the record lets the next
  // run undo.
  // If EXTERNAL.NET cannot go, the packets just passed on are taken back, or
  // the next run would send them out a second time.
  // A pass that hands EXTERNAL.NET over syncs it, with its marks, once the
  // receive directory is on the disk, and renames it to P0.NET: the rename
  // is its commit.
  put_in_place(run);
  if (s.dupes) save_dupes(run);
  check_signal(run);
  sync_receive_dir(run);
  bool handed_over =
      run.hand_over &&
      hand_over_inbound(run, damaged_at ? *damaged_at : run.buf.file_at + run.buf.lo, *in_id);
  if (!handed_over) {
    if (run.out.f.is_open() && !commit(run.out)) fail(run, run.write_error);
    run.in.f.close();
    if (!disk::remove_noted(run.inbound))
      fail(run, strf("\r\n\r\nError, unable to delete %s", run.inbound.c_str()));
  }
  run.committed = true;
  run.in.f.close();
  run.in_update.close();
  run.out.f.close();
  if (!disk::sync_dir(disk::dir_of(disk::host_path(run.inbound)))) {
    run.keep_record = true;
    fail(run, strf("\r\n\r\nError occured while writing to %s", s.datadir.c_str()));
  }

  if (damaged_at) {
    // The run says what it met and where the rest went, and ends with status
    // 1 so the sysop looks; everything before the damage was passed on.
    std::string where = strf("\r\n\r\nThe damaged rest of %s, %llu bytes from offset %llu, is kept as %s",
                             run.inbound.c_str(), (unsigned long long)(run.inbound_size - *damaged_at),
                             (unsigned long long)*damaged_at, kept.c_str());
    say(run.read_error);
    alf(run.report.f, run.read_error);
    say(where);
    alf(run.report.f, where);
    do_exit(s, run.report, 1, true);
  }
  do_exit(s, run.report, 0, run.extracted || run.refused);
  return run.extracted ? 1 : 0;
}
