#include <algorithm>
#include <ctime>
#include <map>
#include <string_view>

#include "base/cp437.h"
#include "base/crc32.h"
#include "base/event_log.h"
#include "base/console.h"
#include "base/support.h"
#include "packet/board.h"
#include "packet/file_names.h"
#include "packet/packets.h"
#include "packet/run_record.h"
#include "platform/disk.h"
#include "platform/process.h"
#include "receive/outbound.h"
#include "receive/dupes.h"
#include "receive/extract.h"
#include "receive/hook.h"
#include "receive/receive_run.h"

namespace {

// From this size a received file's writeback is started as soon as it is whole.
constexpr std::uint64_t early_writeback_from = 1 << 20;

// How many whole files wait for their sync and rename at most. Past a few
// they are synced with the file system they are on, a cost that hardly grows
// with their number, so the more wait the less it costs a file; each waiting
// takes a few hundred bytes, and as much again in the record's lines when
// they are placed: 2,048 keep a run of a million files within 8 MiB beside
// the receive directory's filter, for about one more sync in 4,096 files.
constexpr std::size_t files_per_sync = 2048;

// How many report lines with their own text (refusals, duplicates) wait
// for the files before them at most: past that those files are put in
// place early, so what waits stays small whatever the pass holds.
constexpr std::size_t held_text_most = 4096;

// Whether `name` has the form of the run's own files in `where` that no one
// name gives (its temporary files; EXTERNAL.B01 to B99); the others are
// known by what they are, in prepare_names.
bool own_form(const std::string& name, board::dir where) {
  for (const board::entry& e : board::entries())
    if (e.where == where && !e.received_may_take && e.form != board::shape::name &&
        board::has_form(e, name))
      return true;
  return false;
}

// A name that would leave the receive directory, hide in it, hit a file
// this run itself uses (its temporary files included), or that some board
// could not hold (the same rules a send keeps to) is not written.
bool usable_name(receive_names& names, const std::string& name, int where = -1) {
  if (!why_no_board_can_hold(name).empty()) return false;
  if (own_form(name, board::dir::receive)) return false;
  // Compared as the host will store it (on Windows an 8.3 alias such as
  // BRIMLE~1.CFG is the long name it stands for).
  const std::string& identity = identity_for(names, where);
  std::string stored = disk::stored_name(index_for(names, where).dir, cp437_to_utf8(name));
  if (identity.empty()) return false;  // a directory that cannot be asked about
  std::string target = identity + disk::fold_case(stored);
  for (const std::string& own : names.own_files)
    if (own == target) return false;
  return names.listing.empty() || disk::fold_case(name) != names.listing;
}

// The DOS directory a file goes to, as its path shows it.
std::string dir_of_path(const extraction& x) { return x.path.substr(0, x.path.size() - x.stored.size()); }

// The name a target has in the receive directory, as the index knows it.
std::string name_in_dir(const disk::host_path_t& target) {
  std::size_t slash = target.str().rfind('/');
  return slash == std::string::npos ? target.str() : target.str().substr(slash + 1);
}

// A fresh file beside `target`, to be renamed over it once complete.
disk::file create_temp_beside(extractions& e, const disk::host_path_t& target, disk::host_path_t& temp) {
  disk::host_path_t dir = disk::dir_of(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = disk::join(dir, board::temp_name(e.names.temp_prefix, e.temps_made++));
    disk::file f = disk::open(temp, disk::open_for::temp);
    if (f.is_open()) return f;
    // Taken by another file: the next number; anything else is the answer.
    if (disk::status(temp).state != disk::host_status::present) return f;
  }
  return disk::file();
}

// An event about a file the pass took up.
event about(const settings& s, happening kind, const extraction& x) {
  event ev;
  ev.kind = kind;
  ev.name = x.name;
  ev.sender = x.fromnode;
  ev.size = x.size;
  ev.crc = x.crc;
  ev.stored = x.stored;
  ev.path = x.path;
  ev.sendtime = x.sendtime;
  ev.serial = x.serial;
  ev.replaces = x.replaces;
  ev.at = x.header_at;
  if (x.route_line > 0) {
    ev.routed = routed_text(s, x.route_line);
    ev.routed_dir = route_dir_text(s, x.route_line);
    ev.routed_log = "to " + log_name(disk::shown_path(disk::absolute(x.target))) +
                    strf(" by rule %d of %s", x.route_line, s.rules.name.c_str());
  }
  return ev;
}

// Whether so many lines with their text wait that the files before them
// are to be put in place now.
bool held_too_long(const extractions& e) { return e.told.waiting_text >= held_text_most; }

// The directory a file goes to: the receive directory, or the one a route
// rule names. False, the run to stop, when that cannot be looked at.
bool choose_dir(const settings& s, receive_names& names, const net_header& h, decision& d) {
  d.dir = s.rcvdir;
  if (!route_of(s, names, h.fromnode, d.name, d.route, d.route_line)) {
    d.unknown = true;
    d.refused = "the route directory cannot be looked at";
    d.dir = route_dir_text(s, d.route_line);
    d.stored = d.name;
    return false;
  }
  if (d.route >= 0) d.dir = names.routes[std::size_t(d.route)].dos_dir;
  return true;
}

}  // namespace

