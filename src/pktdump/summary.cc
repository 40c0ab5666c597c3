/*
 * Walks a packet file header by header, skipping each body, and adds up packets, bytes and the
 * earliest send time per destination node. Reading stops at a clean end or at the first problem,
 * and the totals gathered until then are kept beside the problem's text. The two formatting
 * functions work from those totals alone and never touch the file.
 */
#include "pktdump/summary.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "base/console.h"
#include "packet/packet_file.h"
#include "platform/disk.h"
#include "platform/process.h"

packet_totals total_packets(const std::string& path) {
  packet_totals t;
  disk::host_path_t host = disk::host_path(path);
  disk::file rf = disk::open(host, disk::open_for::regular);
  const std::uint64_t size = rf.size();
  // Something that exists but does not open as a regular file still counts as there; status is
  // asked only when the open failed.
  t.there = rf.is_open() || disk::status(host).state != disk::host_status::missing;
  if (!rf.is_open()) {
    t.problem = "cannot open the file: " + (rf.why() ? rf.why()->reason : "");
    return t;
  }
  packet_reader in{std::move(rf)};
  std::map<std::uint16_t, destination_totals> by_node;
  for (;;) {
    std::uint64_t offset = in.pos;
    std::vector<std::uint8_t> raw;
    std::size_t got = in.take_into(net_header_size, &raw);
    if (in.failed) {
      t.problem = strf("read error at offset %llu: %s", (unsigned long long)offset,
                       in.why ? in.why->reason.c_str() : "unknown error");
      break;
    }
    // No bytes at a packet boundary is the clean end; one to header size minus one is a torn
    // header.
    if (got == 0) break;
    if (got < net_header_size) {
      t.problem = strf("%llu trailing bytes at offset %llu, shorter than a header",
                       (unsigned long long)got, (unsigned long long)offset);
      break;
    }
    net_header h = decode(std::span<const std::uint8_t, net_header_size>(raw.data(), net_header_size));
    std::uint64_t rest = body_size(h);
    // The first test keeps the unsigned subtraction from wrapping when reading has passed the size
    // seen at open. With size 1000 and pos 900, a rest of 150 exceeds the 100 left and is reported
    // as cut short.
    if (size < in.pos || size - in.pos < rest) {
      t.problem = strf("packet at offset %llu is cut short: it announces %llu bytes after its "
                       "header", (unsigned long long)offset, (unsigned long long)rest);
      break;
    }
    if (in.take_into(rest, nullptr) != rest || in.failed) {
      t.problem = strf("read error at offset %llu", (unsigned long long)offset);
      break;
    }
    destination_totals& d = by_node[h.tonode];
    // Must run before the count goes up: a new entry's oldest is 0, which no send time could
    // undercut.
    if (d.packets == 0 || h.sendtime < d.oldest) d.oldest = h.sendtime;
    d.node = h.tonode;
    ++d.packets;
    d.bytes += net_header_size + rest;
    ++t.packets;
    t.bytes += net_header_size + rest;
  }
  // The map iterates in ascending node order, which gives the table its order.
  for (const auto& [node, d] : by_node) t.to.push_back(d);
  return t;
}

std::vector<std::string> totals_table(const packet_totals& t) {
  std::vector<std::string> lines;
  if (t.to.empty()) return lines;
  lines.push_back("  to node   packets        bytes  oldest sent");
  for (const destination_totals& d : t.to) {
    std::tm when = host::local_time(std::time_t(d.oldest));
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &when);
    lines.push_back(strf("  %7u  %8llu  %11llu  %s", d.node, (unsigned long long)d.packets,
                         (unsigned long long)d.bytes, buf));
  }
  return lines;
}

std::string totals_line(const packet_totals& t) {
  return strf("%llu packet%s, %llu bytes", (unsigned long long)t.packets,
              t.packets == 1 ? "" : "s", (unsigned long long)t.bytes);
}
