// The receive pass reads EXTERNAL.NET through a 1 MiB buffer: packets that
// end at its end, straddle it, or are larger than it, pass on byte for byte
// and their files arrive whole, both when EXTERNAL.NET becomes P0.NET and
// when the packets are copied onto a queued P0.NET.
#include "receive/receive_fixture.h"

namespace {

constexpr std::size_t buffer = 1 << 20;

// A packet for another node that makes the bytes before the next packet
// exactly `total` long.
packet filler(std::size_t total) {
  net_header h;
  h.tonode = 3;
  h.fromnode = 1;
  h.maintype = 1;
  return make_packet(h, std::string(total - net_header_size, 'f'));
}

}  // namespace

TEST_F(ReceiveRun, PacketsAroundTheBufferEdge) {
  struct {
    const char* name;
    std::size_t before;  // bytes ahead of the file packet
    std::size_t data;    // the file's size
  } cases[] = {
      {"the file packet starts where the buffer ends", buffer, 5000},
      {"the file packet straddles the buffer's end", buffer - 2000, 5000},
      {"the header straddles it", buffer - 10, 100},
      {"the name field straddles it", buffer - 30, 100},
      {"the file packet is larger than the buffer", 1000, 2 * buffer + 12345},
      {"it is larger and starts at the edge", buffer, buffer + 1},
  };
  const std::string queued = packet_bytes({filler(100)});
  for (const auto& c : cases) for (bool onto_queued : {false, true}) {
    std::string name = std::string(c.name) + (onto_queued ? ", onto a queued P0.NET" : "");
    std::string data(c.data, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 23);
    packet ahead = filler(c.before);
    packet ours = file_packet(2, 1, new_years_eve, "EDGE.BIN", data);
    packet after = file_packet(2, 4, new_years_eve, "AFTER.TXT", "after");
    inbound({ahead, ours, after});
    std::remove((t / "data/P0.NET").c_str());
    if (onto_queued) write_file(t / "data/P0.NET", queued);
    run_result r = receive();
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_TRUE(file("data/P0.NET") ==
                (onto_queued ? queued : "") + packet_bytes({ahead, done(ours), done(after)}))
        << name;
    EXPECT_TRUE(file("rcv/EDGE.BIN") == data) << name;
    EXPECT_EQ(file("rcv/AFTER.TXT"), "after") << name;
    EXPECT_FALSE(exists(t / "data/EXTERNAL.NET")) << name;
  }
}
