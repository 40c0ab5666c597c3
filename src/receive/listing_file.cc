#include "receive/listing_file.h"

#include <algorithm>
#include <ctime>

#include "base/console.h"
#include "base/rules.h"
#include "base/support.h"
#include "packet/record_after.h"
#include "platform/process.h"

listings listings_of(const settings& s) {
  listings l;
  if (const rule* x = s.rules.in_force ? list_rule(s.rules) : nullptr) l.name = x->file;
  return l;
}

std::string listing_line(const std::string& stored, std::uint64_t size, std::uint32_t sendtime,
                         std::uint16_t fromnode) {
  std::tm t = host::local_time(std::time_t(sendtime));
  return strf("%-12s %10llu %02d-%02d-%02d  from @%u\r\n", stored.c_str(), (unsigned long long)size,
              t.tm_mon + 1, t.tm_mday, t.tm_year % 100, unsigned(fromnode));
}

void list_landed(listings& l, const disk::host_path_t& target, const std::string& stored,
                 std::uint64_t size, std::uint32_t sendtime, std::uint16_t fromnode) {
  if (l.name.empty()) return;
  // Grouped by the directory as the pass names it: every target of one
  // directory starts the same, so no look at the host is needed to tell
  // them apart (one per file would cost a call, and a call that fails would
  // split a directory's lines in two).
  disk::host_path_t dir = disk::dir_of(target);
  auto d = std::find_if(l.dirs.begin(), l.dirs.end(), [&](const dir_lines& x) { return x.dir == dir; });
  if (d == l.dirs.end()) d = l.dirs.insert(l.dirs.end(), dir_lines{dir, {}, {}});
  // A file the pass landed and then replaced is there once, as the last:
  // its first line goes.
  auto [at, fresh] = d->at.try_emplace(disk::fold_case(stored), d->lines.size());
  if (!fresh) {
    d->lines[at->second].clear();
    at->second = d->lines.size();
  }
  d->lines.push_back(listing_line(stored, size, sendtime, fromnode));
}

namespace {

stopped cannot_list(const disk::host_path_t& host, const std::optional<disk::failure>& why) {
  return failed("\r\n\r\nError, unable to write " + shown(disk::shown_path(host)), why);
}

// Appends `text` to the list file, made when missing, and syncs it (its
// name too, when made).
disk::result append_synced(const disk::host_path_t& host, const std::string& text) {
  disk::file f = disk::open(host, disk::open_for::appending);
  if (!f.is_open()) return disk::result::failed(f.why());
  if (!disk::is_regular(f)) return disk::result::failed(disk::failure{host.str(), "is not a file"});
  disk::result r = disk::write(f, text);
  if (r) r = disk::sync(f);
  if (r && f.created()) r = disk::sync_dir(disk::dir_of(host));
  return r;
}

}  // namespace

outcome write_listings(listings& l, pass_record& record) {
  if (l.dirs.empty()) return {};
  std::vector<appended_file> before;
  for (const dir_lines& d : l.dirs) {
    appended_file f;
    // Found in any case, as the directory holds it.
    disk::dir_index names = disk::index_of(d.dir);
    f.host = disk::absolute(disk::host_path_in(names, l.name));
    disk::host_status st = disk::status(f.host);
    if (st.state == disk::host_status::error) return cannot_list(f.host, std::nullopt);
    if (st.state == disk::host_status::present && !st.regular)
      return cannot_list(f.host, disk::failure{f.host.str(), "is not a file"});
    f.existed = st.state == disk::host_status::present;
    if (f.existed) {
      f.id = st.id;
      f.start = st.size;
    }
    before.push_back(f);
  }
  if (outcome o = board_still_held(); o.stops()) return o;
  if (disk::result r = add_listed(record.path, record.rec, before); !r)
    return failed(strf("\r\n\r\nError, unable to write %s", record.path.c_str()), r);
  for (std::size_t i = 0; i < before.size(); ++i) {
    std::string text;
    for (const std::string& line : l.dirs[i].lines) text += line;
    if (disk::result r = append_synced(before[i].host, text); !r)
      return cannot_list(before[i].host, r.why());
  }
  l.dirs.clear();
  return {};
}
