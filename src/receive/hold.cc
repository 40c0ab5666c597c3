/*
 * Turns a refused file packet, streamed in pieces, into a file and a text beside it. start_holding
 * picks the names, composes the text and opens the temporary file. hold_bytes then takes the rest
 * of the packet in order and writes only what lies past the headers and the name field.
 * finish_holding puts both files in place, and drop_holding clears away temporaries when that
 * fails or is given up. All of them share one `holding`, whose `seen` and `data_from` tell which
 * bytes belong to the file.
 */
#include "receive/hold.h"

#include <ctime>

#include "base/clock.h"
#include "base/console.h"
#include "base/event_log.h"
#include "packet/board.h"
#include "packet/file_names.h"
#include "packet/packets.h"
#include "platform/process.h"
#include "receive/route.h"

namespace {

bool plain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string made_plain(const std::string& part, std::size_t most) {
  std::string out;
  for (char c : part) {
    if (out.size() == most) break;
    out += plain(c) ? c : '_';
  }
  return out;
}

// Renames `from` to `to` while nothing has that name; `to` was found free.
disk::result rename_free(const disk::host_path_t& from, const disk::host_path_t& to) {
  // A name reported taken that a look then finds missing gets a plain rename; one that something
  // does hold ends in the failure below.
  disk::renamed r = disk::rename_new(from, to);
  if (r == disk::rename_result::done) return {};
  if (r == disk::rename_result::taken && disk::status(to).state == disk::host_status::missing)
    return disk::rename(from, to);
  return disk::result::failed(r.why);
}

// Whether a name is free in the hold directory; `unknown` names one the host
// could not look up, which is no free name and no taken one either.
bool name_free(const disk::host_path_t& dir, const std::string& name, disk::host_path_t& unknown) {
  disk::host_path_t path = disk::join(dir, name);
  disk::host_status st = disk::status(path);
  // Set only on an error and otherwise left as it was, so the caller can test it after several
  // lookups.
  if (st.state == disk::host_status::error) unknown = path;
  return st.state == disk::host_status::missing;
}

std::string stamp(std::time_t when, const char* form) {
  std::tm t = host::local_time(when);
  // `form` must give fewer than 64 characters, since strftime leaves the buffer unspecified when
  // the text does not fit. The form used here gives 19 for a four-digit year.
  char buf[64];
  std::strftime(buf, sizeof buf, form, &t);
  return buf;
}

stopped cannot_hold(const disk::host_path_t& path, const std::optional<disk::failure>& why) {
  return failed("\r\n\r\nError, unable to create file " + shown(disk::shown_path(path)), why);
}

}  // namespace

disk::host_path_t hold_dir_of(const settings& s) {
  const rule* h = s.rules.in_force ? hold_rule(s.rules) : nullptr;
  if (!h) return {};
  // The "x" stands in for a file name, so that dir_of strips it and leaves the rule's directory
  // itself.
  return disk::dir_of(disk::absolute(board::host_of(h->dir + "x")));
}

board_files board_of_run(const settings& s) {
  board_files b = board_of(s.datadir, s.rcvdir);
  b.holddir = hold_dir_of(s);
  b.routedirs = route_dirs_of(s);
  return b;
}

// Only the last dot splits the name: "my.file.text" gives the stem "my_file" and the extension
// "tex", so "my_file.tex". A name with nothing before its dot, such as ".TXT", becomes "HELD.TXT".
std::string held_name(const std::string& carried) {
  std::size_t dot = carried.rfind('.');
  std::string stem = made_plain(carried.substr(0, dot), 8);
  std::string ext = dot == std::string::npos ? "" : made_plain(carried.substr(dot + 1), 3);
  if (stem.empty()) stem = "HELD";
  std::string name = ext.empty() ? stem : stem + "." + ext;
  // A device name on some board (NUL, CON...) is no name to hold under.
  if (!why_no_board_can_hold(name).empty()) name = "HELD" + (ext.empty() ? "" : "." + ext);
  return name;
}

