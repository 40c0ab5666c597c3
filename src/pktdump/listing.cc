#include "pktdump/listing.h"

#include <ctime>
#include <vector>

#include "front/console.h"
#include "packet/coding.h"
#include "packet/packet_file.h"
#include "packet/packets.h"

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
  std::time_t when = std::time_t(sendtime);
  std::tm t{};
  localtime_r(&when, &t);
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
                     std::uint64_t offset) {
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
    if (text.size() >= name_field_size)
      line += "  name " + quoted(carried_name(text)) +
              strf(" size %llu", (unsigned long long)(text.size() - name_field_size));
    else
      line += "  no name field";
  } else if (h.maintype == MAIN_TYPE_MAIL) {
    line += "  title " + quoted(mail_title_of(text));
  }
  return line + "\n";
}

std::string describe_json(const std::string& file, const net_header& h,
                          std::span<const std::uint8_t> body, std::uint64_t offset) {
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
  if (carries_file(h) && text.size() >= name_field_size) {
    obj += ",\"name\":" + json_string(carried_name(text)) +
           strf(",\"size\":%llu", (unsigned long long)(text.size() - name_field_size));
  } else if (h.maintype == MAIN_TYPE_MAIL) {
    obj += ",\"title\":" + json_string(mail_title_of(text));
  }
  return obj + "}\n";
}

bool dump_file(const std::string& path, bool json, std::string& out, std::string& err) {
  packet_reader in;
  if (!open_packets(path, in)) {
    err += "pktdump: " + path + ": cannot open the file\n";
    return false;
  }
  if (!json) out += path + "\n";
  std::uint64_t count = 0, listed = 0;
  bool clean = true;
  for (;;) {
    std::uint64_t offset = in.pos;
    net_header h;
    header_read got = read_header(in, h);
    if (got == header_read::end) break;
    if (got == header_read::error) {
      err += strf("pktdump: %s: read error at offset %llu\n", path.c_str(),
                  (unsigned long long)offset);
      clean = false;
      break;
    }
    if (got == header_read::short_tail) {
      err += strf("pktdump: %s: %llu trailing bytes at offset %llu, shorter than a header\n",
                  path.c_str(), (unsigned long long)(in.pos - offset),
                  (unsigned long long)offset);
      clean = false;
      break;
    }
    std::vector<std::uint8_t> body;
    body_read b = read_body(in, h, body);
    if (b != body_read::ok) {
      if (b == body_read::cut_short)
        err += strf("pktdump: %s: packet at offset %llu is cut short: it announces %llu bytes "
                    "after its header\n",
                    path.c_str(), (unsigned long long)offset,
                    (unsigned long long)body_size(h));
      else
        err += strf("pktdump: %s: read error at offset %llu\n", path.c_str(),
                    (unsigned long long)offset);
      clean = false;
      break;
    }
    out += json ? describe_json(path, h, body, offset) : describe(h, body, offset);
    ++count;
    listed = in.pos;
  }
  if (!json)
    out += strf("%s: %llu packet%s, %llu bytes\n", path.c_str(), (unsigned long long)count,
                count == 1 ? "" : "s", (unsigned long long)listed);
  return clean;
}
