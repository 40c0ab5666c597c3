#include "pktdump/listing.h"

#include <algorithm>
#include <ctime>
#include <new>
#include <vector>

#include "base/console.h"
#include "packet/coding.h"
#include "packet/packet_file.h"
#include "packet/packets.h"
#include "platform/disk.h"
#include "platform/process.h"

namespace {

// Names and titles come from other systems: control bytes, colour codes and
// bytes past ASCII are shown as escapes made with `byte_format`, never raw.
std::string escaped(const std::string& text, const char* byte_format) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      out += strf(byte_format, c);
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string quoted(const std::string& text) { return escaped(text, "\\x%02X"); }

// JSON strings carry each byte as the code point of the same number.
std::string json_string(const std::string& text) { return escaped(text, "\\u%04x"); }

std::string local_time(std::uint32_t sendtime) {
  std::tm t = host::local_time(std::time_t(sendtime));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
  return buf;
}

const char* main_name(std::uint16_t type) {
  switch (type) {
    case MAIN_TYPE_FILE: return "file";
    case MAIN_TYPE_DONE: return "done";
    case MAIN_TYPE_MAIL: return "mail";
    default: return nullptr;
  }
}

std::vector<std::uint16_t> node_list(const net_header& h, std::span<const std::uint8_t> body) {
  std::vector<std::uint16_t> nodes;
  for (std::size_t i = 0; i < h.listlen; ++i)
    nodes.push_back(get_u16(body.subspan(2 * i)));
  return nodes;
}

std::span<const std::uint8_t> text_of(const net_header& h, std::span<const std::uint8_t> body) {
  return body.subspan(std::size_t(h.listlen) * 2);
}

bool carries_file(const net_header& h) { return h.minortype == MINOR_TYPE_FILE; }

}  // namespace

std::string describe(const net_header& h, std::span<const std::uint8_t> body,
                     std::uint64_t offset, std::uint64_t text_size) {
  std::string line = strf("%8llu  to %u/%u  from %u/%u  main %u", (unsigned long long)offset,
                          h.tonode, h.touser, h.fromnode, h.fromuser, h.maintype);
  if (const char* name = main_name(h.maintype)) line += strf(" %s", name);
  line += strf("  minor 0x%04X", h.minortype);
  if (carries_file(h)) line += " file";
  if (h.listlen > 0) {
    line += "  nodes";
    const char* sep = " ";
    for (std::uint16_t n : node_list(h, body)) {
      line += strf("%s%u", sep, n);
      sep = ",";
    }
  }
  line += "  sent " + local_time(h.sendtime) + strf("  length %u", h.length);
  auto text = text_of(h, body);
  if (carries_file(h)) {
    if (text_size >= name_field_size)
      line += "  name " + quoted(carried_name(text)) +
              strf(" size %llu", (unsigned long long)(text_size - name_field_size));
    else
      line += "  no name field";
  } else if (h.maintype == MAIN_TYPE_MAIL) {
    line += "  title " + quoted(mail_title_of(text));
  }
  return line + "\n";
}

std::string describe_json(const std::string& file, const net_header& h,
                          std::span<const std::uint8_t> body, std::uint64_t offset,
                          std::uint64_t text_size) {
  std::string obj = "{\"file\":" + json_string(file) + strf(
      ",\"offset\":%llu,\"tonode\":%u,\"touser\":%u,\"fromnode\":%u,\"fromuser\":%u,"
      "\"maintype\":%u,\"minortype\":%u,\"listlen\":%u,\"nodes\":[",
      (unsigned long long)offset, h.tonode, h.touser, h.fromnode, h.fromuser, h.maintype,
      h.minortype, h.listlen);
  const char* sep = "";
  for (std::uint16_t n : node_list(h, body)) {
    obj += strf("%s%u", sep, n);
    sep = ",";
  }
  obj += strf("],\"sendtime\":%u,\"sent\":\"%s\",\"length\":%u,\"method\":%u", h.sendtime,
              local_time(h.sendtime).c_str(), h.length, h.method);
  auto text = text_of(h, body);
  if (carries_file(h) && text_size >= name_field_size) {
    obj += ",\"name\":" + json_string(carried_name(text)) +
           strf(",\"size\":%llu", (unsigned long long)(text_size - name_field_size));
  } else if (h.maintype == MAIN_TYPE_MAIL) {
    obj += ",\"title\":" + json_string(mail_title_of(text));
  }
  return obj + "}\n";
}