namespace {

// Host paths known by what they are: their directory's identity, asked of
// the host once a directory, and the name folded.
struct identities {
  std::map<disk::host_path_t, std::optional<std::string>> dirs;
  std::optional<std::string> of(const disk::host_path_t& host) {
    disk::host_path_t dir = disk::dir_of(host);
    auto [known, fresh] = dirs.try_emplace(dir);
    if (fresh) known->second = disk::identity_dir(dir);
    if (!known->second) return std::nullopt;
    return *known->second + disk::fold_case(host.str().substr(dir.str().size()));
  }
};

}  // namespace

bool prepare_names(const settings& s, receive_names& names) {
  names.rcv = disk::index_of(board::host_of(s.rcvdir));
  names.temp_prefix = board::temp_prefix(host::process_id());
  if (const rule* l = s.rules.in_force ? list_rule(s.rules) : nullptr)
    names.listing = disk::fold_case(l->file);
  // The directories known by what they are, once a run: a received name is
  // its directory's identity and the name, so the receive directory reached
  // through a bind mount or a link still meets the data directory's files.
  // A setting without its '\' is a prefix of the names, kept in the identity.
  identities ids;
  auto rcv = ids.of(names.rcv.dir);
  if (!rcv && (names.rcv.dir.empty() || names.rcv.dir.str().back() == '/')) return false;
  if (rcv) names.rcv_identity = *rcv;
  if (auto data = ids.of(board::host_of(s.datadir))) names.data_identity = *data;
  // Every file of the board a received name may not take that one name gives,
  // whether this run uses it or not, known by the file it is.
  for (const board::entry& e : board::entries()) {
    if (e.received_may_take || e.form != board::shape::name) continue;
    if (board::path(e.id, s).empty()) continue;  // an option not given
    std::optional<std::string> id = ids.of(board::host_as_written(e.id, s));
    if (!id) {
      // A log whose folder cannot be found is no name in the receive
      // directory, and its trouble is the log's own: it warns when written.
      if (e.id == board::file::log) continue;
      return false;
    }
    names.own_files.push_back(*id);
  }
  return true;
}

