#include "packet/run_record.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <sstream>

#include "base/clock.h"
#include "base/console.h"
#include "base/crc32.h"
#include "packet/board.h"
#include "packet/packets.h"
#include "platform/whole_file.h"

namespace {

constexpr const char* magic_v1 = "BRIMLET RECORD 1";
constexpr const char* magic = "BRIMLET RECORD 2";

// The host directory of the board that holds files of kind `f`.
const disk::host_path_t& dir_in(const board_files& b, board::file f) {
  return board::entry_of(f).where == board::dir::receive ? b.rcvdir : b.datadir;
}

disk::host_path_t host_in(const board_files& b, board::file f) {
  return disk::join(dir_in(b, f), board::entry_of(f).name);
}

// Whether `host` is a file of kind `f` of this board: in its directory, and
// of its form (the name compared as the host folds it).
bool is_board_file(const disk::host_path_t& host, const board_files& b, board::file f) {
  const disk::host_path_t& dir = dir_in(b, f);
  return disk::dir_of(host) == dir && board::has_form(board::entry_of(f), host.str().substr(dir.str().size()));
}

// Whether `host` is a file the rules hold, or its temporary file.
bool is_held(const disk::host_path_t& host, const board_files& b) {
  return !b.holddir.empty() && disk::dir_of(host) == b.holddir;
}

std::string escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c == '%' || c == 0x7F)
      out += strf("%%%02X", c);
    else
      out += char(c);
  }
  return out.empty() ? "%" : out;  // a lone '%' stands for the empty name
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(const std::string& s) {
  if (s == "%") return std::string();
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += strf("%02X", unsigned(b));
  return out.empty() ? "-" : out;
}

std::optional<std::vector<std::uint8_t>> bytes_of_hex(const std::string& s) {
  std::vector<std::uint8_t> out;
  if (s == "-") return out;
  if (s.size() % 2 || s.size() > 2 * net_header_size) return std::nullopt;
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(std::uint8_t(hi * 16 + lo));
  }
  return out;
}

std::string number(std::uint64_t v) { return std::to_string(v); }

std::optional<std::uint64_t> parse_number(const std::string& s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return v;
}

std::string file_fields(const appended_file& f) {
  return escape(f.host.str()) + " " + (f.existed ? "1" : "0") + " " + number(f.id.device) + " " +
         number(f.id.inode) + " " + number(f.start);
}

// The fields that tell an appended packet apart.
std::string packet_fields(const appended_file& f) {
  return file_fields(f) + " " + number(f.length) + " " + strf("%08X", unsigned(f.crc)) + " " +
         hex_of(f.head);
}

std::string step_lines(const run_record& r) {
  std::string out;
  if (r.locked) out += "locked " + number(r.locked) + "\n";
  for (const disk::host_path_t& p : r.placed) out += "placed " + escape(p.str()) + "\n";
  if (!r.aside.empty()) out += "aside " + escape(r.aside.str()) + "\n";
  if (r.mail) out += "mail " + packet_fields(*r.mail) + "\n";
  if (r.committed) out += "commit\n";
  if (r.announced) out += "sent\n";
  if (r.withdrawn) out += "back\n";
  return out;
}

std::string encode_record(const run_record& r) {
  std::string out = std::string(magic) + "\n";
  out += "leftovers " + escape(r.leftovers_dir.str()) + " " + escape(r.leftovers_prefix) + "\n";
  out += "report " + escape(r.report.str()) + "\n";
  if (r.pass) {
    const pass_step& p = *r.pass;
    out += "pass " + file_fields(p.out) + " " + escape(p.inbound.str()) + " " +
           number(p.inbound_id.device) + " " + number(p.inbound_id.inode) + " " +
           number(p.thisnode) + (p.hand_over ? " handover" : "") + "\n";
  }
  if (r.packets) out += "send " + packet_fields(*r.packets) + "\n";
  return out + "end\n" + step_lines(r);
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Reads five fields from `w` at `at`: host, existed, device, inode, start.
bool parse_file(const std::vector<std::string>& w, size_t at, appended_file& f) {
  if (w.size() < at + 5) return false;
  auto host = unescape(w[at]);
  auto dev = parse_number(w[at + 2]), ino = parse_number(w[at + 3]), start = parse_number(w[at + 4]);
  if (!host || !dev || !ino || !start || (w[at + 1] != "0" && w[at + 1] != "1")) return false;
  f.host = disk::host_path_t(*host);
  f.existed = w[at + 1] == "1";
  f.id = {*dev, *ino};
  f.start = *start;
  return true;
}

// The five file fields, then length, CRC-32 and head.
bool parse_packet(const std::vector<std::string>& w, size_t at, appended_file& f) {
  if (w.size() != at + 8 || !parse_file(w, at, f)) return false;
  auto length = parse_number(w[at + 5]);
  auto head = bytes_of_hex(w[at + 7]);
  if (!length || *length == 0 || !head || w[at + 6].size() != 8) return false;
  std::uint32_t crc = 0;
  for (char c : w[at + 6]) {
    int d = hex_digit(c);
    if (d < 0) return false;
    crc = crc * 16 + std::uint32_t(d);
  }
  f.length = *length;
  f.crc = crc;
  f.head = *head;
  return true;
}

// The lines of `text`, each with whether it ended with its line feed.
std::vector<std::pair<std::string, bool>> lines_of(const std::string& text) {
  std::vector<std::pair<std::string, bool>> out;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      out.push_back({text.substr(at), false});
      break;
    }
    out.push_back({text.substr(at, nl - at), true});
    at = nl + 1;
  }
  return out;
}

