#include "receive/outbound.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/console.h"
#include "base/support.h"
#include "packet/board.h"
#include "packet/coding.h"
#include "packet/packet_file.h"
#include "packet/packets.h"
#include "packet/record_after.h"
#include "packet/run_record.h"
#include "receive/pass.h"

namespace {

// The record's "commit" step: from here on the next run finishes the pass
// instead of undoing it.
outcome commit_mark(receive_run& run) {
  if (disk::result r = add_commit(run.record.path, run.record.rec); !r)
    return failed(strf("\r\n\r\nError, unable to write %s", run.record.path.c_str()), r);
  run.phase = job_phase::committed;
  return {};
}

}  // namespace

// The packets copied onto P0.NET, appended to it as it is or to a new one.
// What is passed on waits in one buffer until it is full or the pass ends,
// so that small packets cost no write each.
class copy_outbound {
 public:
  explicit copy_outbound(receive_run& run)
      : run_(run),
        name_(board::path(board::file::outbound, run.s)),
        write_error_(write_error(name_)) {}

  // Opens P0.NET, made when missing; false, with the host's reason kept
  // for `ready`, when it cannot be.
  bool open() {
    disk::result r = open_append(name_, out_);
    if (r) return true;
    failure_ = r.why();
    return false;
  }

  // A hand-over that gives way: the record says first that the pass copies,
  // once a P0.NET this makes has its name on the disk; then every packet of
  // the claimed file up to `end`, marks and all, is copied.
  outcome copy_claimed(std::uint64_t end) {
    if (disk::result r = open_append(name_, out_); !r)
      return failed(strf("Error, could not create %s", name_.c_str()), r);
    if (out_.created)
      if (disk::result r = disk::sync_dir(disk::dir_of(out_.host)); !r) return failed(write_error_, r);
    run_.record.rec.pass->out = appended_of(out_);
    run_.record.rec.pass->hand_over = false;
    if (disk::result r = save_record(run_.record.path, run_.record.rec); !r)
      return failed(strf("\r\n\r\nError, unable to write %s", run_.record.path.c_str()), r);
    packet_reader& in = run_.in;
    if (!in.seek(0)) return stopped{read_error(run_.inbound), true, in.why};
    for (std::uint64_t done = 0; done < end;) {
      if (in.unread().empty() && in.fill(1) == 0) return stopped{read_error(run_.inbound), true, in.why};
      std::span<const std::uint8_t> piece = in.unread();
      piece = piece.first(std::size_t(std::min<std::uint64_t>(piece.size(), end - done)));
      if (outcome o = write(piece); o.stops()) return o;
      in.skip(piece.size());
      done += piece.size();
    }
    return {};
  }

  pass_step step() const {
    pass_step p;
    p.out = appended_of(out_);
    return p;
  }
  bool opened() const { return out_.f.is_open(); }
  disk::result name_synced() {
    if (!out_.created) return {};
    return disk::sync_dir(disk::dir_of(out_.host));
  }

  outcome ready() {
    if (out_.f.is_open()) return {};
    return stopped{strf("Error, could not create %s", name_.c_str()), true, failure_};
  }
  std::uint64_t place_of(std::uint64_t) const { return out_.trace.end + waiting_; }

  outcome header(std::span<const std::uint8_t, net_header_size> raw, std::uint64_t,
                 bool done) {
    if (!done) return bytes(raw);
    std::array<std::uint8_t, net_header_size> marked;
    std::copy(raw.begin(), raw.end(), marked.begin());
    put_u16(std::span(marked).subspan(maintype_at), MAIN_TYPE_DONE);
    return bytes(marked);
  }
  outcome bytes(std::span<const std::uint8_t> piece) {
    if (pending_.empty()) pending_ = malloca(pass_buffer_size);
    // A large piece goes out as it is, not through the buffer.
    if (waiting_ + piece.size() > pass_buffer_size || piece.size() >= pass_buffer_size / 2)
      if (outcome o = flush(); o.stops()) return o;
    if (piece.size() >= pass_buffer_size / 2) return write(piece);
    std::memcpy(pending_.data() + waiting_, piece.data(), piece.size());
    waiting_ += piece.size();
    return {};
  }
  outcome flush() {
    if (waiting_ == 0) return {};
    outcome o = write(std::span(pending_).first(waiting_));
    waiting_ = 0;
    return o;
  }

  bool unmark(std::uint64_t place, std::uint16_t maintype) {
    const std::uint8_t was[2] = {std::uint8_t(maintype & 0xFF), std::uint8_t(maintype >> 8)};
    // Only while nobody else appended is it known where the packet is.
    if (!out_.f.is_open() || !out_.trace.contiguous) return false;
    if (place >= out_.trace.end) {  // still waiting in the buffer
      std::size_t at = std::size_t(place - out_.trace.end) + maintype_at;
      if (at + 2 > waiting_) return false;
      pending_[at] = was[0];
      pending_[at + 1] = was[1];
      return true;
    }
    // P0.NET is open for appending only: a second handle writes in place.
    disk::file f = disk::open(out_.host, disk::open_for::update);
    auto id = disk::id_of(f);
    return id && *id == out_.id && disk::seek(f, place + maintype_at) && disk::write(f, was);
  }

