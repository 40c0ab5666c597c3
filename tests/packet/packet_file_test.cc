/*
 * Exercises appending to and reading packet files on real files in a temporary directory. An
 * appender notes where the file ended when it was opened, adds bytes, and can be rolled back to
 * that point unless someone else has written since; removing a file it created is a separate,
 * later step. A reader takes a header and then its body in turn, and has to tell a clean end, a
 * tail shorter than a header, a packet cut short and a failed read apart.
 */
#include "packet/packet_file.h"

#include <fstream>

#include <gtest/gtest.h>

#include "files.h"

namespace {

// The span looks into the string's own storage and copies nothing, so the string must outlive it.
// A temporary made from a literal lasts until the end of the full expression, long enough for the
// append calls below.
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
  // Closed before the second open, so that all 5 bytes are in the file and the next appender
  // starts at 5.
  a.f.close();

  packet_appender b;
  ASSERT_TRUE(open_append(t / "p0.net", b));  // the same file, found ignoring case
  EXPECT_FALSE(b.created);
  EXPECT_EQ(b.start, 5u);
  ASSERT_TRUE(append(b, as_bytes("second")));
  // Cuts the file from 11 bytes back to the 5 it had when b opened it.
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
  // In both rounds start is 3. With between set, the file ends in this run's own "more", so a look
  // at its last bytes alone would not show the other writer; its size does, 17 bytes where 3 + 4 +
  // 4 = 11 were expected.
  for (bool between : {false, true}) {
    write_file(t / "P0.NET", "old");
    packet_appender a;
    ASSERT_TRUE(open_append(t / "P0.NET", a));
    ASSERT_TRUE(append(a, as_bytes("ours")));
    {
      // The inner scope closes the stream, so "theirs" is in the file before the next append or
      // the roll-back.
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
  // This packet takes 24 + 4 + 3 = 31 bytes: header, two node numbers, text. The "cut short" case
  // keeps 30 of them, one byte too few, and so counts no whole packet.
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
    // A clean end leaves the loop with neither flag set; a short tail shows in the header's
    // result, a cut packet only in the body's.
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
  // The largest body a header can announce: 131070 bytes of node list plus 4294967295 of text. The
  // sum passes 32 bits and would wrap to 131069 there. With 4 bytes behind the header the reader
  // must report the cut and leave the body empty.
  h.listlen = 0xFFFF;
  h.length = 0xFFFFFFFF;
  auto head = encode(h);
  std::string bytes(head.begin(), head.end());
  bytes += "tiny";
  write_file(t / "f", bytes);
  packet_reader r;
  ASSERT_TRUE(open_packets(t / "f", r));
  net_header got;
  ASSERT_EQ(read_header(r, got), header_read::packet);
  std::vector<std::uint8_t> body;
  EXPECT_EQ(read_body(r, got, body), body_read::cut_short);
  EXPECT_TRUE(body.empty());
}

TEST(PacketReader, AFailedReadIsAFailureNeverTheEnd) {
  temp_dir t;
  net_header h;
  h.length = 100000;  // more than one read's worth
  auto head = encode(h);
  std::string bytes(head.begin(), head.end());
  bytes += std::string(h.length, 'x');
  write_file(t / "f", bytes);
  struct {
    const char* name;
    int failing_read;  // which read fails
    header_read header;
    body_read body;
  } cases[] = {
      {"the header's read", 1, header_read::error, body_read::ok},
      {"a read inside the body", 2, header_read::packet, body_read::error},
  };
  // Each case opens its own reader, since a failed one stays failed. In the first case the body
  // value is never compared, because no header comes out.
  for (const auto& c : cases) {
    packet_reader r;
    ASSERT_TRUE(open_packets(t / "f", r));
    disk::fail_call(disk::fault_site::read, c.failing_read);
    net_header got;
    header_read hr = read_header(r, got);
    EXPECT_EQ(hr, c.header) << c.name;
    if (hr == header_read::packet) {
      std::vector<std::uint8_t> body;
      EXPECT_EQ(read_body(r, got, body), c.body) << c.name;
    }
    EXPECT_TRUE(r.failed) << c.name;
    EXPECT_TRUE(r.why.has_value()) << c.name;
    // Once failed it stays failed: nothing more is handed out as if the file ended.
    EXPECT_EQ(read_header(r, got), header_read::error) << c.name;
    // Disarms the fault, so that the next case meets only its own.
    disk::clear_faults();
  }
}

TEST(PacketReader, PiecesAcrossTheBufferEndComeOutInOrder) {
  temp_dir t;
  std::string bytes;
  for (int i = 0; i < 50; ++i) bytes += char('a' + i % 26);
  write_file(t / "f", bytes);
  packet_reader r{disk::open(disk::host_path_t(t / "f"), disk::open_for::board)};
  ASSERT_TRUE(r.f.is_open());
  r.size_buffer(8);  // smaller than what is asked at times, so it moves its rest
  std::string out;
  // Each round asks for need bytes but takes at most 3, so unread bytes are left in the buffer for
  // the next fill to keep. Ten rounds take no more than 30 of the 50 bytes.
  for (std::size_t need : {5u, 3u, 8u, 1u, 7u, 8u, 6u, 8u, 8u, 8u}) {
    std::size_t have = r.fill(need);
    ASSERT_FALSE(r.failed);
    std::size_t k = std::min<std::size_t>(have, 3);
    auto piece = r.unread().first(k);
    out.append(piece.begin(), piece.end());
    r.skip(k);
    EXPECT_EQ(r.pos, out.size());
  }
  // Asks for 2^63 - 1 bytes with nowhere to put them: the rest is passed over, and pos must stop
  // at the file's end, 50, not at the number asked for.
  r.take_into(~std::uint64_t(0) >> 1, nullptr);
  EXPECT_EQ(out, bytes.substr(0, out.size()));
  EXPECT_EQ(r.pos, bytes.size());
}