// The steps after "end", as far as they were written whole.
void decode_steps(const std::vector<std::pair<std::string, bool>>& lines, size_t from,
                  run_record& r) {
  for (size_t i = from; i < lines.size() && lines[i].second; ++i) {
    std::vector<std::string> w = words(lines[i].first);
    if (w.size() == 2 && w[0] == "placed") {
      auto p = unescape(w[1]);
      if (!p) return;
      r.placed.push_back(disk::host_path_t(*p));
    } else if (w.size() == 2 && w[0] == "aside") {
      auto p = unescape(w[1]);
      if (!p) return;
      r.aside = disk::host_path_t(*p);
    } else if (!w.empty() && w[0] == "mail") {
      appended_file f;
      if (!parse_packet(w, 1, f)) return;
      r.mail = f;
    } else if (w.size() == 1 && w[0] == "commit") {
      r.committed = true;
    } else if (w.size() == 1 && w[0] == "sent") {
      r.announced = true;
    } else if (w.size() == 1 && w[0] == "back") {
      r.withdrawn = true;
    } else if (w.size() == 2 && w[0] == "locked") {
      auto n = parse_number(w[1]);
      if (!n || *n == 0) return;
      r.locked = *n;
    } else {
      return;  // cut short, or what a power cut left
    }
  }
}

std::optional<run_record> decode_record(const std::string& text) {
  std::vector<std::pair<std::string, bool>> lines = lines_of(text);
  if (lines.empty() || !lines[0].second) return std::nullopt;
  run_record r;
  if (lines[0].first == magic_v1)
    r.version = 1;
  else if (lines[0].first != magic)
    return std::nullopt;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!lines[i].second) return std::nullopt;
    std::vector<std::string> w = words(lines[i].first);
    if (w.empty()) return std::nullopt;
    if (w[0] == "end" && w.size() == 1) {
      if (r.version == 2) decode_steps(lines, i + 1, r);
      return r;
    }
    if (w[0] == "leftovers" && w.size() == 3) {
      auto dir = unescape(w[1]), prefix = unescape(w[2]);
      if (!dir || !prefix) return std::nullopt;
      r.leftovers_dir = disk::host_path_t(*dir);
      r.leftovers_prefix = *prefix;
    } else if (w[0] == "report" && w.size() == 2) {
      auto report = unescape(w[1]);
      if (!report) return std::nullopt;
      r.report = disk::host_path_t(*report);
    } else if (w[0] == "pass" && (w.size() == 10 || (w.size() == 11 && w[10] == "handover"))) {
      pass_step p;
      auto inbound = unescape(w[6]);
      auto dev = parse_number(w[7]), ino = parse_number(w[8]), node = parse_number(w[9]);
      if (!parse_file(w, 1, p.out) || !inbound || !dev || !ino || !node || *node > 0xFFFF)
        return std::nullopt;
      p.inbound = disk::host_path_t(*inbound);
      p.inbound_id = {*dev, *ino};
      p.thisnode = std::uint16_t(*node);
      p.hand_over = w.size() == 11;
      r.pass = p;
    } else if (r.version == 1 && w[0] == "append" && w.size() == 6) {
      appended_file f;
      if (!parse_file(w, 1, f)) return std::nullopt;
      r.packets = f;
    } else if (r.version == 2 && w[0] == "send") {
      appended_file f;
      if (!parse_packet(w, 1, f)) return std::nullopt;
      r.packets = f;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;  // no "end": cut short while it was written
}

bool removed(const disk::host_path_t& host) {
  return disk::remove_host(host) || disk::status_host(host).state == disk::host_status::missing;
}

enum class tail_check { ours, not_ours, foreign_from_start, error };

// Whether a read failed, and then why.
bool read_failed(const packet_reader& r, std::optional<disk::failure>& why) {
  if (r.failed) why = r.why;
  return r.failed;
}

// Whether a file holds only zero bytes from `from` to its end: what a power
// cut leaves of an append whose size reached the disk before its data did.
bool zeros_from(const disk::host_path_t& host, std::uint64_t from) {
  packet_reader s{disk::open_read_host(host)};
  if (!s.f.is_open() || !s.seek(from)) return false;
  bool zeros = true;
  s.take(~std::uint64_t(0), [&](std::span<const std::uint8_t> piece) {
    for (std::uint8_t b : piece) zeros = zeros && b == 0;
  });
  return zeros && !s.failed;
}