outcome start_holding(holding& hd, const settings& s, const std::string& temp_prefix,
                      pass_record& record, const net_header& h, const std::string& name,
                      const std::string& reason) {
  disk::host_path_t dir = hold_dir_of(s);
  std::string first = held_name(name);
  std::string stem = first.substr(0, first.rfind('.'));
  // Free for the file and for its text: the name, then the next free 8.3
  // name of the same stem, as --keep takes them.
  // A name the host cannot look up stops the run, as for a received file:
  // taking the next name instead would hold the file under another name
  // than a rerun gives it.
  hd.stored.clear();
  disk::host_path_t unknown;
  for (int n = 0; n <= 999 && hd.stored.empty() && unknown.empty(); ++n) {
    // The number takes the place of the extension: NEWS.TXT is tried first, then NEWS.001 up to
    // NEWS.999.
    std::string candidate = n == 0 ? first : stem + strf(".%03d", n);
    if (board::is_temp_name(temp_prefix, candidate)) continue;
    if (name_free(dir, candidate, unknown) && name_free(dir, candidate + ".WHY", unknown) &&
        unknown.empty())
      hd.stored = candidate;
  }
  if (!unknown.empty()) return cannot_hold(unknown, std::nullopt);
  if (hd.stored.empty())
    return failed("\r\n\r\nError, no free name to hold " + shown_dos(name) + " in " +
                      shown(disk::shown_path(dir)),
                  std::nullopt);
  hd.target = disk::join(dir, hd.stored);
  hd.why_target = disk::join(dir, hd.stored + ".WHY");
  // The counter is not reset here, so one `holding` used for several packets gets a new number for
  // each temporary name.
  hd.temp = disk::join(dir, board::temp_name(temp_prefix, hd.temps_made++));
  hd.why_temp = disk::join(dir, board::temp_name(temp_prefix, hd.temps_made++));
  std::uint64_t size = h.length > name_field_size ? h.length - name_field_size : 0;
  std::string end = "\r\n";
  hd.why = strf("Refused file packet from system @%u: ", unsigned(h.fromnode)) + reason + end +
           "Name as sent: " + log_name(name) + end +
           "Sent at: " + stamp(std::time_t(h.sendtime), "%Y-%m-%d %H:%M:%S") + end +
           "Held at: " + stamp(std::time_t(clock_now()), "%Y-%m-%d %H:%M:%S") + end +
           "Held as: " + hd.stored + end + strf("Size: %llu bytes", (unsigned long long)size) + end;
  hd.total = net_header_size + body_size(h);
  // The file's bytes follow the header, a list of two bytes an entry and the name field; a packet
  // shorter than that field counts only the length it has.
  hd.data_from = net_header_size + std::uint64_t(h.listlen) * 2 +
                 std::min<std::uint64_t>(h.length, name_field_size);
  hd.seen = net_header_size;
  if (outcome o = board_still_held(); o.stops()) return o;
  // Named in the record, synced, before any of them is made.
  std::vector<disk::host_path_t> names = {hd.temp, hd.why_temp, hd.target, hd.why_target};
  if (disk::result r = add_placed(record.path, record.rec, names); !r)
    return failed(strf("\r\n\r\nError, unable to write %s", record.path.c_str()), r);
  hd.f = disk::open(hd.temp, disk::open_for::temp);
  if (!hd.f.is_open()) {
    std::optional<disk::failure> why = hd.f.why();
    // Emptied so that drop_holding does not try to remove a file that was not opened.
    hd.temp = {};
    return cannot_hold(hd.target, why);
  }
  hd.active = true;
  return {};
}

outcome hold_bytes(holding& hd, std::span<const std::uint8_t> piece) {
  std::uint64_t from = hd.seen, to = hd.seen + piece.size();
  hd.seen = to;
  if (to <= hd.data_from) return {};
  // With data_from at 100, a 30-byte piece starting at 90 has its first 10 bytes skipped and the
  // other 20 written.
  std::size_t skip = from >= hd.data_from ? 0 : std::size_t(hd.data_from - from);
  if (disk::result r = disk::write(hd.f, piece.subspan(skip)); !r) return cannot_hold(hd.target, r.why());
  return {};
}

outcome finish_holding(holding& hd) {
  hd.active = false;
  disk::result r = disk::sync(hd.f);
  hd.f = disk::file();
  if (!r) return cannot_hold(hd.target, r.why());
  disk::file w = disk::open(hd.why_temp, disk::open_for::temp);
  if (!w.is_open()) return cannot_hold(hd.why_target, w.why());
  r = disk::write(w, hd.why);
  if (r) r = disk::sync(w);
  w = disk::file();
  if (!r) return cannot_hold(hd.why_target, r.why());
  // Both files are synced by now, so neither final name can appear before its contents are on the
  // disk. Each temporary name is emptied once renamed, which leaves drop_holding only what is
  // still temporary.
  if (r = rename_free(hd.temp, hd.target); !r) return cannot_hold(hd.target, r.why());
  hd.temp = {};
  if (r = rename_free(hd.why_temp, hd.why_target); !r) return cannot_hold(hd.why_target, r.why());
  hd.why_temp = {};
  // One sync covers both renames, as the two targets share a directory.
  if (r = disk::sync_dir(disk::dir_of(hd.target)); !r) return cannot_hold(hd.target, r.why());
  return {};
}

// Goes by the names still set, not by `active`, so it also works after finish_holding has failed
// partway. A second call finds nothing to remove.
void drop_holding(holding& hd) {
  hd.active = false;
  hd.f = disk::file();
  if (!hd.temp.empty()) disk::remove(hd.temp);
  if (!hd.why_temp.empty()) disk::remove(hd.why_temp);
  hd.temp = hd.why_temp = {};
}
