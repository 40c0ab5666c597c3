// netcarry: a stand-in for the bulletin board's network software, for tests
// and the demo only. It carries packets between nodes whose data directories
// are on this machine:
//
//   netcarry NODE=DIR [NODE=DIR ...]
//
// For each node in turn, every packet in DIR/P0.NET addressed to another
// listed node is appended to that node's EXTERNAL.NET; the other packets stay
// in P0.NET, in order.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/console.h"
#include "packet/net_header.h"
#include "packet/packet_file.h"
#include "platform/disk.h"
#include "platform/process.h"

namespace {

struct node {
  std::uint16_t number;
  std::string dir;  // ends with '/'
};

int fail(const std::string& message) {
  std::fprintf(stderr, "netcarry: %s\n", message.c_str());
  return 1;
}

const node* find_node(const std::vector<node>& nodes, std::uint16_t number) {
  for (const node& n : nodes)
    if (n.number == number) return &n;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  host::binary_console();
  std::vector<node> nodes;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size())
      return fail("usage: netcarry NODE=DIR [NODE=DIR ...]");
    std::string dir = arg.substr(eq + 1);
    if (dir.back() != '/') dir += '/';
    nodes.push_back({std::uint16_t(std::strtoul(arg.substr(0, eq).c_str(), nullptr, 10)), dir});
  }
  if (nodes.empty()) return fail("usage: netcarry NODE=DIR [NODE=DIR ...]");

  for (const node& from : nodes) {
    std::string outbound = from.dir + "P0.NET";
    packet_reader in;
    if (!open_packets(outbound, in)) continue;  // nothing to carry from this node
    std::vector<std::uint8_t> kept;
    for (;;) {
      net_header h;
      header_read got = read_header(in, h);
      if (got == header_read::end) break;
      if (got != header_read::packet) return fail(outbound + ": damaged packet file");
      std::vector<std::uint8_t> body;
      if (read_body(in, h, body) != body_read::ok) return fail(outbound + ": damaged packet file");
      auto head = encode(h);
      std::vector<std::uint8_t> packet(head.begin(), head.end());
      packet.insert(packet.end(), body.begin(), body.end());

      const node* to = find_node(nodes, h.tonode);
      if (to && to != &from) {
        if (append_whole(to->dir + "EXTERNAL.NET", packet) != append_result::done)
          return fail("cannot write " + to->dir + "EXTERNAL.NET");
        std::printf("netcarry: carried a packet of %zu bytes from @%u to @%u\n", packet.size(),
                    unsigned(from.number), unsigned(to->number));
      } else {
        kept.insert(kept.end(), packet.begin(), packet.end());
      }
    }
    in.f.close();
    // What stays in P0.NET is put in place whole.
    disk::host_path_t host = disk::host_path(outbound);
    disk::host_path_t temp = disk::host_path_t(host + ".carry");
    disk::remove(temp);
    disk::file out = disk::open(temp, disk::open_for::create_new);
    if (!out.is_open() || !disk::write(out, kept)) return fail("cannot rewrite " + outbound);
    out.close();
    if (!disk::rename(temp, host)) return fail("cannot rewrite " + outbound);
  }
  return 0;
}
