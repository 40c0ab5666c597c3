// What a packet file holds for each destination node, at a glance: pktdump
// --summary and brimlet --status print the same table. Reads only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct destination_totals {
  std::uint16_t node = 0;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;     // whole packets: header, node list and text
  std::uint32_t oldest = 0;    // the earliest send time among them
};

struct packet_totals {
  bool there = false;  // false: no such file (`problem` says so)
  std::vector<destination_totals> to;  // by node number
  std::uint64_t packets = 0, bytes = 0;  // the whole packets read
  // What stopped the reading before the end ("cannot open the file: ...",
  // "packet at offset N is cut short ..."); empty when it read to a clean end.
  std::string problem;
};

// Reads the packet file at `path` (a DOS path or a host path) front to back,
// in memory that does not grow with it.
packet_totals total_packets(const std::string& path);

// The table, one line per destination node, without line ends: a heading,
// then node, packets, bytes and the oldest send time in local time. Empty
// when there are no packets.
std::vector<std::string> totals_table(const packet_totals& t);
// "N packets, M bytes", as the listing's closing line counts them.
std::string totals_line(const packet_totals& t);