namespace {

// A packet's text for people: printable bytes as they are (a backslash too,
// so the DOS paths of a report read as written), CR LF and LF as line ends,
// every other byte as \xNN; each line indented.
struct text_printer {
  const dump_sink& sink;
  std::string line;
  bool cr = false;

  void feed(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t c : bytes) {
      if (cr && c != '\n') line += "\\x0D";
      cr = false;
      if (c == '\r') {
        cr = true;
      } else if (c == '\n') {
        end_line();
      } else if (c >= 0x20 && c < 0x7F) {
        line += char(c);
      } else {
        line += strf("\\x%02X", c);
      }
      if (line.size() >= 4096) flush_part();
    }
  }
  void end_line() {
    sink.out("    | " + line + "\n");
    line.clear();
  }
  void flush_part() {  // a very long line goes out in pieces
    sink.out("    | " + line + "\n");
    line.clear();
  }
  void finish() {
    if (cr) line += "\\x0D";
    if (!line.empty()) end_line();
  }
};

enum class packet_read { ok, end, failed };

// A packet as the listing reads it: its header, then its node list and as
// much of its text as its line shows, the rest of the text still to read.
struct listed_packet {
  std::uint64_t offset = 0;
  net_header h;
  std::vector<std::uint8_t> body;
  std::uint64_t text_left = 0;
};

// The header, and whether the file holds the whole packet it announces.
packet_read read_header(const std::string& path, const dump_sink& sink, packet_reader& in,
                        std::uint64_t size, listed_packet& p) {
  p.offset = in.pos;
  std::vector<std::uint8_t> raw;
  std::size_t got = in.take_into(net_header_size, &raw);
  if (in.failed) {
    sink.err(strf("pktdump: %s: read error at offset %llu: %s\n", path.c_str(),
                  (unsigned long long)p.offset,
                  in.why ? in.why->reason.c_str() : ""));
    return packet_read::failed;
  }
  if (got == 0) return packet_read::end;
  if (got < net_header_size) {
    sink.err(strf("pktdump: %s: %llu trailing bytes at offset %llu, shorter than a header\n",
                  path.c_str(), (unsigned long long)got, (unsigned long long)p.offset));
    return packet_read::failed;
  }
  p.h = decode(std::span<const std::uint8_t, net_header_size>(raw.data(), net_header_size));
  std::uint64_t rest = body_size(p.h);
  if (size < in.pos || size - in.pos < rest) {
    sink.err(strf("pktdump: %s: packet at offset %llu is cut short: it announces %llu bytes "
                  "after its header\n",
                  path.c_str(), (unsigned long long)p.offset, (unsigned long long)rest));
    return packet_read::failed;
  }
  p.text_left = p.h.length;
  return packet_read::ok;
}

// The node list, then as much of the text as the line shows: the name
// field of a file packet, the title of a mail. False when a read fails.
bool read_head(packet_reader& in, listed_packet& p) {
  const net_header& h = p.h;
  in.take_into(std::uint64_t(h.listlen) * 2, &p.body);
  auto take_text = [&](std::uint64_t n) {
    n = std::min(n, p.text_left);
    std::size_t k = in.take_into(n, &p.body);
    p.text_left -= k;
    return k == n;
  };
  bool ok = true;
  if (carries_file(h)) {
    ok = take_text(name_field_size);
  } else if (h.maintype == MAIN_TYPE_MAIL) {
    while (ok && p.text_left > 0 &&
           (p.body.size() == std::size_t(h.listlen) * 2 || p.body.back() != 0))
      ok = take_text(1);
  }
  return ok && !in.failed;
}

// What --text shows of what was read: a mail's body, a file's data, else all.
std::span<const std::uint8_t> shown_text(const listed_packet& p) {
  auto start = std::span<const std::uint8_t>(p.body).subspan(std::size_t(p.h.listlen) * 2);
  if (carries_file(p.h)) return start.subspan(std::min(start.size(), name_field_size));
  if (p.h.maintype == MAIN_TYPE_MAIL) return start.subspan(start.size());
  return start;
}