decision decide(const settings& s, receive_names& names, const net_header& h,
                std::span<const std::uint8_t> text) {
  decision d;
  d.name = text.size() >= name_field_size ? stripfn(carried_name(text)) : "";
  if (s.rules.in_force) {
    std::uint64_t size = h.length > name_field_size ? h.length - name_field_size : 0;
    d.refused = refused_by_rules(s.rules, h.fromnode, size, &d.by_size);
    if (!d.refused.empty()) {
      d.holdable = true;
      d.by_sender = !d.by_size;
      return d;
    }
  }
  if (!choose_dir(s, names, h, d)) return d;
  if (text.size() < name_field_size || !usable_name(names, d.name, d.route) ||
      (own_form(d.name, board::dir::data) && identity_for(names, d.route) == names.data_identity)) {
    d.refused = "unusable file name";
    d.holdable = true;
    return d;
  }
  disk::dir_index& ix = index_for(names, d.route);
  d.stored = d.name;
  // The name on the wire is code page 437; on disk it is the host's.
  std::string host_name = cp437_to_utf8(d.name);
  bool missing = false;
  d.target = disk::host_path_in(ix, host_name, &missing);
  // A name the lookup found free for sure is not asked about again.
  disk::host_status there;
  if (missing)
    there.state = disk::host_status::missing;
  else
    there = disk::status(d.target);
  // A name the host cannot look up is a failure of the run, not a free name.
  auto cannot_look = [&d] {
    d.unknown = true;
    d.refused = "the name cannot be looked up";
    return d;
  };
  if (there.state == disk::host_status::error) return cannot_look();
  d.replaces = there.state == disk::host_status::present || disk::known_in(ix, host_name);
  bool keep = s.rules.in_force ? keeps_on_clash(s.rules, d.name, s.keep, &d.keep_rule) : s.keep;
  if (d.replaces && keep) {
    // Keep both: the next free 8.3 name of the same stem.
    std::string stem = d.name.substr(0, d.name.rfind('.')).substr(0, 8);
    d.stored.clear();
    for (int n = 1; n <= 999 && d.stored.empty(); ++n) {
      std::string candidate = stem + strf(".%03d", n);
      std::string host_candidate = cp437_to_utf8(candidate);
      disk::host_path_t host = disk::host_path_in(ix, host_candidate);
      disk::host_status at = disk::status(host);
      if (at.state == disk::host_status::error) {
        d.stored = candidate;
        return cannot_look();
      }
      if (at.state == disk::host_status::missing &&
          !disk::known_in(ix, host_candidate) && usable_name(names, candidate, d.route)) {
        d.stored = candidate;
        d.target = host;
      }
    }
    if (d.stored.empty()) d.refused = "no free name to keep it beside the file there";
    d.replaces = false;
    return d;
  }
  // A file that could never be written is refused at once, so one sender
  // cannot stop the board run after run; a file there that this run may
  // not write is never replaced.
  if (there.state == disk::host_status::present) {
    d.mode = there.mode;
    if (there.directory)
      d.refused = "a directory is in the way";
    else if (!there.regular)
      d.refused = "the name is taken by something that is not a file";
    else if (!disk::can_write(d.target))
      d.refused = "the file there is write-protected";
    else if (!disk::can_replace(d.target))
      d.refused = "the file there cannot be replaced";
  }
  return d;
}

namespace {

void refuse(extractions& e, const net_header& h, const decision& d, std::uint64_t header_at) {
  event ev;
  ev.kind = happening::refused;
  ev.name = d.name;
  ev.sender = h.fromnode;
  ev.size = h.length > name_field_size ? h.length - name_field_size : 0;
  ev.at = header_at;
  ev.detail = d.refused;
  ev.by_sender = d.by_sender;
  ev.by_size = d.by_size;
  happened(e.told, ev);
  e.refused = true;
  passing_file& p = e.passing;
  p = passing_file{true, receipt_goes_to(e.s, h.fromnode), d.name, h.fromnode};
  p.seen = net_header_size;
  p.data_from = net_header_size + std::uint64_t(h.listlen) * 2 +
                std::min<std::uint64_t>(h.length, name_field_size);
}

// A file that would leave less free than the reserve rule keeps is not
// written: the run stops, its pass put back, as when a write fails.
outcome keeps_reserve(extractions& e, const net_header& h, const decision& d) {
  std::uint64_t size = h.length > name_field_size ? h.length - name_field_size : 0;
  std::optional<disk::failure> why;
  std::string breach = reserve_breach(e.s, disk::dir_of(d.target), d.dir, size, why);
  if (breach.empty()) return {};
  return failed("\r\n\r\nError, " + breach, why);
}

}  // namespace

