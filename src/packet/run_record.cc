#include "packet/run_record.h"

#include <algorithm>
#include <array>
#include <sstream>

#include "base/console.h"
#include "packet/packets.h"

namespace {

constexpr const char* magic = "BRIMLET RECORD 1";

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

std::optional<std::string> unescape(const std::string& s) {
  if (s == "%") return std::string();
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    unsigned v = 0;
    for (int k = 1; k <= 2; ++k) {
      char c = s[i + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= unsigned(c - '0');
      else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
      else return std::nullopt;
    }
    out += char(v);
    i += 2;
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
  return escape(f.host) + " " + (f.existed ? "1" : "0") + " " + number(f.id.device) + " " +
         number(f.id.inode) + " " + number(f.start);
}

std::string encode_record(const run_record& r) {
  std::string out = std::string(magic) + "\n";
  out += "leftovers " + escape(r.leftovers_dir) + " " + escape(r.leftovers_prefix) + "\n";
  out += "report " + escape(r.report) + "\n";
  if (r.pass) {
    const pass_step& p = *r.pass;
    out += "pass " + file_fields(p.out) + " " + escape(p.inbound) + " " +
           number(p.inbound_id.device) + " " + number(p.inbound_id.inode) + " " +
           number(p.thisnode) + (p.hand_over ? " handover" : "") + "\n";
  }
  if (r.packets) out += "append " + file_fields(*r.packets) + "\n";
  return out + "end\n";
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
  f.host = *host;
  f.existed = w[at + 1] == "1";
  f.id = {*dev, *ino};
  f.start = *start;
  return true;
}

std::optional<run_record> decode_record(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != magic) return std::nullopt;
  run_record r;
  while (std::getline(in, line)) {
    std::vector<std::string> w = words(line);
    if (w.empty()) return std::nullopt;
    if (w[0] == "end" && w.size() == 1) return r;
    if (w[0] == "leftovers" && w.size() == 3) {
      auto dir = unescape(w[1]), prefix = unescape(w[2]);
      if (!dir || !prefix) return std::nullopt;
      r.leftovers_dir = *dir;
      r.leftovers_prefix = *prefix;
    } else if (w[0] == "report" && w.size() == 2) {
      auto report = unescape(w[1]);
      if (!report) return std::nullopt;
      r.report = *report;
    } else if (w[0] == "pass" && (w.size() == 10 || (w.size() == 11 && w[10] == "handover"))) {
      pass_step p;
      auto inbound = unescape(w[6]);
      auto dev = parse_number(w[7]), ino = parse_number(w[8]), node = parse_number(w[9]);
      if (!parse_file(w, 1, p.out) || !inbound || !dev || !ino || !node || *node > 0xFFFF)
        return std::nullopt;
      p.inbound = *inbound;
      p.inbound_id = {*dev, *ino};
      p.thisnode = std::uint16_t(*node);
      p.hand_over = w.size() == 11;
      r.pass = p;
    } else if (w[0] == "append" && w.size() == 6) {
      appended_file f;
      if (!parse_file(w, 1, f)) return std::nullopt;
      r.packets = f;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;  // no "end": cut short while it was written
}

enum class tail_check { ours, not_ours, error };

// Whether what follows `start` in P0.NET is the beginning of the pass over
// EXTERNAL.NET: its packets in order, those for this node perhaps marked
// done, the last one perhaps cut short.
tail_check tail_is_pass(const pass_step& p) {
  byte_stream out{disk::open_read_host(p.out.host)};
  byte_stream in{disk::open_read_host(p.inbound)};
  if (!out.f.is_open() || !in.f.is_open() || !disk::seek(out.f, p.out.start))
    return tail_check::error;
  std::vector<std::uint8_t> ih, oh;
  for (;;) {
    oh.clear();
    ih.clear();
    std::uint64_t o = out.take_into(net_header_size, &oh);
    if (out.failed) return tail_check::error;
    if (o == 0) return tail_check::ours;
    std::uint64_t i = in.take_into(net_header_size, &ih);
    if (in.failed) return tail_check::error;
    if (i < o) return tail_check::not_ours;
    ih.resize(net_header_size);  // a short tail reads as zeros past its end
    net_header h = decode(std::span<const std::uint8_t, net_header_size>(ih.data(), net_header_size));
    bool may_be_done = is_file_packet_for(h, p.thisnode);
    for (std::size_t k = 0; k < o; ++k) {
      bool marked = (k == maintype_at || k == maintype_at + 1) && may_be_done && oh[k] == 0xFF;
      if (oh[k] != ih[k] && !marked) return tail_check::not_ours;
    }
    if (o < net_header_size) return tail_check::ours;
    for (std::uint64_t left = body_size(h); left > 0;) {
      std::uint64_t want = std::min<std::uint64_t>(left, 64 * 1024);
      oh.clear();
      ih.clear();
      std::uint64_t got = out.take_into(want, &oh);
      if (out.failed) return tail_check::error;
      std::uint64_t have = in.take_into(got, &ih);
      if (in.failed) return tail_check::error;
      if (have < got || oh != ih) return tail_check::not_ours;
      if (got < want) return tail_check::ours;  // P0.NET ends inside this packet
      left -= got;
    }
  }
}

// The offset of the first packet cut short by the end of the file, at or
// after `from`; the file's length when every packet is whole.
std::optional<std::uint64_t> first_cut(disk::file& f, std::uint64_t from, std::uint64_t size) {
  std::uint64_t at = from;
  while (at < size) {
    if (size - at < net_header_size) return at;
    std::array<std::uint8_t, net_header_size> raw{};
    if (!disk::seek(f, at) || disk::read(f, raw) != (long long)(raw.size())) return std::nullopt;
    std::uint64_t whole = net_header_size + body_size(decode(raw));
    if (size - at < whole) return at;
    at += whole;
  }
  return at;
}

bool same_file(const appended_file& f, const disk::host_status& st) {
  return st.state == disk::host_status::present && (!f.existed || st.id == f.id);
}

// Cuts a packet cut short off the end of a file whole packets were appended
// to; hands back the first packet appended when it is whole.
bool cut_partial_packet(const appended_file& f, repair_outcome& out) {
  disk::host_status st = disk::status_host(f.host);
  if (st.state == disk::host_status::error) return false;
  if (!same_file(f, st) || st.size <= f.start) return true;  // nothing of ours is there
  disk::file file = disk::open_update_host(f.host);
  if (!file.is_open()) return false;
  auto cut = first_cut(file, f.start, st.size);
  if (!cut) return false;
  if (*cut < st.size) {
    if (!disk::truncate(file, *cut) || !disk::sync(file)) return false;
    out.state = repair_outcome::repaired;
    out.message += strf("\r\n\r\nCut off a packet that an interrupted run left cut short in %s",
                        f.host.c_str());
  }
  if (*cut > f.start) {
    std::array<std::uint8_t, net_header_size> raw{};
    if (!disk::seek(file, f.start) || disk::read(file, raw) != (long long)(raw.size())) return false;
    std::uint64_t whole = net_header_size + body_size(decode(raw));
    if (whole <= 64 * 1024) {
      out.kept_packet.resize(size_t(whole));
      if (!disk::seek(file, f.start) ||
          disk::read(file, out.kept_packet) != (long long)(out.kept_packet.size()))
        return false;
    }
  }
  return true;
}

// Undoes a pass that did not complete. False on an I/O error; sets
// needs_sysop when P0.NET holds what this run cannot account for.
bool undo_pass(const pass_step& p, const std::string& record, repair_outcome& out,
               bool look_only) {
  // P0.NET was never written to; EXTERNAL.NET, some of its packets perhaps
  // marked done already, is taken whole by the next run.
  if (p.hand_over) return true;
  disk::host_status in = disk::status_host(p.inbound);
  if (in.state == disk::host_status::error) return false;
  if (in.state == disk::host_status::missing || !(in.id == p.inbound_id))
    return true;  // EXTERNAL.NET went after a complete pass: nothing to undo
  disk::host_status o = disk::status_host(p.out.host);
  if (o.state == disk::host_status::error) return false;
  bool ours = same_file(p.out, o) && (o.state == disk::host_status::present) &&
              o.size >= p.out.start;
  if (ours && o.size > p.out.start) {
    switch (tail_is_pass(p)) {
      case tail_check::error: return false;
      case tail_check::not_ours: ours = false; break;
      case tail_check::ours: break;
    }
  }
  if (!ours) {
    out.state = repair_outcome::needs_sysop;
    out.message = strf(
        "\r\n\r\nError, an interrupted run was passing on %s, and %s no longer ends with its "
        "packets. Nothing was changed: check both, then delete %s",
        p.inbound.c_str(), p.out.host.c_str(), record.c_str());
    return true;
  }
  if (look_only) return true;
  if (o.size > p.out.start) {
    disk::file f = disk::open_update_host(p.out.host);
    if (!f.is_open() || !disk::truncate(f, p.out.start) || !disk::sync(f)) return false;
    out.state = repair_outcome::repaired;
    out.message += strf("\r\n\r\nPut %s back as it was before an interrupted run",
                        p.out.host.c_str());
  }
  return true;
}

void remove_leftovers(const run_record& r) {
  if (!r.report.empty()) disk::remove_host(r.report);
  if (r.leftovers_prefix.empty()) return;
  for (const std::string& name : disk::entries(r.leftovers_dir)) {
    if (name.size() > r.leftovers_prefix.size() + 4 &&
        name.compare(0, r.leftovers_prefix.size(), r.leftovers_prefix) == 0 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0)
      disk::remove_host(r.leftovers_dir + name);
  }
}

}  // namespace

appended_file appended_of(const packet_appender& a) {
  return appended_file{disk::absolute(a.host), !a.created, a.id, a.start};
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

std::string record_path(const std::string& datadir) { return datadir + "BRIMLET.JNL"; }

bool save_record(const std::string& dos_path, const run_record& r) {
  std::string host = disk::host_path(dos_path);
  disk::file f = disk::create(dos_path);
  if (!f.is_open()) return false;
  bool ok = disk::write(f, encode_record(r)) && disk::sync(f);
  f.close();
  return ok && disk::sync_dir(disk::dir_of(host));
}

bool drop_record(const std::string& dos_path) {
  std::string host = disk::host_path(dos_path);
  return disk::remove_host(host) && disk::sync_dir(disk::dir_of(host));
}

repair_outcome repair(const std::string& dos_path, bool look_only) {
  repair_outcome out;
  std::string host = disk::absolute(disk::host_path(dos_path));
  disk::file f = disk::open_read_host(host);
  if (!f.is_open()) {
    if (disk::status_host(host).state == disk::host_status::missing) return out;
    out.state = repair_outcome::failed;
  } else {
    std::string text;
    std::vector<std::uint8_t> buf(64 * 1024);
    for (long long n; (n = disk::read(f, buf)) > 0;) text.append(buf.begin(), buf.begin() + n);
    f.close();
    std::optional<run_record> r = decode_record(text);
    if (look_only) {
      if (r && r->pass && !undo_pass(*r->pass, host, out, true)) out.state = repair_outcome::failed;
      if (out.state != repair_outcome::failed) return out;
    } else if (r) {
      bool ok = (!r->pass || undo_pass(*r->pass, host, out, false)) &&
                (out.state == repair_outcome::needs_sysop || !r->packets ||
                 cut_partial_packet(*r->packets, out));
      if (!ok) out.state = repair_outcome::failed;
      if (out.state == repair_outcome::needs_sysop) {
        out.kept_packet.clear();
        return out;
      }
      if (ok) remove_leftovers(*r);
    }
    if (out.state != repair_outcome::failed && !drop_record(dos_path))
      out.state = repair_outcome::failed;
  }
  if (out.state == repair_outcome::failed) {
    out.message = strf("\r\n\r\nError, unable to finish the interrupted run recorded in %s",
                       host.c_str());
    out.kept_packet.clear();
  }
  return out;
}
