/*
 * Keeps a text journal of landed files whose hooks are still to run: a header, then lines replayed
 * in order. Run lines add entries, a go line commits those before it, and drop or ran lines mark
 * one entry done by its number. add_hooks comes first and gives the number that drop_hook and
 * hook_ran count from; hooks_go or undo_hooks then settles the batch, and drop_hooks_if_done
 * removes a journal with nothing left to run. Progress is appended, while repairs and undoing
 * rewrite the file or remove it.
 */
#include "packet/hook_journal.h"

#include <algorithm>

#include "base/console.h"
#include "base/support.h"
#include "packet/record_format.h"
#include "platform/whole_file.h"

namespace {

using record_text::escape;
using record_text::unescape;

const char* const header = "BRIMLET HOOKS 1\n";

std::string run_line(const hook_entry& e) {
  return "run " + escape(e.file.str()) + " " + escape(e.name) + " " +
         record_text::number(e.node) + " " + record_text::number(e.size) + " " +
         strf("%08x", unsigned(e.crc)) + "\n";
}

// Takes only six words, a node that fits 16 bits and a CRC of exactly eight lowercase hex digits,
// the form run_line writes. The digit check also keeps std::stoul from throwing or passing 32
// bits.
std::optional<hook_entry> entry_of(const std::vector<std::string>& w) {
  if (w.size() != 6 || w[5].size() != 8) return std::nullopt;
  auto file = unescape(w[1]);
  auto name = unescape(w[2]);
  auto node = record_text::parse_number(w[3]);
  auto size = record_text::parse_number(w[4]);
  if (!file || !name || !node || *node > 65535 || !size ||
      w[5].find_first_not_of("0123456789abcdef") != std::string::npos)
    return std::nullopt;
  hook_entry e{disk::host_path_t(*file), *name, std::uint16_t(*node), *size,
               std::uint32_t(std::stoul(w[5], nullptr, 16))};
  return e;
}

// The entry a "drop N" or "ran N" line names, or nothing.
hook_entry* numbered(hook_journal& j, const std::vector<std::string>& w) {
  // Numbers count from 1 in file order: with two entries, 1 and 2 are taken, while 0 and 3 make
  // the line unreadable.
  auto n = w.size() == 2 ? record_text::parse_number(w[1]) : std::nullopt;
  return n && *n >= 1 && *n <= j.entries.size() ? &j.entries[*n - 1] : nullptr;
}

// What the text says; a line that does not read ends it, as one cut short.
hook_journal decode(const std::string& text) {
  hook_journal j;
  bool first = true;
  for (const auto& [line, whole] : record_text::lines_of(text)) {
    if (!whole) {
      j.torn = true;
      break;
    }
    std::vector<std::string> w = record_text::words(line);
    bool read = false;
    if (first) {
      read = line + "\n" == header;
      first = false;
    } else if (!w.empty() && w[0] == "run") {
      if (auto e = entry_of(w)) j.entries.push_back(*e), read = true;
    } else if (w.size() == 1 && w[0] == "go") {
      // Entries from later run lines stay uncommitted until another go, so the committed ones form
      // the front of the list.
      for (hook_entry& e : j.entries) e.committed = true;
      read = true;
    } else if (!w.empty() && (w[0] == "drop" || w[0] == "ran")) {
      // Both words end an entry the same way; it stays in the list so that the numbers after it do
      // not shift.
      if (hook_entry* e = numbered(j, w)) e->done = true, read = true;
    }
    if (!read) {
      j.torn = true;
      break;
    }
  }
  return j;
}

std::string encode(const hook_journal& j) {
  std::string out = header;
  // The committed ones come first: a "go" covers every entry before it.
  std::size_t i = 0;
  // With three entries, the first two committed and the second done, the lines are run, run, go,
  // run, ran 2. The order is kept, so an entry's number survives the rewrite.
  for (; i < j.entries.size() && j.entries[i].committed; ++i) out += run_line(j.entries[i]);
  if (i > 0) out += "go\n";
  for (std::size_t k = i; k < j.entries.size(); ++k) out += run_line(j.entries[k]);
  for (std::size_t k = 0; k < j.entries.size(); ++k)
    if (j.entries[k].done) out += "ran " + record_text::number(k + 1) + "\n";
  return out;
}

// Written whole under BRIMLET.HO$, synced and renamed over the journal: a
// power cut leaves the old or the new.
disk::result write_whole(const disk::host_path_t& host, const std::string& text) {
  // Swaps the last character of the name, so BRIMLET.HOK gives BRIMLET.HO$. A leftover is removed
  // first, because create_new needs the name free.
  disk::host_path_t temp(host.str().substr(0, host.str().size() - 1) + "$");
  disk::remove(temp);
  disk::file f = disk::open(temp, disk::open_for::create_new);
  if (!f.is_open()) return disk::result::failed(f.why());
  disk::result ok = disk::write(f, text);
  if (ok) ok = disk::sync(f);
  f.close();
  if (ok) ok = disk::rename(temp, host);
  if (ok) ok = disk::sync_dir(disk::dir_of(host));
  if (!ok) disk::remove(temp);
  return ok;
}

disk::result append(const disk::host_path_t& host, const std::string& lines, bool synced) {
  disk::file f = disk::open(host, disk::open_for::update);
  if (!f.is_open()) return disk::result::failed(f.why());
  if (auto end = disk::seek_end(f); !end) return disk::result::failed(end.why());
  disk::result r = disk::write(f, lines);
  return r && synced ? disk::sync(f) : r;
}

disk::result removed_synced(const disk::host_path_t& host) {
  if (disk::result r = disk::remove_noted(host); !r) return r;
  return disk::sync_dir(disk::dir_of(host));
}

// A journal with nothing left to run goes; one with something is written
// whole.
disk::result rewrite(const disk::host_path_t& host, const hook_journal& j) {
  bool left = std::any_of(j.entries.begin(), j.entries.end(),
                          [](const hook_entry& e) { return !e.done; });
  return left ? write_whole(host, encode(j)) : removed_synced(host);
}

}  // namespace

