#include "send/send_file.h"

#include <algorithm>
#include <optional>

#include "base/clock.h"
#include "base/cp437.h"
#include "base/crc32.h"
#include "base/event_log.h"
#include "base/console.h"
#include "base/stop.h"
#include "base/support.h"
#include "packet/board.h"
#include "packet/file_names.h"
#include "packet/held_lock.h"
#include "packet/packet_file.h"
#include "packet/packets.h"
#include "packet/run_record.h"
#include "platform/disk.h"
#include "platform/process.h"

namespace {

[[noreturn]] void read_failed(const std::string& path, const std::optional<disk::failure>& why) {
  say(strf("\r\n\r\nError, could not read %s", shown(path).c_str()), said::error);
  say_why(why);
  stop(1);
}

}  // namespace

void refuse_names_no_board_can_hold(const std::string& path) {
  std::string host_name = stripfn(path);
  std::optional<std::string> wire = utf8_to_cp437(host_name);
  if (!wire) return;  // send_file says what is wrong with it
  // A name some board would refuse never arrives, and nobody would be told.
  std::string why = why_no_board_can_hold(*wire);
  if (why.empty()) return;
  say(strf("\r\n\r\nError, file name %s cannot be sent: %s", host_name.c_str(), why.c_str()));
  stop(1);
}

