#include "packet/sent_notes.h"

#include <algorithm>
#include <vector>

#include "base/clock.h"
#include "base/console.h"
#include "base/crc32.h"
#include "packet/board.h"
#include "packet/net_header.h"
#include "platform/whole_file.h"

namespace {

using namespace record_text;

// The line BRIMLET.SNT keeps for a send: its packet as the record knows it,
// and when the note was written, by the clock the run reads.
std::string note_line(std::uint64_t length, const std::string& crc, std::span<const std::uint8_t> head,
                      std::int64_t written) {
  return number(length) + " " + crc + " " + hex_of(head) + " " +
         number(std::uint64_t(std::max<std::int64_t>(written, 0))) + "\n";
}

}  // namespace

disk::result note_sent(const board_files& b, const appended_file& f) {
  disk::host_path_t path = host_in(b, board::file::sent_notes);
  bool fresh = disk::status(path).state == disk::host_status::missing;
  disk::file out = fresh ? disk::open(path, disk::open_for::create_new) : disk::open(path, disk::open_for::update);
  std::string line = note_line(f.length, strf("%08X", unsigned(f.crc)), f.head, clock_now());
  if (!out.is_open()) return disk::result::failed(out.why());
  if (auto end = disk::seek_end(out); !end) return disk::result::failed(end.why());
  disk::result r = disk::write(out, line);
  if (r) r = disk::sync(out);
  if (r && fresh) r = disk::sync_dir(b.datadir);
  return r;
}

std::string sent_notes_path(const std::string& datadir) {
  return board::path_in(board::file::sent_notes, datadir, "");
}

bool noted_as_sent(const std::string& datadir, std::span<const std::uint8_t> packet) {
  disk::host_path_t host = board::host_of(sent_notes_path(datadir));
  std::string text;
  if (disk::read_whole(host, text) != disk::whole_read::done) return false;
  constexpr std::size_t time_at = 14;  // sendtime, 4 bytes little-endian
  std::int64_t now = clock_now();
  bool found = false;
  std::string kept;
  for (const auto& [line, whole] : lines_of(text)) {
    std::vector<std::string> w = words(line);
    // An older line has no time of its own: "LENGTH CRC HEAD".
    bool sized = w.size() == 3 || w.size() == 4;
    auto length = sized ? parse_number(w[0]) : std::nullopt;
    auto head = sized ? bytes_of_hex(w[2]) : std::nullopt;
    std::uint64_t written = 0;  // 0: no time
    if (w.size() == 4) written = parse_number(w[3]).value_or(std::uint64_t(1) << 62);
    if (!whole || !length || !head || head->size() != net_header_size || w[1].size() != 8 ||
        written >= (std::uint64_t(1) << 62))
      continue;  // cut short, or what a power cut left
    // A note goes only when it is surely a day old: written and read by a
    // clock that reads right, a day apart. One written by a wrong clock, or
    // by an older run that wrote no time, starts its day now, once the
    // clock reads right; a clock that went back keeps it.
    bool known = clock_plausible(std::int64_t(written));
    if (known && clock_plausible(now) && std::int64_t(written) + 24 * 3600 <= now) continue;
    if (!found && *length == packet.size()) {
      std::vector<std::uint8_t> again(packet.begin(), packet.end());
      std::copy(head->begin() + time_at, head->begin() + time_at + 4, again.begin() + time_at);
      if (strf("%08X", unsigned(crc32_update(0, again))) == w[1] &&
          std::equal(head->begin(), head->end(), again.begin())) {
        found = true;
        continue;
      }
    }
    if (!known && clock_plausible(now))
      kept += note_line(*length, w[1], *head, now);
    else
      kept += line + "\n";
  }
  if (kept.empty()) {
    disk::remove(host);
  } else if (kept != text) {
    disk::file f = disk::open(host, disk::open_for::create);
    if (f.is_open() && disk::write(f, kept)) disk::sync(f);
  }
  return found;
}


