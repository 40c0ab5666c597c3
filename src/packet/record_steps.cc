/*
 * Writes the record file and keeps the run_record in memory in step with it. save_record replaces
 * the file whole by way of a temporary one; the functions that add a step append to the file it
 * left, and change `r` only after the write succeeded. Placed files are the exception: their names
 * stay on the disk, and saving again or dropping them reads them back first. drop_placed removes
 * what the steps name, and drop_record ends the record.
 */
#include "packet/record_steps.h"

#include <algorithm>
#include <optional>

#include "base/crc32.h"
#include "packet/board.h"
#include "packet/net_header.h"
#include "packet/record_after.h"
#include "platform/whole_file.h"

namespace {

using record_text::escape;
using record_text::packet_fields;

// Adds one line to the record on the disk, which this run saved.
disk::result add_line(const std::string& dos_path, const std::string& line, bool synced = true) {
  disk::file f = disk::open(board::host_of(dos_path), disk::open_for::own);
  if (!f.is_open()) return disk::result::failed(f.why());
  if (auto end = disk::seek_end(f); !end) return disk::result::failed(end.why());
  disk::result r = disk::write(f, line);
  return r && synced ? disk::sync(f) : r;
}


// `r` with the placed files its record on the disk names.
std::optional<run_record> with_placed_of(const std::string& dos_path, const run_record& r) {
  run_record whole = r;
  if (!r.placed_on_disk) return whole;
  std::string text;
  if (disk::read_whole(board::host_of(dos_path), text) != disk::whole_read::done)
    return std::nullopt;
  std::optional<run_record> there = decode_record(text);
  if (!there) return std::nullopt;
  whole.placed.insert(whole.placed.end(), there->placed.begin(), there->placed.end());
  // Cleared because the names are now all in `whole`: save_record calls itself with it, and would
  // otherwise read the record again without end.
  whole.placed_on_disk = false;
  return whole;
}

}  // namespace

appended_file appended_of(const packet_appender& a) {
  return appended_file{disk::absolute(a.host), !a.created, a.id, a.start, 0, 0, {}};
}

appended_file appended_of(const packet_appender& a, std::span<const std::uint8_t> packet) {
  appended_file f = appended_of(a);
  f.length = packet.size();
  f.crc = crc32_update(0, packet);
  f.head.assign(packet.begin(), packet.begin() + std::ptrdiff_t(std::min(packet.size(), net_header_size)));
  return f;
}

appended_file appended_before(std::string_view dos_path) {
  disk::host_path_t found;
  disk::host_status st = board::status_of(dos_path, found);
  return appended_as_seen(st, found);
}

appended_file appended_as_seen(const disk::host_status& st, const disk::host_path_t& found) {
  appended_file f;
  f.host = disk::absolute(found);
  // A file that is not present keeps a start of 0, so whatever the run writes there lies past the
  // start.
  f.existed = st.state == disk::host_status::present;
  if (f.existed) {
    f.id = st.id;
    f.start = st.size;
  }
  return f;
}

std::string record_path(const std::string& datadir) {
  return board::path_in(board::file::record, datadir, "");
}
std::string claimed_path(const std::string& datadir) {
  return board::path_in(board::file::claimed, datadir, "");
}

disk::result drop_placed(const run_record& r, const board_files& b) {
  bool ok = true;
  // The call stands before `&& ok` so that each file is tried even after one failed; the other way
  // round, the first failure would spare the rest.
  for (const disk::host_path_t& p : r.placed) ok = removed(p) && ok;
  if (!r.aside.empty()) ok = removed(r.aside) && ok;
  ok = cut_listings(r) && ok;
  disk::host_path_t dupes_temp = host_in(b, board::file::dupes_temp);
  bool dupes_there = disk::status(dupes_temp).state != disk::host_status::missing;
  if (dupes_there) ok = removed(dupes_temp) && ok;
  // Nothing is synced while something remains: the failure makes repair keep the record, and the
  // next run goes through the same list again.
  if (!ok) return disk::result::failed();
  // Only a directory something went from is synced: a pass that placed
  // nothing (its receive directory may not even be there) syncs nothing.
  if (!r.placed.empty())
    if (disk::result synced = disk::sync_dir(b.rcvdir); !synced) return synced;
  // Held and routed files are in r.placed too, but lie outside the receive directory, so their
  // directories get a sync of their own: one each, however many files left it.
  if (std::any_of(r.placed.begin(), r.placed.end(), [&](const auto& p) { return is_held(p, b); }))
    if (disk::result synced = disk::sync_dir(b.holddir); !synced) return synced;
  for (const disk::host_path_t& d : b.routedirs)
    if (std::any_of(r.placed.begin(), r.placed.end(), [&](const auto& p) { return disk::dir_of(p) == d; }))
      if (disk::result synced = disk::sync_dir(d); !synced) return synced;
  if (!r.aside.empty() || dupes_there) return disk::sync_dir(b.datadir);
  return {};
}