  outcome commit(std::uint64_t) {
    if (out_.f.is_open())
      if (disk::result r = ::commit(out_); !r) return failed(write_error_, r);
    disk::host_status now = disk::status(out_.host);
    if (out_.f.is_open() && !(now.state == disk::host_status::present && now.id == out_.id))
      return failed(strf("\r\n\r\nError, %s was taken away during this run; EXTERNAL.NET is kept "
                         "for the next run",
                         name_.c_str()),
                    std::nullopt);
    if (outcome o = commit_mark(run_); o.stops()) return o;
    run_.in.f.close();
    // Past the commit step, the next run finishes what fails here.
    if (disk::result r = disk::remove_noted(board::host_of(claimed_path(run_.s.datadir))); !r)
      return failed(strf("\r\n\r\nError, unable to delete %s", run_.inbound.c_str()), r);
    out_.f.close();
    return {};
  }

  // The pass's own packets after what it passed on, each where it will
  // stand, in the record before any of them is written.
  outcome append_own(std::span<const std::uint8_t> packets, std::span<const std::size_t> lengths) {
    if (outcome o = flush(); o.stops()) return o;
    std::vector<appended_file> steps;
    std::uint64_t at = out_.trace.end;
    for (std::size_t k = 0, from = 0; k < lengths.size(); from += lengths[k++]) {
      appended_file f = appended_of(out_, packets.subspan(from, lengths[k]));
      f.start = at;
      at += lengths[k];
      steps.push_back(std::move(f));
    }
    if (outcome o = board_still_held(); o.stops()) return o;
    if (disk::result r = add_receipts(run_.record.path, run_.record.rec, steps); !r)
      return failed(strf("\r\n\r\nError, unable to write %s", run_.record.path.c_str()), r);
    return write(packets);
  }

  job_phase put_back() {
    if (!undoes_pass(run_.phase) || !out_.f.is_open()) return run_.phase;
    switch (roll_back(out_)) {
      case ::put_back::done:
        break;
      case ::put_back::left_alone:
        say(strf("\r\n\r\n%s was appended to by another program during this run and is left as "
                 "it is; the next run checks it against %s",
                 name_.c_str(), run_.record.path.c_str()),
            said::error);
        return job_phase::left;
      case ::put_back::failed:
        say(strf("\r\n\r\nError, unable to put back %s; the next run will", name_.c_str()),
            said::error);
        return job_phase::left;
    }
    return run_.phase;
  }
  void drop_if_made_empty() { ::drop_if_made_empty(out_); }

 private:
  outcome write(std::span<const std::uint8_t> bytes) {
    if (disk::result r = append(out_, bytes); !r) return failed(write_error_, r);
    // The disk starts on it now, so the sync at the end has little left to do.
    disk::start_writeback(out_.f, out_.trace.end - bytes.size(), bytes.size());
    return {};
  }

  receive_run& run_;
  std::string name_;  // P0.NET, as messages show it
  std::string write_error_;
  packet_appender out_;
  std::optional<disk::failure> failure_;  // why it could not be opened
  std::vector<std::uint8_t> pending_;     // passed on, not yet written: its first
  std::size_t waiting_ = 0;               // `waiting_` bytes
};

// P0.NET was not there, so the claimed file becomes it: the packets for this
// node are marked done in it, through a handle of its own, and no byte is
// copied. Should it not be able to become P0.NET at the end after all (a
// damaged or short rest, it grew, P0.NET came), it gives way to a copy.
class hand_over_outbound {
 public:
  // `before`: P0.NET as the look that found it missing saw it.
  hand_over_outbound(receive_run& run, disk::file update, appended_file before)
      : run_(run),
        name_(board::path(board::file::outbound, run.s)),
        write_error_(write_error(name_)),
        update_(std::move(update)),
        before_(std::move(before)) {}

  pass_step step() const {
    pass_step p;
    p.out = before_;
    p.hand_over = true;
    return p;
  }
  bool opened() const { return true; }
  disk::result name_synced() { return {}; }
  outcome ready() { return {}; }
  std::uint64_t place_of(std::uint64_t at) const { return at; }

  // Marked done in the claimed file itself. A run that stops before its pass
  // is done leaves the mark, which changes nothing for the next: it takes
  // every file packet for this node, marked or not, and passes it on marked.
  outcome header(std::span<const std::uint8_t, net_header_size>, std::uint64_t at,
                 bool done) {
    static constexpr std::uint8_t marked[2] = {0xFF, 0xFF};
    if (!done) return {};
    if (disk::result r = disk::write_at(update_, at + maintype_at, marked); !r)
      return failed(write_error_, r);
    return {};
  }
  outcome bytes(std::span<const std::uint8_t>) { return {}; }
  outcome flush() { return {}; }
  bool unmark(std::uint64_t place, std::uint16_t maintype) {
    const std::uint8_t was[2] = {std::uint8_t(maintype & 0xFF), std::uint8_t(maintype >> 8)};
    return disk::seek(update_, place + maintype_at) && disk::write(update_, was);
  }