// Whether what follows `start` in P0.NET is what the pass over the claimed
// file wrote there: its packets in order, those for this node perhaps
// marked done, as far as they got, with any of their bytes read as zeros
// where a power cut kept the file's size but not its data (whole packets
// then zeros, or zeros where some blocks are missing). A byte that is
// neither the pass's nor zero is another writer's: its packets are never
// all zeros, so a packet of another's after the pass, or after zeros, is
// always found. Past the end of the claimed file only zeros count.
tail_check tail_is_pass(const pass_step& p, const disk::host_path_t& inbound,
                        std::optional<disk::failure>& why) {
  packet_reader out{disk::open_read_host(p.out.host)};
  packet_reader in{disk::open_read_host(inbound)};
  if (!out.f.is_open() || !in.f.is_open()) {
    why = in.f.is_open() ? out.f.why() : in.f.why();
    return tail_check::error;
  }
  if (!out.seek(p.out.start)) {
    read_failed(out, why);
    return tail_check::error;
  }
  bool lost = false;  // some byte of the pass was read as zero
  std::vector<std::uint8_t> ih, oh;
  for (;;) {
    std::uint64_t packet_at = out.pos;
    auto differs = [&]() {
      return packet_at == p.out.start && !lost ? tail_check::foreign_from_start
                                               : tail_check::not_ours;
    };
    // Whether P0.NET's bytes `o` are the pass's `i` (its marks allowed at
    // `marks`) or zeros; `i` may be the shorter, where the claimed file ends.
    auto same = [&](const std::vector<std::uint8_t>& o, const std::vector<std::uint8_t>& i,
                    bool marks) {
      for (std::size_t k = 0; k < o.size(); ++k) {
        if (k >= i.size() || o[k] == i[k]) {
          if (k >= i.size() && o[k] != 0) return false;
          continue;
        }
        if (o[k] == 0) {
          lost = true;
        } else if (!(marks && (k == maintype_at || k == maintype_at + 1) && o[k] == 0xFF)) {
          return false;
        }
      }
      return true;
    };
    oh.clear();
    ih.clear();
    std::uint64_t o = out.take_into(net_header_size, &oh);
    if (read_failed(out, why)) return tail_check::error;
    if (o == 0) return tail_check::ours;
    std::uint64_t i = in.take_into(o, &ih);
    if (read_failed(in, why)) return tail_check::error;
    bool may_be_done = false;
    if (i == net_header_size)
      may_be_done = is_file_packet_for(
          decode(std::span<const std::uint8_t, net_header_size>(ih.data(), net_header_size)),
          p.thisnode);
    if (!same(oh, ih, may_be_done)) return differs();
    if (i < o) {
      // The claimed file ends here: what follows must be zeros too.
      return zeros_from(p.out.host, out.pos) ? tail_check::ours : differs();
    }
    if (o < net_header_size) return tail_check::ours;
    net_header h = decode(std::span<const std::uint8_t, net_header_size>(ih.data(), net_header_size));
    for (std::uint64_t left = body_size(h); left > 0;) {
      std::uint64_t want = std::min<std::uint64_t>(left, 64 * 1024);
      oh.clear();
      ih.clear();
      std::uint64_t got = out.take_into(want, &oh);
      if (read_failed(out, why)) return tail_check::error;
      std::uint64_t have = in.take_into(got, &ih);
      if (read_failed(in, why)) return tail_check::error;
      if (!same(oh, ih, false)) return differs();
      if (have < got) return zeros_from(p.out.host, out.pos) ? tail_check::ours : differs();
      if (got < want) return tail_check::ours;  // P0.NET ends inside this packet
      left -= got;
    }
  }
}

// The offset of the first packet cut short by the end of the file, at or
// after `from`; the file's length when every packet is whole.
disk::valued<std::uint64_t> first_cut(const disk::host_path_t& host, std::uint64_t from,
                                      std::uint64_t size) {
  packet_reader r{disk::open_read_host(host)};
  if (!r.f.is_open()) return r.f.why() ? *r.f.why() : disk::valued<std::uint64_t>();
  std::uint64_t at = from;
  while (at < size) {
    if (size - at < net_header_size) return at;
    // Only the headers are read: each body is passed over by seeking.
    if (!r.seek(at) || r.fill(net_header_size) < net_header_size) {
      std::optional<disk::failure> why;
      read_failed(r, why);
      return why ? *why : disk::valued<std::uint64_t>();
    }
    std::uint64_t whole = net_header_size + body_size(decode(r.unread().first<net_header_size>()));
    if (size - at < whole) return at;
    at += whole;
  }
  return at;
}

disk::result cut_to(disk::file& f, std::uint64_t size) {
  disk::result r = disk::truncate(f, size);
  return r ? disk::sync(f) : r;
}

// A record of version 1: cuts a packet cut short off the end of a file whole
// packets were appended to; hands back the first packet appended when whole.
disk::result cut_partial_packet(const appended_file& f, repair_outcome& out) {
  disk::host_status st = disk::status_host(f.host);
  if (st.state == disk::host_status::error) return disk::result::failed();
  bool same = st.state == disk::host_status::present && (!f.existed || st.id == f.id);
  if (!same || st.size <= f.start) return {};  // nothing of ours is there
  disk::file file = disk::open_update_host(f.host);
  if (!file.is_open()) return disk::result::failed(file.why());
  auto cut = first_cut(f.host, f.start, st.size);
  if (!cut) return disk::result::failed(cut.why());
  if (*cut < st.size) {
    if (disk::result r = cut_to(file, *cut); !r) return r;
    out.state = repair_outcome::repaired;
    out.message += strf("\r\n\r\nCut off a packet that an interrupted run left cut short in %s",
                        f.host.c_str());
  }
  return {};
}