disk::result drop_placed_of(const std::string& dos_path, const run_record& r,
                            const board_files& board) {
  // Without the names on the disk the removal would look complete while placed files remained, so
  // a record that cannot be read is a failure.
  std::optional<run_record> whole = with_placed_of(dos_path, r);
  return whole ? drop_placed(*whole, board) : disk::result::failed();
}

disk::result save_record(const std::string& dos_path, const run_record& r, bool synced) {
  // Saved again, the record keeps the placed files it names.
  if (r.placed_on_disk) {
    // encode_record sees only r.placed, so a rewrite without this step would lose the names
    // add_placed left on the disk. `r` is const and keeps its flag, so the next save reads them
    // again.
    std::optional<run_record> whole = with_placed_of(dos_path, r);
    if (!whole) return disk::result::failed();
    return save_record(dos_path, *whole, synced);
  }
  disk::host_path_t host = board::host_of(dos_path);
  // BRIMLET.JN$, spelt as the host spells the record.
  disk::host_path_t temp(host.str().substr(0, host.str().size() - 1) + "$");
  // A temporary file left by a run that was cut off would stand in the way of create_new.
  disk::remove(temp);
  disk::file f = disk::open(temp, disk::open_for::create_new);
  // Told as the record's own failure: the message names BRIMLET.JNL, and
  // one failure names one file.
  if (!f.is_open()) {
    std::optional<disk::failure> why = f.why();
    if (why) why->path = disk::absolute(host).str();
    return disk::result::failed(why);
  }
  disk::result ok = disk::write(f, encode_record(r));
  // The text is synced before the rename and the directory after it: the record's name must not
  // lead to text that is not on the disk yet.
  if (ok && synced) ok = disk::sync(f);
  f.close();
  if (ok) ok = disk::rename(temp, host);
  if (ok && synced) ok = disk::sync_dir(disk::dir_of(host));
  // When only the directory's sync failed, the rename has already taken: the new record stands
  // under its name although a failure is returned.
  if (!ok) disk::remove(temp);
  return ok;
}

disk::result add_placed(const std::string& dos_path, run_record& r,
                        const std::vector<disk::host_path_t>& hosts, bool synced) {
  if (hosts.empty()) return {};
  // Sized first: a batch holds thousands of names, and a string grown by
  // doubling would hold its old room and its new at once.
  std::size_t size = 0;
  // The 8 is "placed " with its blank, 7 bytes, and the line feed: an escaped name of 12 bytes
  // takes 20.
  for (const disk::host_path_t& h : hosts) size += escape(h.str()).size() + 8;
  std::string lines;
  lines.reserve(size);
  for (const disk::host_path_t& h : hosts) lines.append("placed ").append(escape(h.str())).append("\n");
  if (disk::result added = add_line(dos_path, lines, synced); !added) return added;
  // The names do not go into r.placed; from here on with_placed_of has to be asked for them.
  r.placed_on_disk = true;
  return {};
}

disk::result add_leftovers(const std::string& dos_path, run_record& r, const disk::host_path_t& dir) {
  if (disk::result added = add_line(dos_path, "leftovers " + escape(dir.str()) + "\n"); !added)
    return added;
  r.more_leftovers.push_back(dir);
  return {};
}

disk::result add_aside(const std::string& dos_path, run_record& r, const disk::host_path_t& host) {
  if (disk::result added = add_line(dos_path, "aside " + escape(host.str()) + "\n"); !added) return added;
  r.aside = host;
  return {};
}

disk::result add_mail(const std::string& dos_path, run_record& r, const appended_file& mail) {
  if (disk::result added = add_line(dos_path, "mail " + packet_fields(mail) + "\n"); !added)
    return added;
  r.mail = mail;
  return {};
}

disk::result add_commit(const std::string& dos_path, run_record& r) {
  if (disk::result added = add_line(dos_path, "commit\n"); !added) return added;
  // Set only after the line is synced: from that line on, a repair finishes the pass instead of
  // undoing it.
  r.committed = true;
  return {};
}

disk::result add_sent(const std::string& dos_path, run_record& r, bool synced) {
  if (disk::result added = add_line(dos_path, "sent\n", synced); !added) return added;
  r.announced = true;
  return {};
}

disk::result add_back(const std::string& dos_path, run_record& r) {
  if (disk::result added = add_line(dos_path, "back\n", false); !added) return added;
  r.withdrawn = true;
  return {};
}

disk::result drop_record(const std::string& dos_path) {
  disk::host_path_t host = board::host_of(dos_path);
  disk::result r = disk::remove(host);
  // Without the sync a power cut could bring the record back, and the next run would repair a run
  // that was complete.
  return r ? disk::sync_dir(disk::dir_of(host)) : r;
}

