#include <cstdio>
#include <sstream>

#include "base/console.h"
#include "packet/board.h"
#include "platform/whole_file.h"
#include "receive/receive_run.h"

namespace {

// The newest this many are kept.
constexpr std::size_t dupes_kept = 4096;
constexpr const char* dupes_magic = "BRIMLET DUPES 1";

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

void warn_unwritten(const receive_run& run, const std::string& temp) {
  auto why = disk::take_failure();
  disk::remove_host(temp);
  std::fflush(stdout);
  std::fprintf(stderr, "brimlet: warning: cannot write %s: %s\n",
               disk::host_path(dupes_path(run.s)).c_str(),
               why ? why->reason.c_str() : "unknown error");
}

}  // namespace

std::string dupes_path(const settings& s) { return board::path(board::file::dupes, s); }

void load_dupes(receive_run& run) {
  std::string path = dupes_path(run.s);
  std::string text;
  switch (disk::read_whole(disk::host_path(path), text)) {
    case disk::whole_read::missing:
      return;  // no record yet
    case disk::whole_read::failed:
      fail(run, strf("\r\n\r\nError occurred while reading %s", path.c_str()));
    case disk::whole_read::too_large:
    case disk::whole_read::done:
      break;  // one too large is damaged
  }
  std::istringstream in(text);
  std::string line;
  bool damaged = !std::getline(in, line) || line != dupes_magic;
  while (!damaged && std::getline(in, line)) {
    received_before r;
    unsigned from = 0, crc = 0;
    unsigned long long size = 0;
    unsigned long when = 0;
    char hex[64] = {};
    if (std::sscanf(line.c_str(), "%u %lu %llu %x %40s", &from, &when, &size, &crc, hex) != 5 ||
        from > 0xFFFF || !name_of_hex(hex, r.name)) {
      damaged = true;
      break;
    }
    r.fromnode = std::uint16_t(from);
    r.sendtime = std::uint32_t(when);
    r.size = size;
    r.crc = crc;
    run.dupes.push_back(r);
  }
  if (damaged) {
    run.dupes.clear();
    std::string aside = board::path(board::file::dupes_damaged, run.s);
    std::fflush(stdout);
    if (run.s.dry_run) {  // a dry run changes nothing
      std::fprintf(stderr, "brimlet: warning: %s is damaged; a run would keep it as %s\n",
                   path.c_str(), aside.c_str());
    } else {
      disk::rename_host(disk::host_path(path), disk::host_path(aside));
      disk::take_failure();
      std::fprintf(stderr, "brimlet: warning: %s was damaged; kept as %s, started afresh\n",
                   path.c_str(), aside.c_str());
    }
  }
  run.dupes_loaded = run.dupes.size();
}

bool seen_before(receive_run& run, const extraction& x) {
  received_before r{x.fromnode, x.sendtime, x.size, x.crc, x.name};
  for (const received_before& d : run.dupes)
    if (d == r) return true;
  run.dupes.push_back(r);
  return false;
}

bool write_dupes(receive_run& run) {
  if (run.dupes.size() == run.dupes_loaded) return false;  // nothing new
  std::size_t from = run.dupes.size() > dupes_kept ? run.dupes.size() - dupes_kept : 0;
  std::string text = std::string(dupes_magic) + "\n";
  for (std::size_t i = from; i < run.dupes.size(); ++i) {
    const received_before& d = run.dupes[i];
    text += strf("%u %lu %llu %08x %s\n", unsigned(d.fromnode), (unsigned long)d.sendtime,
                 (unsigned long long)d.size, d.crc, hex_of(d.name).c_str());
  }
  std::string temp = disk::host_path(board::path(board::file::dupes_temp, run.s));
  disk::remove_host(temp);
  disk::file f = disk::create_new_host(temp);
  bool ok = f.is_open() && disk::write(f, text) && disk::sync(f) &&
            disk::sync_dir(disk::dir_of(temp));
  f.close();
  if (!ok) warn_unwritten(run, temp);
  return ok;
}

void finish_dupes(receive_run& run) {
  std::string temp = disk::host_path(board::path(board::file::dupes_temp, run.s));
  if (!disk::rename_host(temp, disk::host_path(dupes_path(run.s)))) warn_unwritten(run, temp);
}
