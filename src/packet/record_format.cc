/*
 * Turns a run record into text and back, one step a line. Names are escaped so that no blank
 * stands inside a field, which lets a line be split into words before its fields are read.
 * Decoding treats the two halves differently: up to "end", a line that cannot be read makes the
 * whole text no record; after "end", the steps read so far are kept and reading stops at the first
 * bad one. The record_text pieces hold the field formats, so that writer and reader agree on their
 * order and count.
 */
#include "packet/record_format.h"

#include <sstream>

#include "base/console.h"
#include "packet/net_header.h"
#include "packet/record_after.h"

namespace record_text {

namespace {

// Gives -1 for anything but 0-9 and A-F. Lower case is refused, as the writers here give upper
// case.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


}  // namespace

// Takes each byte as unsigned, so that those from 0x80 up do not compare as negative and pass
// through unchanged. "A B%" becomes "A%20B%25".
std::string escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c == '%' || c == 0x7F)
      out += strf("%%%02X", c);
    else
      out += char(c);
  }
  // A '%' in a name is written %25, so a lone one cannot come from a name. An empty field would
  // vanish when words() splits the line.
  return out.empty() ? "%" : out;  // a lone '%' stands for the empty name
}

std::optional<std::string> unescape(const std::string& s) {
  if (s == "%") return std::string();
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both hex digits must be there: in "A%4" the '%' is at 1, and 1 + 2 reaches the size 3, so
    // the name is refused.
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
  // An empty field would be lost between two blanks and shift the fields after it, so no bytes are
  // written as "-".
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

std::string packet_fields(const appended_file& f) {
  return file_fields(f) + " " + number(f.length) + " " + strf("%08X", unsigned(f.crc)) + " " +
         hex_of(f.head);
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The flag tells a whole line from one cut short: "end", a line feed and "sen" give {"end", true}
// and {"sen", false}. A text that ends with a line feed gets no empty line after it.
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

std::string file_fields(const appended_file& f) {
  return escape(f.host.str()) + " " + (f.existed ? "1" : "0") + " " + number(f.id.device) + " " +
         number(f.id.inode) + " " + number(f.start);
}

// Reads five fields from `w` at `at`: host, existed, device, inode, start.
bool parse_file(const std::vector<std::string>& w, size_t at, appended_file& f) {
  if (w.size() < at + 5) return false;
  auto host = unescape(w[at]);
  auto dev = parse_number(w[at + 2]), ino = parse_number(w[at + 3]), start = parse_number(w[at + 4]);
  // All five fields are checked before `f` is touched, so a refused line leaves it as it was.
  if (!host || !dev || !ino || !start || (w[at + 1] != "0" && w[at + 1] != "1")) return false;
  f.host = disk::host_path_t(*host);
  f.existed = w[at + 1] == "1";
  f.id = {*dev, *ino};
  f.start = *start;
  return true;
}

// The five file fields, then length, CRC-32 and head.
bool parse_packet(const std::vector<std::string>& w, size_t at, appended_file& f) {
  // With `at` 1, as for a send, the line must have exactly 9 words. A refusal after this line
  // leaves the file fields set in `f`, so a caller must not use it then.
  if (w.size() != at + 8 || !parse_file(w, at, f)) return false;
  auto length = parse_number(w[at + 5]);
  auto head = bytes_of_hex(w[at + 7]);
  // A length of 0 means "not known" in appended_file, so a packet line may not carry it. Eight hex
  // digits fill 32 bits exactly, so the loop below shifts nothing out.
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

}  // namespace record_text

namespace {

using namespace record_text;

constexpr const char* magic_v1 = "BRIMLET RECORD 1";
constexpr const char* magic = "BRIMLET RECORD 2";

// Writes the steps in a fixed order, whatever order the run took them in; decode_steps takes them
// in any order. "commit" comes after the files and packets it covers, so a text cut short cannot
// show the commit without them.
std::string step_lines(const run_record& r) {
  std::string out;
  if (r.locked) out += "locked " + number(r.locked) + "\n";
  for (const disk::host_path_t& p : r.placed) out += "placed " + escape(p.str()) + "\n";
  for (const disk::host_path_t& d : r.more_leftovers) out += "leftovers " + escape(d.str()) + "\n";
  if (!r.aside.empty()) out += "aside " + escape(r.aside.str()) + "\n";
  if (r.mail) out += "mail " + packet_fields(*r.mail) + "\n";
  out += after_step_lines(r);
  if (r.committed) out += "commit\n";
  if (r.announced) out += "sent\n";
  if (r.withdrawn) out += "back\n";
  return out;
}

// The steps after "end", as far as they were written whole.
void decode_steps(const std::vector<std::pair<std::string, bool>>& lines, size_t from,
                  run_record& r) {
  // A last line without its line feed was cut short, and its path could still read as a shorter
  // one, so it is not looked at. Each return below leaves the steps already read in `r`.
  for (size_t i = from; i < lines.size() && lines[i].second; ++i) {
    std::vector<std::string> w = words(lines[i].first);
    if (w.size() == 2 && w[0] == "placed") {
      auto p = unescape(w[1]);
      if (!p) return;
      r.placed.push_back(disk::host_path_t(*p));
    } else if (w.size() == 2 && w[0] == "leftovers") {
      auto d = unescape(w[1]);
      if (!d) return;
      r.more_leftovers.push_back(disk::host_path_t(*d));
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
    } else if (!decode_after_step(w, r)) {
      return;  // cut short, or what a power cut left
    }
  }
}

}  // namespace

// Writes the current format whatever r.version says. Of the placed files it knows only those in
// r.placed: where placed_on_disk is set, save_record fetches the others from the disk before it
// calls this.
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
      // Version 1 had no steps, so what follows its "end" is ignored.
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
      // Words 1 to 5 are P0.NET's fields, 6 the claimed file, 7 and 8 its identity, 9 the node. A
      // node above 0xFFFF is refused, since the cast below would turn 65537 into 1.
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
      // The length stays 0 here, as version 1 wrote none; repair goes by the version to pick
      // cut_partial_packet for it.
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