  // Once the claimed file is on the disk, marks and all, the record says the
  // pass is done and it takes the name P0.NET (or, should one have come
  // meanwhile, is appended to it).
  outcome commit() {
    if (disk::result r = disk::sync(update_); !r) return failed(write_error_, r);
    if (outcome o = commit_mark(run_); o.stops()) return o;
    run_.in.f.close();
    update_.close();
    // Past the commit step, the next run finishes what fails here.
    if (disk::result r = finish_hand_over(*run_.record.rec.pass); !r) return failed(write_error_, r);
    return {};
  }

  job_phase put_back() {
    update_.close();
    return run_.phase;
  }

  // Whether the claimed file can become P0.NET: its whole packets end where
  // it ends, and P0.NET is still not there. It gets the permissions a P0.NET
  // made anew would get, so that a read-only EXTERNAL.NET never becomes a
  // read-only P0.NET; where they cannot be given, the packets are copied
  // into a new one instead.
  outcome can_hand_over(std::uint64_t end, bool& can) {
    auto now = disk::length(run_.in.f);
    if (!now) return failed(read_error(run_.inbound), now.why());
    if (end != *now ||
        board::status_of(name_).state != disk::host_status::missing)
      return {};
    if (!disk::set_new_file_mode(update_)) return {};
    can = true;
    return {};
  }

 private:
  receive_run& run_;
  std::string name_;
  std::string write_error_;
  disk::file update_;  // the claimed file, for its marks
  appended_file before_;
};

outbound::outbound(receive_run& run, const std::optional<disk::file_id>& in_id) : run_(run) {
  // The claim's look at P0.NET, when it made one, else a look now.
  disk::host_path_t found = run.outbound_found;
  disk::host_status seen = run.outbound_seen
                               ? *run.outbound_seen
                               : board::status_of(board::path(board::file::outbound, run.s), found);
  if (in_id && seen.state == disk::host_status::missing) {
    // Claimed by this run, the file is its own; one a run before left is not.
    disk::file update = disk::open(run.claimed, run.phase == job_phase::claimed
                                                    ? disk::open_for::own
                                                    : disk::open_for::update);
    auto id = disk::id_of(update);
    auto links = disk::link_count_when_opened(update);
    if (id && *id == *in_id && links && *links == 1) {
      hand_over_ = std::make_unique<hand_over_outbound>(run, std::move(update),
                                                        appended_as_seen(seen, found));
      return;
    }
  }
  // A file that cannot be handed over is copied.
  copy_ = std::make_unique<copy_outbound>(run);
  copy_->open();
}

outbound::~outbound() = default;

pass_step outbound::step() const { return hand_over_ ? hand_over_->step() : copy_->step(); }
bool outbound::opened() const { return hand_over_ ? hand_over_->opened() : copy_->opened(); }
disk::result outbound::name_synced() { return hand_over_ ? hand_over_->name_synced() : copy_->name_synced(); }
outcome outbound::ready() { return hand_over_ ? hand_over_->ready() : copy_->ready(); }

std::uint64_t outbound::place_of(std::uint64_t at) const {
  return hand_over_ ? hand_over_->place_of(at) : copy_->place_of(at);
}

outcome outbound::header(std::span<const std::uint8_t, net_header_size> raw, std::uint64_t at,
                         bool done) {
  return hand_over_ ? hand_over_->header(raw, at, done) : copy_->header(raw, at, done);
}

outcome outbound::bytes(std::span<const std::uint8_t> piece) {
  return hand_over_ ? hand_over_->bytes(piece) : copy_->bytes(piece);
}

outcome outbound::flush() { return hand_over_ ? hand_over_->flush() : copy_->flush(); }

bool outbound::unmark(std::uint64_t place, std::uint16_t maintype) {
  return hand_over_ ? hand_over_->unmark(place, maintype) : copy_->unmark(place, maintype);
}

outcome outbound::give_way(std::uint64_t end) {
  (void)hand_over_->put_back();
  hand_over_.reset();
  copy_ = std::make_unique<copy_outbound>(run_);
  return copy_->copy_claimed(end);
}

outcome outbound::commit(std::uint64_t end) {
  if (hand_over_) {
    bool can = false;
    if (outcome o = hand_over_->can_hand_over(end, can); o.stops()) return o;
    if (can) return hand_over_->commit();
    // It gives way: the packets are copied after all.
    if (outcome o = give_way(end); o.stops()) return o;
  }
  return copy_->commit(end);
}

outcome outbound::append_own(std::uint64_t end, std::span<const std::uint8_t> packets,
                             std::span<const std::size_t> lengths) {
  if (lengths.empty()) return {};
  // The claimed file holds only what came in: the pass's own packets go
  // into a copy.
  if (hand_over_)
    if (outcome o = give_way(end); o.stops()) return o;
  return copy_->append_own(packets, lengths);
}

job_phase outbound::put_back() { return hand_over_ ? hand_over_->put_back() : copy_->put_back(); }

void outbound::drop_if_made_empty() {
  if (copy_) copy_->drop_if_made_empty();
}