// Where a packet the run appended stands now: `taken` when the file is not
// there or is another (the network software took it), `nothing` when the
// file never gained it, `other` when it holds what is not ours.
enum class found { taken, nothing, whole_at_end, whole_then_more, cut_short, other, error };

found find_appended(const appended_file& f, std::vector<std::uint8_t>* whole,
                    std::optional<disk::failure>& why) {
  disk::host_status st = disk::status_host(f.host);
  if (st.state == disk::host_status::error) return found::error;
  // Another file under the name (the network software took the one we
  // appended to) holds nothing of ours, even with its inode number.
  if (st.state != disk::host_status::present || !(st.id == f.id)) return found::taken;
  if (st.size <= f.start) return found::nothing;
  std::uint64_t there = std::min<std::uint64_t>(st.size - f.start, f.length);
  if (there > 64 * 1024) return found::other;  // nothing the run appends is that large
  std::vector<std::uint8_t> bytes;
  packet_reader file{disk::open_read_host(f.host)};
  if (!file.f.is_open()) return why = file.f.why(), found::error;
  if (!file.seek(f.start) || file.take_into(there, &bytes) != there) {
    read_failed(file, why);
    return found::error;
  }
  if (there == f.length && crc32_update(0, bytes) == f.crc) {
    if (whole) *whole = bytes;
    return st.size == f.start + f.length ? found::whole_at_end : found::whole_then_more;
  }
  if (st.size > f.start + f.length) return found::other;
  // Cut short, or lost to zeros: what is there is the start of ours.
  for (std::size_t k = 0; k < bytes.size(); ++k)
    if (bytes[k] != 0 && k < f.head.size() && bytes[k] != f.head[k]) return found::other;
  return found::cut_short;
}

// The line BRIMLET.SNT keeps for a send: its packet as the record knows it,
// and when the note was written, by the clock the run reads.
std::string note_line(std::uint64_t length, const std::string& crc, std::span<const std::uint8_t> head,
                      std::int64_t written) {
  return number(length) + " " + crc + " " + hex_of(head) + " " +
         number(std::uint64_t(std::max<std::int64_t>(written, 0))) + "\n";
}

// Adds a line to BRIMLET.SNT for a send a rerun must find, synced.
disk::result note_sent(const board_files& b, const appended_file& f) {
  disk::host_path_t path = host_in(b, board::file::sent_notes);
  bool fresh = disk::status_host(path).state == disk::host_status::missing;
  disk::file out = fresh ? disk::create_new_host(path) : disk::open_update_host(path);
  std::string line = note_line(f.length, strf("%08X", unsigned(f.crc)), f.head, clock_now());
  if (!out.is_open()) return disk::result::failed(out.why());
  if (auto end = disk::seek_end(out); !end) return disk::result::failed(end.why());
  disk::result r = disk::write(out, line);
  if (r) r = disk::sync(out);
  if (r && fresh) r = disk::sync_dir(b.datadir);
  return r;
}

// A packet the run appended: a send's packet found whole stays, at the end
// of the file or followed by more, since its append was the send's commit
// point, and is noted, so that a rerun of the same send appends nothing. One
// in a file that is no longer there as the run left it (the network software
// took P0.NET) is noted only when the send had marked that its message comes
// (`announced`): a run killed before its append and one killed after it
// look the same then, and sending twice is better than not at all. A mail
// stays. Either is cut off when cut short. A send that said it failed and
// could not put P0.NET back itself (`withdrawn`) left that to this run: its
// packet is taken back while the file ends with it (followed by more, it
// stays and is noted), and is never noted on the word of its mark.
disk::result settle_appended(const appended_file& f, bool is_send, bool announced,
                             const board_files& b, repair_outcome& out, bool withdrawn = false) {
  std::optional<disk::failure> why;
  if (withdrawn) announced = false;
  switch (find_appended(f, nullptr, why)) {
    case found::error:
      return disk::result::failed(why);
    case found::nothing:
      return {};  // the append never reached the disk: a rerun makes it
    case found::taken:
    case found::other:
      if (!(is_send && announced)) return {};
      return note_sent(b, f);
    case found::whole_at_end:
      if (is_send && withdrawn) {
        disk::file file = disk::open_update_host(f.host);
        if (!file.is_open()) return disk::result::failed(file.why());
        if (disk::result r = cut_to(file, f.start); !r) return r;
        out.state = repair_outcome::repaired;
        out.message += strf("\r\n\r\nTook back from %s a file packet that an interrupted send "
                            "had not reported sent",
                            f.host.c_str());
        return {};
      }
      [[fallthrough]];
    case found::whole_then_more: {
      // What stays is on the disk before the record goes, and before a note
      // can make a rerun say it was sent: the run died before its own flush.
      disk::file file = disk::open_update_host(f.host);
      if (!file.is_open()) return disk::result::failed(file.why());
      if (disk::result r = disk::sync(file); !r) return r;
      if (!is_send) return {};
      return note_sent(b, f);
    }
    case found::cut_short: {
      disk::file file = disk::open_update_host(f.host);
      if (!file.is_open()) return disk::result::failed(file.why());
      if (disk::result r = cut_to(file, f.start); !r) return r;
      out.state = repair_outcome::repaired;
      out.message += strf("\r\n\r\nCut off a packet that an interrupted run left cut short in %s",
                          f.host.c_str());
      return {};
    }
  }
  return {};
}

}  // namespace