// Reads the rest of the text, handing each piece to `use` under --text.
// False when a read fails.
template <class Use>
bool read_rest(packet_reader& in, const dump_options& o, listed_packet& p, Use&& use) {
  std::vector<std::uint8_t> piece;
  while (p.text_left > 0) {
    piece.clear();
    std::size_t k = in.take_into(std::min<std::uint64_t>(p.text_left, 64 * 1024), o.text ? &piece : nullptr);
    if (k == 0 || in.failed) return false;
    p.text_left -= k;
    if (o.text) use(piece);
  }
  return true;
}

// One object a line: with --text the text goes in it, so it is read first.
bool list_json(const std::string& path, const dump_options& o, const dump_sink& sink,
               packet_reader& in, listed_packet& p) {
  std::string text;
  if (o.text) {
    auto start = shown_text(p);
    text.assign(start.begin(), start.end());
  }
  if (!read_rest(in, o, p, [&](const std::vector<std::uint8_t>& t) { text.append(t.begin(), t.end()); }))
    return false;
  std::string obj = describe_json(path, p.h, p.body, p.offset, p.h.length);
  if (o.text) obj.insert(obj.size() - 2, ",\"text\":" + json_string(text));
  sink.out(obj);
  return true;
}

// The packet's line, then its text under --text as it is read.
bool list_line(const dump_options& o, const dump_sink& sink, packet_reader& in, listed_packet& p) {
  sink.out(describe(p.h, p.body, p.offset, p.h.length));
  text_printer printer{sink, {}, false};
  if (o.text) printer.feed(shown_text(p));
  if (!read_rest(in, o, p, [&](const std::vector<std::uint8_t>& t) { printer.feed(t); }))
    return false;
  if (o.text) printer.finish();
  return true;
}

// One packet: its line, and its text with --text. Memory is bounded by the
// node list, the start of the text and one line.
packet_read dump_packet(const std::string& path, const dump_options& o, const dump_sink& sink,
                        packet_reader& in, std::uint64_t size, std::uint64_t& count) {
  listed_packet p;
  if (packet_read r = read_header(path, sink, in, size, p); r != packet_read::ok) return r;
  bool ok = read_head(in, p) && (o.json ? list_json(path, o, sink, in, p) : list_line(o, sink, in, p));
  if (!ok) {
    sink.err(strf("pktdump: %s: read error at offset %llu\n", path.c_str(),
                  (unsigned long long)p.offset));
    return packet_read::failed;
  }
  ++count;
  return packet_read::ok;
}

}  // namespace

bool dump_file(const std::string& path, const dump_options& o, const dump_sink& sink) {
  disk::file rf = disk::open(disk::host_path(path), disk::open_for::regular);
  if (!rf.is_open()) {
    sink.err("pktdump: " + path + ": cannot open the file: " +
             (rf.why() ? rf.why()->reason : "") + "\n");
    return false;
  }
  const std::uint64_t size = rf.size();
  packet_reader in{std::move(rf)};
  if (size == 0) {
    // An empty regular file, or one whose size the host does not tell
    // (/proc): the latter is no packet file.
    if (in.take_into(1, nullptr) > 0) {
      sink.err("pktdump: " + path + ": cannot open the file: its size is not known, not a packet file\n");
      return false;
    }
  }
  if (!o.json) sink.out(path + "\n");
  std::uint64_t count = 0, listed = 0;
  bool clean = true;
  for (;;) {
    std::uint64_t offset = in.pos;
    packet_read r;
    try {
      r = dump_packet(path, o, sink, in, size, count);
    } catch (const std::bad_alloc&) {
      sink.err(strf("pktdump: %s: not enough memory for the packet at offset %llu\n",
                    path.c_str(), (unsigned long long)offset));
      r = packet_read::failed;
    }
    if (r == packet_read::end) break;
    if (r == packet_read::failed) {
      clean = false;
      break;
    }
    listed = in.pos;
  }
  if (!o.json)
    sink.out(strf("%s: %llu packet%s, %llu bytes\n", path.c_str(), (unsigned long long)count,
                  count == 1 ? "" : "s", (unsigned long long)listed));
  return clean;
}