namespace {

// A file packet built whole: header, name field and data in one buffer.
struct file_packet {
  std::string name;  // as it goes out, in code page 437
  std::uint64_t size = 0;  // of the data
  std::uint32_t crc = 0;  // of the data
  std::int64_t now = 0;
  std::uint32_t stamp = 0;  // the time the header holds
  std::vector<std::uint8_t> bytes;
};

// The file's name as the packet carries it. The receiver takes the name up
// to the first zero byte of the 13-byte field, so a longer name would arrive
// cut or run into the data. The name goes out in code page 437, a byte a
// character. Stops the run when it cannot go out.
std::string wire_name(const std::string& path) {
  std::string host_name = stripfn(path);
  std::optional<std::string> wire = utf8_to_cp437(host_name);
  if (!wire) {
    say(strf("\r\n\r\nError, file name %s has a character that DOS code page 437 lacks",
             shown(host_name).c_str()), said::error);
    stop(1);
  }
  refuse_names_no_board_can_hold(path);
  if (wire->size() > max_sent_name) {
    say(strf("\r\n\r\nError, file name %s is longer than 12 characters",
             shown(host_name).c_str()), said::error);
    stop(1);
  }
  return *wire;
}

// Reads the file into a packet for `s.destnode`. Stops the run when it
// cannot be read or is too large to send.
file_packet build_packet(const settings& s, const std::string& path) {
  file_packet p;
  p.name = wire_name(path);
  disk::file in = disk::open(board::host_of(path), disk::open_for::read);
  if (!in.is_open()) read_failed(path, in.why());
  auto size = disk::length(in);
  if (!size) read_failed(path, size.why());
  if (*size > max_send_size) {
    // The system's words on standard output; the size and the limit with the
    // file, for the sysop and the log, on standard error.
    say(strf("\r\n\r\nSorry, files larger than %uk cannot be transmitted with Brimlet", 30u),
        said::error);
    say_why(disk::failure{path, strf("%llu bytes, more than the %llu bytes a file sent may have",
                                     (unsigned long long)*size,
                                     (unsigned long long)max_send_size)});
    stop(1);
  }
  p.size = *size;

  // Header, name field and data, built in one buffer and written in one piece.
  // The packet holds its time in 32 bits: a clock past them wraps.
  p.now = clock_now();
  p.stamp = std::uint32_t(std::uint64_t(p.now));
  p.bytes = packet_buffer(file_packet_header(s.destnode, s.thisnode, p.stamp, std::uint32_t(p.size)));
  std::copy(p.name.begin(), p.name.end(), p.bytes.begin() + net_header_size);

  auto data = std::span(p.bytes).subspan(net_header_size + name_field_size);
  disk::valued<std::size_t> got = disk::read(in, data);
  if (!got || std::uint64_t(*got) != p.size) read_failed(path, got.why());
  in.close();
  p.crc = crc32_update(0, data);
  return p;
}

// The send's record, where it went: the lock file's slot, or BRIMLET.JNL.
struct send_record {
  std::string path;  // BRIMLET.JNL
  run_record rec;
  send_slot slot;
  bool in_lock = false;
};

// Opens P0.NET, made when missing: the first change to the board. Stops the
// run when it cannot be.
void open_outbound(const std::string& outbound, packet_appender& out) {
  stop_if_board_lost();
  if (disk::result opened = open_append(outbound, out); !opened) {
    say(strf("\r\n\r\nError, could not create %s", outbound.c_str()), said::error);
    say_why(opened.why());
    stop(1);
  }
}

// Records the packet about to be appended. The record goes into the lock
// file where it can, written in place and synced once; BRIMLET.JNL then only
// shows that a send is under way, and is never synced. Elsewhere BRIMLET.JNL
// is the record, synced. Stops the run, P0.NET put back, when it cannot be.
send_record record_send(const settings& s, packet_appender& out, const file_packet& p,
                        disk::file* lock) {
  send_record r;
  r.path = record_path(s.datadir);
  r.rec.packets = appended_of(out, p.bytes);
  std::optional<disk::failure> slot_why;
  slot_saved kept = lock ? slot_save(*lock, r.rec, r.slot, slot_why) : slot_saved::no;
  r.in_lock = kept == slot_saved::yes;
  if (r.in_lock) r.rec.locked = r.slot.nonce;
  disk::result saved = kept == slot_saved::broken ? disk::result::failed(slot_why)
                                                  : save_record(r.path, r.rec, !r.in_lock);
  if (!saved) {
    roll_back(out);
    drop_if_made_empty(out);
    if (r.in_lock) slot_clear(r.slot);
    say(strf("\r\n\r\nError, unable to write %s", r.path.c_str()), said::error);
    say_why(saved.why());
    stop(1);
  }
  return r;
}

// An append that failed, or that a signal kept from starting: P0.NET is put
// back, and the record with it when it can be, and the run stops.
[[noreturn]] void append_failed(const std::string& outbound, packet_appender& out, send_record& r,
                                const std::optional<disk::failure>& why, bool stopped,
                                bool unrecorded) {
  if (roll_back(out) == put_back::done) {
    if (drop_record(r.path)) {
      if (r.in_lock) slot_clear(r.slot);
      drop_if_made_empty(out);
    }
  } else {
    // The run says it failed: a whole packet the next run finds is not
    // kept as sent. Unsynced, as the record's other steps: lost with a
    // power cut, the packet stays and a rerun of the send finds it noted.
    (void)add_back(r.path, r.rec);
    say(strf("\r\n\r\nError, unable to put back %s; the next run will", outbound.c_str()),
        said::error);
  }
  if (stopped)
    say("\r\n\r\nError, run stopped by a signal", said::error);
  else if (unrecorded)
    say(strf("\r\n\r\nError, unable to write %s", r.path.c_str()), said::error);
  else
    say(strf("\r\n\r\nError occured while writing to %s", outbound.c_str()), said::error);
  if (!stopped) say_why(why);
  stop(1);
}

// Appends the packet to P0.NET with its record. The append is the send's
// commit point: whatever comes after it (a kill, a power cut, the storage
// lost without a restart), the next run keeps a packet it finds whole and
// notes it, so that a rerun of the same send appends nothing; a packet cut
// short is cut off. So two flushes do: the record before the append, P0.NET
// before the message. The mark, written right after the append and never
// synced, only tells a run killed after its append from one killed before,
// when the network software has taken P0.NET meanwhile.
//
// A run whose lock file is no longer the one it locked stops before its
// append. The record stays: it may be another run's now, and one of this
// run's that names no packet appended is only dropped by the next.
send_record append_with_record(const settings& s, const std::string& outbound,
                               const file_packet& p, disk::file* lock) {
  packet_appender out;
  open_outbound(outbound, out);
  send_record r = record_send(s, out, p, lock);
  if (std::optional<lost_board> lost = board_lost()) {
    drop_if_made_empty(out);
    if (r.in_lock) slot_clear(r.slot);
    say(lost->message, said::error);
    say_why(lost->why);
    stop(1);
  }
  bool stopped = host::stop_signal() != 0;
  disk::result step = stopped ? disk::result::failed() : append(out, p.bytes);
  bool appended = bool(step);
  if (appended) step = add_sent(r.path, r.rec, false);
  if (appended && step && r.in_lock) step = slot_mark(r.slot);
  bool recorded = appended && step;
  if (recorded) step = commit(out);
  if (!step) append_failed(outbound, out, r, step.why(), stopped, appended && !recorded);
  out.f.close();
  return r;
}

// What a dry run would append, where nothing is changed.
void say_would_send(const settings& s, const std::string& outbound, const file_packet& p) {
  say(strf("\r\n\r\nWould append to %s a file packet of %zu bytes: to @%u from @%u, name %s, "
           "%ld bytes of data, crc32 %08x; nothing was changed.",
           outbound.c_str(), p.bytes.size(), unsigned(s.destnode), unsigned(s.thisnode),
           shown_dos(p.name).c_str(), long(p.size), p.crc));
}

// Tells of the packet appended, then lets its record go.
void say_sent(const settings& s, const file_packet& p, const std::string& sent, send_record& r) {
  log_event(log_name(p.name) + strf(" %ld bytes crc32 %08x to @%u ok", long(p.size), p.crc,
                                             unsigned(s.destnode)));
  ++tally().sent;
  tally().bytes += p.size;
  if (!say(sent)) return;  // the record stays: the next run keeps the packet
  // A record under a lock file that is no longer this run's may be another
  // run's; one of this run's says the packet stays, so it can stay too.
  if (board_lost()) return;
  if (!r.in_lock) {
    drop_record(r.path);
    return;
  }
  // Neither needs a sync: a record found again says the packet stays.
  disk::remove(board::host_of(r.path));
  slot_clear(r.slot);
}

}  // namespace

void send_file(const settings& s, const std::string& path, disk::file* lock) {
  file_packet p = build_packet(s, path);
  std::string outbound = board::path(board::file::outbound, s);
  if (s.dry_run) return say_would_send(s, outbound, p);
  warn_if_clock_wrong(p.now, p.stamp);
  std::string sent = strf("\r\n\r\nFile %s sent to node @%u, size=%ld bytes", shown(path).c_str(),
                          unsigned(s.destnode), long(p.size));
  if (noted_as_sent(s.datadir, p.bytes)) {
    // An interrupted run appended this very packet whole, then died before
    // it could say so: it is not sent twice.
    say(sent);
    return;
  }
  send_record r = append_with_record(s, outbound, p, lock);
  say_sent(s, p, sent, r);
}