disk::valued<hook_journal> read_hooks(const disk::host_path_t& host) {
  std::string text;
  disk::whole got = disk::read_whole(host, text, 256 << 20);
  if (got == disk::whole_read::missing) return hook_journal();
  if (got != disk::whole_read::done) {
    if (got.why) return *got.why;
    return disk::failure{disk::absolute(host).str(), "cannot be read"};
  }
  hook_journal j = decode(text);
  // The unreadable tail is cut off on disk too; otherwise a line appended later would land behind
  // it, where decode does not get.
  if (j.torn) {
    if (disk::result r = rewrite(host, j); !r) {
      if (r.why()) return *r.why();
      return disk::failure{disk::absolute(host).str(), "cannot be written"};
    }
    j.torn = false;
  }
  return j;
}

// Reads without repairing: a damaged tail stays on disk with torn set for the caller, and a failed
// read gives nothing instead of a reason.
std::optional<hook_journal> look_at_hooks(const disk::host_path_t& host) {
  std::string text;
  disk::whole got = disk::read_whole(host, text, 256 << 20);
  if (got == disk::whole_read::missing) return hook_journal();
  if (got != disk::whole_read::done) return std::nullopt;
  return decode(text);
}

disk::result add_hooks(const disk::host_path_t& host, const std::vector<hook_entry>& files,
                       std::size_t& first) {
  disk::valued<hook_journal> j = read_hooks(host);
  if (!j) return disk::result::failed(j.why());
  // With three entries in the journal the new ones start at 4.
  first = j->entries.size() + 1;
  std::string lines;
  for (const hook_entry& e : files) lines += run_line(e);
  if (disk::status(host).state == disk::host_status::missing)
    return write_whole(host, header + lines);
  return append(host, lines, true);
}

disk::result drop_hook(const disk::host_path_t& host, std::size_t n) {
  return append(host, "drop " + record_text::number(n) + "\n", false);
}

disk::result hooks_go(const disk::host_path_t& host) {
  disk::valued<hook_journal> j = read_hooks(host);
  if (!j) return disk::result::failed(j.why());
  // This also holds for an empty list, so a missing journal counts as settled and a repeated call
  // adds no second go.
  if (std::all_of(j->entries.begin(), j->entries.end(),
                  [](const hook_entry& e) { return e.committed; }))
    return {};
  return append(host, "go\n", true);
}

disk::result hook_ran(const disk::host_path_t& host, std::size_t n) {
  return append(host, "ran " + record_text::number(n) + "\n", true);
}

disk::result undo_hooks(const disk::host_path_t& host) {
  disk::valued<hook_journal> j = read_hooks(host);
  if (!j) return disk::result::failed(j.why());
  auto open = std::find_if(j->entries.begin(), j->entries.end(),
                           [](const hook_entry& e) { return !e.committed; });
  if (open == j->entries.end()) return {};
  // Committed entries come first, so everything from the first uncommitted one on is the batch to
  // undo. If what remains is all done, rewrite removes the file.
  j->entries.erase(open, j->entries.end());
  return rewrite(host, *j);
}

disk::result settle_hooks(const disk::host_path_t& host, bool committed) {
  return committed ? hooks_go(host) : undo_hooks(host);
}

disk::result drop_hooks_if_done(const disk::host_path_t& host) {
  disk::valued<hook_journal> j = read_hooks(host);
  if (!j) return disk::result::failed(j.why());
  if (disk::status(host).state == disk::host_status::missing) return {};
  if (std::any_of(j->entries.begin(), j->entries.end(), [](const hook_entry& e) { return !e.done; }))
    return {};
  return removed_synced(host);
}