disk::result drop_placed(const run_record& r, const board_files& b) {
  bool ok = true;
  for (const disk::host_path_t& p : r.placed) ok = removed(p) && ok;
  if (!r.aside.empty()) ok = removed(r.aside) && ok;
  disk::host_path_t dupes_temp = host_in(b, board::file::dupes_temp);
  bool dupes_there = disk::status_host(dupes_temp).state != disk::host_status::missing;
  if (dupes_there) ok = removed(dupes_temp) && ok;
  if (!ok) return disk::result::failed();
  // Only a directory something went from is synced: a pass that placed
  // nothing (its receive directory may not even be there) syncs nothing.
  if (!r.placed.empty())
    if (disk::result synced = disk::sync_dir(b.rcvdir); !synced) return synced;
  if (std::any_of(r.placed.begin(), r.placed.end(), [&](const auto& p) { return is_held(p, b); }))
    if (disk::result synced = disk::sync_dir(b.holddir); !synced) return synced;
  if (!r.aside.empty() || dupes_there) return disk::sync_dir(b.datadir);
  return {};
}

disk::result finish_hand_over(const pass_step& p) {
  if (disk::rename_new_host(p.inbound, p.out.host) == disk::rename_result::done) return {};
  // An error may come after the rename took.
  disk::host_status st = disk::status_host(p.out.host);
  if (st.state == disk::host_status::present && st.id == p.inbound_id &&
      disk::status_host(p.inbound).state == disk::host_status::missing)
    return {};
  packet_appender out;
  packet_reader in{disk::open_read_host(p.inbound)};
  if (!in.f.is_open()) return disk::result::failed(in.f.why());
  if (disk::result opened = open_append(p.out.host.str(), out); !opened) return opened;
  disk::result r;
  in.take(~std::uint64_t(0), [&](std::span<const std::uint8_t> piece) {
    if (r) r = append(out, piece);
  });
  if (in.failed) return disk::result::failed(in.why);
  if (!r) return r;
  if (r = commit(out); !r) return r;
  return disk::remove_host(p.inbound);
}

