#include "packet/send_slot.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

#include "base/console.h"
#include "base/crc32.h"
#include "packet/appended.h"
#include "packet/board.h"
#include "platform/whole_file.h"

namespace {

using record_text::parse_number;

constexpr std::uint64_t mark_at = 512, record_at = 1024, slot_end = 2048;
constexpr std::size_t sector = 512;

std::string region(disk::file& f, std::uint64_t at, std::uint64_t size) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!disk::seek(f, at)) return "";
  disk::valued<std::size_t> got = disk::read(f, bytes);
  if (!got || *got == 0) return "";
  return std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(*got));
}

// The words of the first line of `text`, none when it has no whole line;
// split by hand, as a send has no other use for a stream.
std::vector<std::string> first_line_words(const std::string& text) {
  size_t nl = text.find('\n');
  if (nl == std::string::npos) return {};
  std::vector<std::string> out;
  for (size_t at = 0; at < nl;) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos || end > nl) end = nl;
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::uint64_t mark_nonce(disk::file& lock) {
  std::vector<std::string> w = first_line_words(region(lock, mark_at, sector));
  if (w.size() != 3 || w[0] != "BRIMLET" || w[1] != "SENT") return 0;
  return parse_number(w[2]).value_or(0);
}

struct slot_record {
  std::uint64_t nonce = 0;
  run_record r;
};

std::optional<slot_record> read_slot(disk::file& lock) {
  std::string text = region(lock, record_at, slot_end - record_at);
  std::vector<std::string> w = first_line_words(text);
  // An older run ended the first line with the boot it was written in: the
  // sixth word is read and goes unused.
  if ((w.size() != 5 && w.size() != 6) || w[0] != "BRIMLET" || w[1] != "SEND")
    return std::nullopt;
  auto nonce = parse_number(w[2]);
  auto length = parse_number(w[4]);
  size_t from = text.find('\n') + 1;
  if (!nonce || *nonce == 0 || !length || w[3].size() != 8 || text.size() - from < *length)
    return std::nullopt;
  std::string body = text.substr(from, static_cast<std::size_t>(*length));
  if (strf("%08X", unsigned(crc32_update(0, std::span(reinterpret_cast<const std::uint8_t*>(body.data()),
                                                       body.size())))) != w[3])
    return std::nullopt;  // cut short by a power cut, or never whole
  std::optional<run_record> r = decode_record(body);
  if (!r || r->version != 2 || !r->packets || r->pass || r->mail || !r->placed.empty() ||
      !r->aside.empty())
    return std::nullopt;
  return slot_record{*nonce, *r};
}

// Written in place, or it counts as failed: a handle that appends would
// have put it at the end, and the file would have grown by all of it.
disk::result write_at(disk::file& f, std::uint64_t at, const std::string& bytes) {
  auto before = disk::length(f);
  if (!before) return disk::result::failed(before.why());
  if (disk::result r = disk::seek(f, at); !r) return r;
  if (disk::result r = disk::write(f, bytes); !r) return r;
  auto after = disk::length(f);
  if (after && *after == std::max<std::uint64_t>(*before, at + bytes.size())) return {};
  return disk::result::failed(after.why());
}

disk::result clear_record(disk::file& lock, bool synced) {
  auto size = disk::length(lock);
  if (!size) return disk::result::failed(size.why());
  if (*size <= record_at) return {};  // no record was ever written whole
  disk::result r = write_at(lock, record_at, std::string(sector, '\0'));
  return r && synced ? disk::sync(lock) : r;
}

}  // namespace