outcome start_extracting(extractions& e, const net_header& h, std::span<const std::uint8_t> text,
                         std::uint64_t header_at, bool& taken) {
  const settings& s = e.s;
  taken = false;
  decision d = decide(s, e.names, h, text);
  e.last = d;
  if (d.unknown)
    return failed(strf("\r\n\r\nError, unable to create file %s", shown_in(d.dir, d.stored).c_str()),
                  std::nullopt, false);
  if (!d.refused.empty()) {
    refuse(e, h, d, header_at);
    if (held_too_long(e))
      if (outcome o = put_in_place(e); o.stops()) return o;
    return {};
  }
  if (outcome o = keeps_reserve(e, h, d); o.stops()) return o;
  extraction& x = e.x;
  x.path = d.dir + d.stored;
  x.target = d.target;
  x.name = d.name;
  x.stored = d.stored;
  x.fromnode = h.fromnode;
  x.sendtime = h.sendtime;
  x.crc = 0;
  x.size = 0;
  x.maintype = h.maintype;
  x.serial = e.files_taken++;
  x.replaces = d.replaces;
  x.header_at = header_at;
  x.route = d.route;
  x.route_line = d.route_line;

  happened(e.told, about(e.s, happening::extracting, x));
  if (x.route >= 0 && !e.names.routes[std::size_t(x.route)].temps_named) {
    if (outcome o = board_still_held(); o.stops()) return o;
    if (disk::result r = name_route_temps(e.names, x.route, e.record); !r)
      return failed(strf("\r\n\r\nError, unable to write %s", e.record.path.c_str()), r);
  }
  // Written under a temporary name and put in place whole, so a failure
  // never leaves a part of a file, nor spoils one that was there.
  e.f = create_temp_beside(e, x.target, x.temp);
  disk::result made = e.f.is_open() ? disk::result() : disk::result::failed(e.f.why());
  if (made && d.mode) made = disk::set_mode(e.f, *d.mode);
  if (!made)
    return failed(strf("Error, unable to create file %s", shown_in(d.dir, x.stored).c_str()),
                  made, false);
  // A later name that differs only in case lands on the same file.
  disk::note_created(index_for(e.names, x.route), name_in_dir(x.target));
  taken = true;
  return {};
}

outcome write_extracted(extractions& e, std::span<const std::uint8_t> data) {
  // Only --dupes, the log, receipts and a hook look at the CRC-32.
  if (e.s.dupes || !e.s.logfile.empty() || e.receipts || hooks_in_force(e.s))
    e.x.crc = crc32_update(e.x.crc, data);
  e.x.size += data.size();
  disk::result r = disk::write(e.f, data);
  if (r) return {};
  stopped why = failed(strf("\r\n\r\nError occured while writing to file %s",
                            shown_in(dir_of_path(e.x), e.x.stored).c_str()),
                       r);
  e.f = disk::file();
  disk::remove(e.x.temp);
  e.x.temp = {};
  return why;
}

void refused_bytes(extractions& e, std::span<const std::uint8_t> piece) {
  passing_file& p = e.passing;
  if (!p.watched) return;
  std::uint64_t from = p.seen, to = p.seen + piece.size();
  p.seen = to;
  if (to <= p.data_from) return;
  std::size_t skip = from >= p.data_from ? 0 : std::size_t(p.data_from - from);
  p.crc = crc32_update(p.crc, piece.subspan(skip));
}

void refused_passed(extractions& e) {
  passing_file& p = e.passing;
  if (!p.active) return;
  event ev;
  ev.kind = happening::passed_by;
  ev.name = p.name;
  ev.sender = p.sender;
  ev.crc = p.crc;
  p = passing_file{};
  happened(e.told, ev);
}