namespace {

// Undoes a pass that did not commit. False on an I/O error; sets
// needs_sysop when P0.NET holds what this run cannot account for.
disk::result undo_pass(const pass_step& p, const board_files& b, const disk::host_path_t& record,
                       repair_outcome& out, bool look_only) {
  if (p.hand_over) return {};  // P0.NET was never written to
  // The file the pass read: claimed, or put back as EXTERNAL.NET.
  disk::host_path_t inbound;
  for (const disk::host_path_t& candidate : {p.inbound, b.external}) {
    disk::host_status in = disk::status_host(candidate);
    if (in.state == disk::host_status::error) return disk::result::failed();
    if (in.state == disk::host_status::present && in.id == p.inbound_id) {
      inbound = candidate;
      break;
    }
  }
  if (inbound.empty()) return {};  // it went after a complete pass
  disk::host_status o = disk::status_host(p.out.host);
  if (o.state == disk::host_status::error) return disk::result::failed();
  // P0.NET taken by the network software: what it held of the pass went out
  // with it, and the pass is made again from the start.
  if (o.state != disk::host_status::present || !(o.id == p.out.id) || o.size <= p.out.start)
    return {};
  std::optional<disk::failure> why;
  switch (tail_is_pass(p, inbound, why)) {
    case tail_check::error:
      return disk::result::failed(why);
    case tail_check::foreign_from_start:
      return {};  // a new P0.NET that took the old one's inode number
    case tail_check::not_ours:
      out.state = repair_outcome::needs_sysop;
      out.message = strf(
          "\r\n\r\nError, an interrupted run was passing on %s, and %s no longer ends with its "
          "packets. Nothing was changed: from byte %llu it holds the start of the run's packets and "
          "then another program's; check them, and keep %s until a run finishes with it "
          "(without it the packets would pass on twice)",
          inbound.c_str(), p.out.host.c_str(), (unsigned long long)p.out.start, record.c_str());
      return {};
    case tail_check::ours:
      break;
  }
  if (look_only) return {};
  disk::file f = disk::open_update_host(p.out.host);
  if (!f.is_open()) return disk::result::failed(f.why());
  if (disk::result r = cut_to(f, p.out.start); !r) return r;
  out.state = repair_outcome::repaired;
  out.message += strf("\r\n\r\nPut %s back as it was before an interrupted run", p.out.host.c_str());
  return {};
}


disk::result finish_pass(const pass_step& p, const board_files& b) {
  if (disk::status_host(p.inbound).state == disk::host_status::present) {
    disk::result r = p.hand_over ? finish_hand_over(p) : disk::remove_host(p.inbound);
    if (!r) return r;
  }
  disk::host_path_t dupes_temp = host_in(b, board::file::dupes_temp);
  if (disk::status_host(dupes_temp).state == disk::host_status::present)
    if (disk::result r = disk::rename_host(dupes_temp, host_in(b, board::file::dupes)); !r) return r;
  return disk::sync_dir(b.datadir);
}

// False when one is still there: the record stays, and the next run tries again.
bool remove_leftovers(const run_record& r) {
  bool ok = r.report.empty() || removed(r.report);
  if (r.leftovers_prefix.empty()) return ok;
  // A directory that cannot be read, wholly or in part, may hold some: the
  // record stays too.
  auto names = disk::entries(r.leftovers_dir);
  if (!names) return false;
  for (const std::string& name : *names) {
    if (board::is_temp_name(r.leftovers_prefix, name))
      ok = removed(disk::join(r.leftovers_dir, name)) && ok;
  }
  return ok;
}

// A path the record holds, written by a run that reached the board by
// another path (a link, a bind mount, /bbs beside /home/bbs): when its
// directory is this run's directory of files of kind `f`, known by what it
// is, it names this board's file, and is spelt as this run spells it.
void onto_board(disk::host_path_t& host, const board_files& b, board::file f) {
  if (host.empty()) return;
  const disk::host_path_t& dir = dir_in(b, f);
  disk::host_path_t recorded = disk::dir_of(host);
  if (recorded == dir || !disk::same_dir(recorded, dir)) return;
  host = disk::join(dir, host.str().substr(recorded.str().size()));
}

// Every path of the record spelt as this run spells this board's files.
void onto_board(run_record& r, const board_files& b) {
  using board::file;
  if (!r.leftovers_dir.empty() && r.leftovers_dir != dir_in(b, file::temp) &&
      disk::same_dir(r.leftovers_dir, dir_in(b, file::temp)))
    r.leftovers_dir = dir_in(b, file::temp);
  onto_board(r.report, b, file::report);
  if (r.pass) {
    onto_board(r.pass->out.host, b, file::outbound);
    onto_board(r.pass->inbound, b, file::claimed);
  }
  if (r.packets) onto_board(r.packets->host, b, file::outbound);
  if (r.mail) onto_board(r.mail->host, b, file::local);
  for (disk::host_path_t& p : r.placed) onto_board(p, b, file::received);
  onto_board(r.aside, b, file::set_aside);
}

// The first path in the record that is not one of this board's own files of
// the kind its step names; empty when there is none.
std::string stray_path(const run_record& r, const board_files& b) {
  using board::file;
  if (!r.leftovers_prefix.empty() &&
      (r.leftovers_dir != dir_in(b, file::temp) || !board::is_temp_prefix(r.leftovers_prefix)))
    return r.leftovers_dir.str() + r.leftovers_prefix;
  if (!r.report.empty() && r.report != b.report) return r.report.str();
  if (r.pass) {
    if (!is_board_file(r.pass->out.host, b, file::outbound)) return r.pass->out.host.str();
    if (!is_board_file(r.pass->inbound, b, r.version == 1 ? file::inbound : file::claimed))
      return r.pass->inbound.str();
  }
  if (r.packets && !is_board_file(r.packets->host, b, file::outbound) &&
      !(r.version == 1 && is_board_file(r.packets->host, b, file::local)))
    return r.packets->host.str();
  if (r.mail && !is_board_file(r.mail->host, b, file::local)) return r.mail->host.str();
  for (const disk::host_path_t& p : r.placed)
    if (!is_board_file(p, b, file::received) && !is_held(p, b)) return p.str();
  if (!r.aside.empty() && !is_board_file(r.aside, b, file::set_aside)) return r.aside.str();
  return "";
}

// A record that names a file not of this board is left for the sysop:
// nothing is changed on its word.
bool names_a_stray(run_record& r, const board_files& b, const disk::host_path_t& where,
                   repair_outcome& out) {
  onto_board(r, b);
  std::string stray = stray_path(r, b);
  if (stray.empty()) return false;
  out.state = repair_outcome::needs_sysop;
  out.message = strf(
      "\r\n\r\nError, the run record %s names %s, which is not one of this board's files. "
      "Nothing was changed: check where that path leads; once it reaches this board's directory "
      "again, the next run finishes the interrupted one (without the record it would stay half "
      "done)",
      where.c_str(), stray.c_str());
  return true;
}

// Adds one line to the record on the disk.
disk::result add_line(const std::string& dos_path, const std::string& line, bool synced = true) {
  disk::file f = disk::open_update_host(disk::host_path(dos_path));
  if (!f.is_open()) return disk::result::failed(f.why());
  if (auto end = disk::seek_end(f); !end) return disk::result::failed(end.why());
  disk::result r = disk::write(f, line);
  return r && synced ? disk::sync(f) : r;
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
  appended_file f;
  f.host = disk::absolute(disk::host_path(dos_path));
  disk::host_status st = disk::status_host(f.host);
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

board_files board_of(const std::string& dos_datadir, const std::string& dos_rcvdir) {
  auto host_of = [&](board::file f) {
    return disk::absolute(disk::host_path(board::path_in(f, dos_datadir, dos_rcvdir)));
  };
  board_files b;
  b.datadir = disk::dir_of(host_of(board::file::outbound));
  b.rcvdir = disk::dir_of(host_of(board::file::report));
  b.report = host_of(board::file::report);
  b.external = host_of(board::file::inbound);
  return b;
}

namespace {

// `r` with the placed files its record on the disk names.
std::optional<run_record> with_placed_of(const std::string& dos_path, const run_record& r) {
  run_record whole = r;
  if (!r.placed_on_disk) return whole;
  std::string text;
  if (disk::read_whole(disk::host_path(dos_path), text) != disk::whole_read::done)
    return std::nullopt;
  std::optional<run_record> there = decode_record(text);
  if (!there) return std::nullopt;
  whole.placed.insert(whole.placed.end(), there->placed.begin(), there->placed.end());
  whole.placed_on_disk = false;
  return whole;
}

}  // namespace

disk::result drop_placed_of(const std::string& dos_path, const run_record& r,
                            const board_files& board) {
  std::optional<run_record> whole = with_placed_of(dos_path, r);
  return whole ? drop_placed(*whole, board) : disk::result::failed();
}

disk::result save_record(const std::string& dos_path, const run_record& r, bool synced) {
  // Saved again, the record keeps the placed files it names.
  if (r.placed_on_disk) {
    std::optional<run_record> whole = with_placed_of(dos_path, r);
    if (!whole) return disk::result::failed();
    return save_record(dos_path, *whole, synced);
  }
  disk::host_path_t host = disk::host_path(dos_path);
  // BRIMLET.JN$, spelt as the host spells the record.
  disk::host_path_t temp(host.str().substr(0, host.str().size() - 1) + "$");
  disk::remove_host(temp);
  disk::file f = disk::create_new_host(temp);
  // Told as the record's own failure: the message names BRIMLET.JNL, and
  // one failure names one file.
  if (!f.is_open()) {
    std::optional<disk::failure> why = f.why();
    if (why) why->path = disk::absolute(host).str();
    return disk::result::failed(why);
  }
  disk::result ok = disk::write(f, encode_record(r));
  if (ok && synced) ok = disk::sync(f);
  f.close();
  if (ok) ok = disk::rename_host(temp, host);
  if (ok && synced) ok = disk::sync_dir(disk::dir_of(host));
  if (!ok) disk::remove_host(temp);
  return ok;
}

disk::result add_placed(const std::string& dos_path, run_record& r,
                        const std::vector<disk::host_path_t>& hosts, bool synced) {
  if (hosts.empty()) return {};
  std::string lines;
  for (const disk::host_path_t& h : hosts) lines += "placed " + escape(h.str()) + "\n";
  if (disk::result added = add_line(dos_path, lines, synced); !added) return added;
  r.placed_on_disk = true;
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
  disk::host_path_t host = disk::host_path(dos_path);
  disk::result r = disk::remove_host(host);
  return r ? disk::sync_dir(disk::dir_of(host)) : r;
}

repair_outcome repair(const std::string& dos_path, const board_files& board, bool look_only) {
  repair_outcome out;
  disk::host_path_t host = disk::absolute(disk::host_path(dos_path));
  if (!look_only) {
    // A record that only showed a send is written unsynced, so a power cut
    // may leave its temporary file (BRIMLET.JN$) behind.
    disk::host_path_t temp(host.str().substr(0, host.str().size() - 1) + "$");
    if (disk::status_host(temp).state == disk::host_status::present) disk::remove_host(temp);
  }
  std::string text;
  disk::whole got = disk::read_whole(host, text);
  switch (got.state) {
    case disk::whole_read::missing:
      return out;
    case disk::whole_read::failed:
    case disk::whole_read::too_large:
      out.state = repair_outcome::failed;
      out.why = got.why;
      out.message = strf("\r\n\r\nError, unable to read %s; nothing was changed", host.c_str());
      return out;
    case disk::whole_read::done:
      break;
  }
  std::optional<run_record> r = decode_record(text);
  if (!r && look_only) return out;  // cut short: a run just removes it
  if (r) {
    if (names_a_stray(*r, board, host, out)) return out;
    if (look_only) {
      if (r->pass && !r->committed) {
        disk::result undone = undo_pass(*r->pass, board, host, out, true);
        if (!undone) {
          out.state = repair_outcome::failed;
          out.why = undone.why();
        }
      }
      if (out.state != repair_outcome::failed) return out;
      out.message = strf("\r\n\r\nError, unable to finish the interrupted run recorded in %s",
                         host.c_str());
      return out;
    }
    disk::result ok;
    if (r->pass && r->committed) {
      ok = finish_pass(*r->pass, board);
    } else if (r->pass) {
      ok = undo_pass(*r->pass, board, host, out, false);
      if (ok && out.state != repair_outcome::needs_sysop) ok = drop_placed(*r, board);
    }
    if (out.state == repair_outcome::needs_sysop) return out;
    // A record that only showed a send the lock file kept: that record,
    // repaired first, was the one to go by.
    if (ok && r->packets && !r->locked)
      ok = r->version == 1 ? cut_partial_packet(*r->packets, out)
                           : settle_appended(*r->packets, true, r->announced, board, out,
                                             r->withdrawn);
    if (ok && r->mail) ok = settle_appended(*r->mail, false, false, board, out);
    if (ok && !remove_leftovers(*r)) ok = disk::result::failed();
    if (!ok) {
      out.state = repair_outcome::failed;
      out.why = ok.why();
    }
  }
  if (out.state != repair_outcome::failed) {
    if (disk::result dropped = drop_record(dos_path); !dropped) {
      out.state = repair_outcome::failed;
      out.why = dropped.why();
    }
  }
  if (out.state == repair_outcome::failed) {
    out.message = strf("\r\n\r\nError, unable to finish the interrupted run recorded in %s",
                       host.c_str());
  }
  return out;
}

std::string sent_notes_path(const std::string& datadir) {
  return board::path_in(board::file::sent_notes, datadir, "");
}

bool noted_as_sent(const std::string& datadir, std::span<const std::uint8_t> packet) {
  disk::host_path_t host = disk::host_path(sent_notes_path(datadir));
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
    disk::remove_host(host);
  } else if (kept != text) {
    disk::file f = disk::create(host);
    if (f.is_open() && disk::write(f, kept)) disk::sync(f);
  }
  return found;
}


namespace {

constexpr std::uint64_t mark_at = 512, record_at = 1024, slot_end = 2048;
constexpr std::size_t sector = 512;

std::string region(disk::file& f, std::uint64_t at, std::uint64_t size) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!disk::seek(f, at)) return "";
  long long got = disk::read(f, bytes);
  if (got <= 0) return "";
  return std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(got));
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
    bool read_back = disk::seek(lock, record_at) && disk::read(lock, back) >= 0;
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
                           const board_files& board) {
  repair_outcome out;
  if (!lock.is_open()) return out;
  disk::host_path_t where = disk::absolute(lock.path());
  auto size = disk::length(lock);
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
  if (disk::read_whole(disk::absolute(disk::host_path(dos_record)), shown_text) ==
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

left_for_next_run look_at_left_runs(const std::string& datadir, const board_files& board) {
  left_for_next_run out;
  auto send_line = [](const char* where, bool announced) {
    return std::string(where) + (announced
        ? "a send that was about to say it was sent: the next run keeps its packet and notes it "
          "in BRIMLET.SNT, so that a rerun of the send appends nothing."
        : "a send that had not said it was sent: the next run takes its packet back from P0.NET "
          "(what is cut short is cut off), so that a rerun of the send appends it once.");
  };
  disk::regular_file lock = disk::open_regular(host_in(board, board::file::lock));
  std::uint64_t nonce = 0;
  if (lock.f.is_open() && lock.size > record_at) {
    if (std::optional<slot_record> s = read_slot(lock.f)) {
      nonce = s->nonce;
      out.lines.push_back(send_line("BRIMLET.LCK holds the record of ",
                                    mark_nonce(lock.f) == s->nonce));
    }
  }
  std::string dos = record_path(datadir);
  disk::host_path_t host = disk::absolute(disk::host_path(dos));
  std::string text;
  disk::whole got = disk::read_whole(host, text);
  if (got == disk::whole_read::missing) return out;
  repair_outcome judged = repair(dos, board, true);
  if (judged.state == repair_outcome::needs_sysop || judged.state == repair_outcome::failed) {
    out.stops = true;
    out.message = judged.message;
    while (!out.message.empty() && (out.message[0] == '\r' || out.message[0] == '\n'))
      out.message.erase(0, 1);
    if (judged.why) out.message += " (" + judged.why->reason + ")";
    out.lines.push_back("BRIMLET.JNL is left by an interrupted run, and every run stops on it "
                        "until the sysop has looked.");
    return out;
  }
  std::optional<run_record> r =
      got == disk::whole_read::done ? decode_record(text) : std::nullopt;
  if (!r) {
    out.lines.push_back("BRIMLET.JNL was cut short while it was written, before its run "
                        "changed anything: the next run removes it.");
  } else if (r->pass && r->committed) {
    out.lines.push_back("BRIMLET.JNL records a pass that is on the disk: the next run finishes "
                        "it (BRIMLET.INB goes, or becomes P0.NET).");
  } else if (r->pass) {
    out.lines.push_back("BRIMLET.JNL records a pass that stopped: the next run puts P0.NET back "
                        "as it was and passes BRIMLET.INB on again.");
  } else if (r->packets && r->locked == nonce && nonce != 0) {
    // Only shows the send the lock file records: that line said it.
  } else if (r->packets && !r->locked) {
    out.lines.push_back(send_line("BRIMLET.JNL records ", r->announced));
  } else {
    out.lines.push_back("BRIMLET.JNL is left by an interrupted run: the next run removes what "
                        "it left.");
  }
  return out;
}