slot_saved slot_save(disk::file& lock, const run_record& r, send_slot& out,
                     std::optional<disk::failure>& why) {
  out = send_slot{};
  why.reset();
  if (!lock.is_open()) return slot_saved::no;
  auto size = disk::length(lock);
  if (!size) return slot_saved::no;
  std::uint64_t old_mark = *size >= slot_end ? mark_nonce(lock) : 0;
  std::uint64_t nonce = std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  if (nonce == 0 || nonce == old_mark) ++nonce;
  std::string body = encode_record(r);
  std::string text = strf("BRIMLET SEND %llu %08X %zu\n", (unsigned long long)nonce,
                          unsigned(crc32_update(0, std::span(reinterpret_cast<const std::uint8_t*>(
                                                                 body.data()),
                                                             body.size()))),
                          body.size()) +
                     body;
  if (text.size() > slot_end - record_at) return slot_saved::no;
  text.resize(static_cast<std::size_t>(slot_end - record_at), '\0');
  // The first time the file grows to its size, and its name (the lock may
  // have been made by this run) is synced with it.
  bool grows = *size < slot_end;
  disk::result ok = grows ? write_at(lock, 0, std::string(record_at, '\0') + text)
                          : write_at(lock, record_at, text);
  if (ok) ok = disk::sync(lock);
  if (ok && grows) ok = disk::sync_dir(disk::dir_of(disk::absolute(lock.path())));
  if (!ok) {
    // What was written must not stand for a record once the send goes on
    // without it: it is cleared, or the send stops. A write refused at its
    // start (a file-size limit) left nothing.
    std::vector<std::uint8_t> back(static_cast<std::size_t>(slot_end - record_at));
    bool read_back = disk::seek(lock, record_at) && disk::read(lock, back).has_value();
    std::optional<slot_record> there = read_back ? read_slot(lock) : std::nullopt;
    bool stands = !read_back || (there && there->nonce == nonce);
    bool cleared = !stands || clear_record(lock, true);
    if (cleared) return slot_saved::no;
    why = ok.why();
    return slot_saved::broken;
  }
  out = send_slot{&lock, nonce};
  return slot_saved::yes;
}

disk::result slot_mark(const send_slot& slot) {
  std::string mark = strf("BRIMLET SENT %llu\n", (unsigned long long)slot.nonce);
  mark.resize(sector, '\0');
  if (!slot.lock) return disk::result::failed();
  return write_at(*slot.lock, mark_at, mark);
}

void slot_clear(const send_slot& slot) {
  if (slot.lock) (void)clear_record(*slot.lock, false);
}

repair_outcome repair_slot(disk::file& lock, const std::string& dos_record,
                           const board_files& board, std::optional<std::uint64_t> size_known) {
  repair_outcome out;
  if (!lock.is_open()) return out;
  disk::host_path_t where = disk::absolute(lock.path());
  disk::valued<std::uint64_t> size = size_known ? *size_known : disk::length(lock);
  if (!size) {
    out.state = repair_outcome::failed;
    out.message = strf("\r\n\r\nError, unable to read %s; nothing was changed", where.c_str());
    return out;
  }
  if (*size <= record_at) return out;
  std::optional<slot_record> s = read_slot(lock);
  if (!s) return out;
  bool announced = mark_nonce(lock) == s->nonce, withdrawn = false;
  // The record that showed the send may say it was about to be said, or
  // that it failed and left its put-back to this run.
  std::string shown_text;
  if (disk::read_whole(disk::absolute(board::host_of(dos_record)), shown_text) ==
      disk::whole_read::done) {
    std::optional<run_record> shown = decode_record(shown_text);
    if (shown && shown->locked == s->nonce && shown->announced) announced = true;
    if (shown && shown->locked == s->nonce && shown->withdrawn) withdrawn = true;
  }
  if (names_a_stray(s->r, board, where, out)) return out;
  disk::result settled = settle_appended(*s->r.packets, true, announced, board, out, withdrawn);
  if (settled) settled = clear_record(lock, true);
  if (!settled) {
    out.state = repair_outcome::failed;
    out.why = settled.why();
    out.message = strf("\r\n\r\nError, unable to finish the interrupted run recorded in %s",
                       where.c_str());
  }
  return out;
}


std::optional<slot_seen> slot_look(disk::file& lock, std::uint64_t size) {
  if (size <= record_at) return std::nullopt;
  std::optional<slot_record> s = read_slot(lock);
  if (!s) return std::nullopt;
  return slot_seen{s->nonce, mark_nonce(lock) == s->nonce};
}