outcome finish_extracted(extractions& e, const net_header&) {
  extraction& x = e.x;
  if (e.s.dupes && seen_before(e.dupes, x)) {
    // Received before: not written again; its packet passes on marked done.
    e.f = disk::file();
    disk::remove(x.temp);
    happened(e.told, about(e.s, happening::duplicate, x));
    e.refused = true;
    x = extraction();
    if (held_too_long(e)) return put_in_place(e);
    return {};
  }
  // The writeback of a large file, and of the first of those that wait
  // together, starts now, so the disk has work while the pass goes on and
  // the sync before the rename has less to wait for. The small ones after
  // it wait for that sync, which writes them all in one go: a start of its
  // own would cost each of them more than it saves.
  if (x.size >= early_writeback_from || e.written.empty())
    disk::start_writeback(e.f, 0, ~std::uint64_t(0) >> 1);
  e.f = disk::file();
  // Only a file that is there can refuse to be replaced: a file that
  // replaces one is put in place (with those before it) at once, and told
  // of then; the others are put in place together later.
  bool now = x.replaces;
  happened(e.told, about(e.s, happening::written, x));
  e.written.push_back(std::move(x));
  x = extraction();
  if (now)
    if (outcome o = put_in_place(e); o.stops()) return o;
  // What waits stays small, whatever the pass holds.
  if (e.written.size() >= files_per_sync) return put_in_place(e);
  return {};
}

namespace {

// Gives the packet of a file that could not take its name its main type
// back, wherever it stands on its way to P0.NET. False when that cannot be
// done for sure.
bool unmark(extractions& e, const extraction& x) {
  return e.out && e.out->unmark(x.header_at, x.maintype);
}

enum class placing { in_place, refused, failed };

// On the disk before it takes the target's name (`synced`): a power cut
// never leaves an empty file in place of one whose packet is marked done.
// A file that cannot take its name (the file there may not be replaced) is
// refused as one that is write-protected would have been: its packet is
// passed on unmarked and the run goes on. A failure of the disk stops it.
// Otherwise `error` says why the run cannot go on (`sync_why`: why the sync
// failed, when it did). `stopping`: put in place as the run stops.
placing place(extractions& e, extraction& x, bool synced,
              const std::optional<disk::failure>& sync_why, stopped& error, bool stopping) {
  placing result = placing::failed;
  std::string dir = dir_of_path(x);
  if (!synced) {
    error = stopped{strf("\r\n\r\nError occured while writing to file %s", shown_in(dir, x.stored).c_str()),
                    true, sync_why};
  } else if (disk::result renamed = disk::rename(x.temp, x.target); renamed) {
    result = placing::in_place;
  } else {
    const std::optional<disk::failure>& why = renamed.why();
    if (renamed.refused() && unmark(e, x)) {
      result = placing::refused;
      event ev = about(e.s, happening::name_refused, x);
      ev.why = why;
      happened(e.told, ev);
      // Not received, so not a duplicate the next time it comes, nor a hook's.
      forget(e.dupes, x);
      unqueue_hook(e.s, x);
      e.refused = true;
    } else {
      error = stopped{strf("Error, unable to create file %s", shown_in(dir, x.stored).c_str()),
                      false, why};
    }
  }
  if (result != placing::in_place) disk::remove(x.temp);
  x.temp = {};
  if (result == placing::failed) happened(e.told, about(e.s, happening::dropped, x));
  if (result == placing::in_place) {
    e.extracted = true;
    // The directory has the name now; the index need not keep it.
    disk::note_placed(index_for(e.names, x.route), name_in_dir(x.target));
    if (x.route >= 0) e.names.routes[std::size_t(x.route)].landed = true;
    list_landed(e.listed, x.target, x.stored, x.size, x.sendtime, x.fromnode);
    event ev = about(e.s, happening::received, x);
    ev.stopping = stopping;
    happened(e.told, ev);
  }
  return result;
}

// Syncs the files written whole, and the record along with them when
// `record` is given; `why` says why one of the files could not be synced.
// The files of each directory (the receive directory, each route's) are
// synced together, the record with the first of them.
std::vector<bool> sync_written(const extractions& e, std::optional<disk::failure>& why,
                               const disk::host_path_t* record = nullptr,
                               disk::result* record_synced = nullptr) {
  std::vector<bool> synced(e.written.size(), false);
  why.reset();
  std::vector<int> wheres;
  for (const extraction& x : e.written)
    if (std::find(wheres.begin(), wheres.end(), x.route) == wheres.end()) wheres.push_back(x.route);
  if (wheres.empty()) wheres.push_back(-1);
  for (int where : wheres) {
    disk::host_path_t dir = disk::dir_of(disk::join(index_for(e.names, where).dir, "x"));
    std::vector<std::string> names;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < e.written.size(); ++i)
      if (e.written[i].route == where) {
        names.push_back(e.written[i].temp.str().substr(dir.str().size()));
        at.push_back(i);
      }
    std::vector<bool> taken;
    disk::result r = record ? disk::sync_files(dir, names, taken, *record, *record_synced)
                            : disk::sync_files(dir, names, taken);
    record = nullptr;
    if (!r) why = r.why();
    for (std::size_t k = 0; k < at.size() && k < taken.size(); ++k) synced[at[k]] = taken[k];
  }
  return synced;
}

}  // namespace

