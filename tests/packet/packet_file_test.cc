#include "packet/packet_file.h"

#include <fstream>

#include <gtest/gtest.h>

#include "files.h"

namespace {

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(PacketAppender, CreatesAppendsAndPutsBack) {
  temp_dir t;
  packet_appender a;
  ASSERT_TRUE(open_append(t / "P0.NET", a));
  EXPECT_TRUE(a.created);
  ASSERT_TRUE(append(a, as_bytes("first")));
  a.f.close();

  packet_appender b;
  ASSERT_TRUE(open_append(t / "p0.net", b));  // the same file, found ignoring case
  EXPECT_FALSE(b.created);
  EXPECT_EQ(b.start, 5u);
  ASSERT_TRUE(append(b, as_bytes("second")));
  EXPECT_EQ(roll_back(b), put_back::done);
  EXPECT_EQ(read_file(t / "P0.NET"), "first");

  std::remove((t / "P0.NET").c_str());
  packet_appender c;
  ASSERT_TRUE(open_append(t / "P0.NET", c));
  ASSERT_TRUE(append(c, as_bytes("x")));
  EXPECT_EQ(roll_back(c), put_back::done);
  EXPECT_EQ(read_file(t / "P0.NET"), "") << "cut back, kept until nothing records it";
  drop_if_made_empty(c);
  EXPECT_FALSE(exists(t / "P0.NET")) << "a file the run made is removed again";
}

TEST(PacketAppender, NeverCutsAnotherWritersPackets) {
  // The network software takes no lock: what it appends after this run's
  // bytes, or between them, stays, and the put-back says it left the file.
  temp_dir t;
  write_file(t / "P0.NET", "old");
  for (bool between : {false, true}) {
    write_file(t / "P0.NET", "old");
    packet_appender a;
    ASSERT_TRUE(open_append(t / "P0.NET", a));
    ASSERT_TRUE(append(a, as_bytes("ours")));
    {
      std::ofstream other(t / "P0.NET", std::ios::binary | std::ios::app);
      other << "theirs";
      ASSERT_TRUE(other.good());
    }
    if (between) {
      ASSERT_TRUE(append(a, as_bytes("more")));
    }
    EXPECT_EQ(roll_back(a), put_back::left_alone);
    EXPECT_EQ(read_file(t / "P0.NET"), between ? "oldourstheirsmore" : "oldourstheirs");
  }
}

TEST(PacketReader, SplitsPacketsAndSaysHowAFileEnds) {
  temp_dir t;
  net_header h;
  packet one = make_packet(h, "abc", {7, 8});
  packet two = make_packet(h, "");
  struct {
    const char* name;
    std::string bytes;
    int whole;
    bool cut_short;
    bool short_tail;
  } cases[] = {
      {"empty", "", 0, false, false},
      {"two packets", packet_bytes({one, two}), 2, false, false},
      {"short tail", packet_bytes({one}) + "12345", 1, false, true},
      {"cut short", packet_bytes({one}).substr(0, 24 + 4 + 2), 0, true, false},
  };
  for (const auto& c : cases) {
    write_file(t / "f", c.bytes);
    packet_reader r;
    ASSERT_TRUE(open_packets(t / "f", r));
    int whole = 0;
    bool cut = false, tail = false;
    for (;;) {
      net_header got;
      header_read hr = read_header(r, got);
      if (hr == header_read::short_tail) tail = true;
      if (hr != header_read::packet) break;
      std::vector<std::uint8_t> body;
      body_read br = read_body(r, got, body);
      if (br == body_read::cut_short) cut = true;
      if (br != body_read::ok) break;
      EXPECT_EQ(body.size(), body_size(got));
      ++whole;
    }
    EXPECT_EQ(whole, c.whole) << c.name;
    EXPECT_EQ(cut, c.cut_short) << c.name;
    EXPECT_EQ(tail, c.short_tail) << c.name;
  }
}

TEST(PacketReader, HugeAnnouncedSizeCostsNothing) {
  temp_dir t;
  net_header h;
  h.listlen = 0xFFFF;
  h.length = 0xFFFFFFFF;
  auto head = encode(h);
  write_file(t / "f", std::string(head.begin(), head.end()) + "tiny");
  packet_reader r;
  ASSERT_TRUE(open_packets(t / "f", r));
  net_header got;
  ASSERT_EQ(read_header(r, got), header_read::packet);
  std::vector<std::uint8_t> body;
  EXPECT_EQ(read_body(r, got, body), body_read::cut_short);
  EXPECT_TRUE(body.empty());
}
