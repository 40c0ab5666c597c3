/*
 * Remembers the files received in earlier runs, so that one sent again is told as a duplicate. The
 * text record is loaded into memory before the pass; each check then also adds the file it did not
 * find, and a file can be taken out again. Writing is in two halves, around the caller's commit:
 * the new record goes whole to a temporary file first, and takes the real name only afterwards.
 * Failing to write is a warning, but failing to read stops the run.
 */
#include <cstdio>
#include <iterator>
#include <sstream>

#include "base/console.h"
#include "packet/board.h"
#include "platform/whole_file.h"
#include "receive/dupes.h"

namespace {

// The newest this many are kept.
constexpr std::size_t dupes_kept = 4096;
constexpr const char* dupes_magic = "BRIMLET DUPES 1";

// Hex keeps a name with spaces one field for the `%40s` that reads it back: "A B" becomes
// "412042". An empty name needs the "-", or its line would have four fields and count as damage.
std::string hex_of(const std::string& name) {
  std::string out;
  for (unsigned char c : name) out += strf("%02x", c);
  return out.empty() ? "-" : out;
}

bool name_of_hex(const std::string& hex, std::string& name) {
  name.clear();
  if (hex == "-") return true;
  if (hex.size() % 2) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1) return false;
    name += char(v);
  }
  return true;
}

void warn_unwritten(const settings& s, const disk::host_path_t& temp,
                    const std::optional<disk::failure>& why) {
  disk::remove(temp);
  say_on_stderr(strf("warning: cannot write %s: %s", board::host_of(dupes_path(s)).c_str(),
                     why ? why->reason.c_str() : "unknown error"));
}

}  // namespace

std::string dupes_path(const settings& s) { return board::path(board::file::dupes, s); }

outcome load_dupes(const settings& s, dupes_record& d) {
  std::string path = dupes_path(s);
  std::string text;
  disk::whole got = disk::read_whole(board::host_of(path), text);
  switch (got.state) {
    case disk::whole_read::missing:
      return {};  // no record yet
    case disk::whole_read::failed:
      return failed(read_error(path), got.why);
    case disk::whole_read::too_large:
    case disk::whole_read::done:
      break;  // one too large is damaged
  }
  std::istringstream in(text);
  std::string line;
  // An empty file is damaged too: it has no first line.
  bool damaged = !std::getline(in, line) || line != dupes_magic;
  while (!damaged && std::getline(in, line)) {
    received_before r;
    unsigned from = 0, crc = 0;
    unsigned long long size = 0;
    unsigned long when = 0;
    char hex[64] = {};
    // The range check comes before the cast to 16 bits, which would turn 65537 into node 1.
    if (std::sscanf(line.c_str(), "%u %lu %llu %x %40s", &from, &when, &size, &crc, hex) != 5 ||
        from > 0xFFFF || !name_of_hex(hex, r.name)) {
      damaged = true;
      break;
    }
    r.fromnode = std::uint16_t(from);
    r.sendtime = std::uint32_t(when);
    r.size = size;
    r.crc = crc;
    d.entries.push_back(r);
  }
  // One bad line drops every entry, also those read before it.
  if (damaged) {
    d.entries.clear();
    std::string aside = board::path(board::file::dupes_damaged, s);
    if (s.dry_run) {  // a dry run changes nothing
      say_on_stderr(strf("warning: %s is damaged; a run would keep it as %s", path.c_str(),
                         aside.c_str()));
    } else {
      (void)disk::rename(board::host_of(path), board::host_of(aside));
      say_on_stderr(strf("warning: %s was damaged; kept as %s, started afresh", path.c_str(),
                         aside.c_str()));
    }
  }
  // write_dupes compares against this count to see whether the pass added anything.
  d.loaded = d.entries.size();
  return {};
}

// Adds the file when it is new, so a second copy within the same pass is a duplicate as well.
bool seen_before(dupes_record& d, const extraction& x) {
  received_before r{x.fromnode, x.sendtime, x.size, x.crc, x.name};
  for (const received_before& e : d.entries)
    if (e == r) return true;
  d.entries.push_back(r);
  return false;
}

void forget(dupes_record& d, const extraction& x) {
  received_before r{x.fromnode, x.sendtime, x.size, x.crc, x.name};
  for (auto it = d.entries.rbegin(); it != d.entries.rend(); ++it)
    if (*it == r) {
      // A reverse iterator's base() is one past its element, so the step comes first: for the last
      // entry, end() - 1.
      d.entries.erase(std::next(it).base());
      return;
    }
}

bool write_dupes(const settings& s, const dupes_record& d) {
  // False here or after a failure means there is no temporary file, so finish_dupes must not be
  // called.
  if (d.entries.size() == d.loaded) return false;  // nothing new
  // With 4100 entries this is 4, leaving out the four oldest.
  std::size_t from = d.entries.size() > dupes_kept ? d.entries.size() - dupes_kept : 0;
  std::string text = std::string(dupes_magic) + "\n";
  for (std::size_t i = from; i < d.entries.size(); ++i) {
    const received_before& e = d.entries[i];
    text += strf("%u %lu %llu %08x %s\n", unsigned(e.fromnode), (unsigned long)e.sendtime,
                 (unsigned long long)e.size, e.crc, hex_of(e.name).c_str());
  }
  disk::host_path_t temp = board::host_of(board::path(board::file::dupes_temp, s));
  // A leftover of this name would make `create_new` fail.
  disk::remove(temp);
  disk::file f = disk::open(temp, disk::open_for::create_new);
  disk::result ok = f.is_open() ? disk::write(f, text) : disk::result::failed(f.why());
  if (ok) ok = disk::sync(f);
  if (ok) ok = disk::sync_dir(disk::dir_of(temp));
  f.close();
  if (!ok) warn_unwritten(s, temp, ok.why());
  return bool(ok);
}

void finish_dupes(const settings& s) {
  disk::host_path_t temp = board::host_of(board::path(board::file::dupes_temp, s));
  if (disk::result r = disk::rename(temp, board::host_of(dupes_path(s))); !r)
    warn_unwritten(s, temp, r.why());
}