outcome put_in_place(extractions& e) {
  // Each file that takes a name that was free is named in the record
  // first, whatever the options, so that a pass undone leaves none of them
  // for the pass made again (which, under --keep, would keep a second copy
  // beside it). The lines go to the disk with the files' own sync. A file
  // that replaces one is not named: undoing the pass leaves it.
  std::vector<disk::host_path_t> targets;
  for (const extraction& x : e.written)
    if (!x.replaces) targets.push_back(disk::absolute(x.target));
  if (!targets.empty())
    if (outcome o = board_still_held(); o.stops()) return o;
  if (disk::result r = add_placed(e.record.path, e.record.rec, targets, false); !r)
    return failed(strf("\r\n\r\nError, unable to write %s", e.record.path.c_str()), r);
  // A file's hook is queued before it takes its name.
  if (disk::result r = queue_hooks(e.s, e.written, e.hooks_from); !r)
    return failed(strf("\r\n\r\nError, unable to write %s", board::path(board::file::hooks, e.s).c_str()), r);
  std::optional<disk::failure> sync_why;
  disk::host_path_t record = disk::absolute(board::host_of(e.record.path));
  disk::result record_synced;
  std::vector<bool> synced =
      sync_written(e, sync_why, targets.empty() ? nullptr : &record, &record_synced);
  if (!record_synced)
    return failed(strf("\r\n\r\nError, unable to write %s", e.record.path.c_str()), record_synced);
  std::vector<extraction> written = std::move(e.written);
  e.written.clear();
  for (size_t i = 0; i < written.size(); ++i) {
    stopped error;
    if (place(e, written[i], synced[i], sync_why, error, false) == placing::failed) {
      for (size_t j = i + 1; j < written.size(); ++j) e.written.push_back(std::move(written[j]));
      return error;
    }
  }
  // The next batch fills the same room.
  written.clear();
  if (e.written.empty()) e.written.swap(written);
  return {};
}

void drop_extraction(extractions& e) {
  e.f = disk::file();
  if (!e.x.temp.empty()) disk::remove(e.x.temp);
  e.x.temp = {};
  // A file that would take a name that was free is not put in place: the
  // pass undone removes those it placed, and the pass made again writes
  // each once. One that replaces a file there takes its place, as the
  // pass undone leaves those; one that would replace only a file of this
  // pass that never took its name is dropped with it, or the pass made
  // again would meet it there (and, under --keep, keep a second copy).
  std::vector<extraction> waiting = std::move(e.written);
  e.written.clear();
  for (const extraction& x : waiting) {
    if (x.replaces && disk::status(x.target).state == disk::host_status::present) {
      e.written.push_back(x);
    } else {
      disk::remove(x.temp);
      happened(e.told, about(e.s, happening::dropped, x));
    }
  }
  std::optional<disk::failure> sync_why;
  std::vector<bool> synced = sync_written(e, sync_why);
  stopped error;
  for (size_t i = 0; i < e.written.size(); ++i)
    place(e, e.written[i], synced[i], sync_why, error, true);
  e.written.clear();
}
