// Send runs of the built program: the packet appended to P0.NET, byte for
// byte, and every refusal.
#include <ctime>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Each test gets its own temporary board, node 7, whose config names data/ and rcv/. Only data/ is
// made here, and P0.NET is absent until a test or a send makes it.
struct SendRun : testing::Test {
  temp_dir t;
  void SetUp() override {
    make_dir(t / "data");
    write_file(t / "BRIMLET.CFG", "Node @7\r\nData @data\\\r\nRcv @rcv\\\r\n");
  }
  // A missing P0.NET reads as "<missing>", so a byte comparison fails with that word in its output
  // instead of dereferencing an empty optional.
  std::string p0() { return read_file(t / "data/P0.NET").value_or("<missing>"); }
  // The whole expected output of a good send. `path` is as typed on the command line, and `size`
  // counts the file's own bytes, without the 13-byte name field.
  std::string sent(const std::string& path, std::uint16_t node, std::size_t size) {
    return banner + "\r\n\r\nFile " + path + " sent to node @" + std::to_string(node) +
           ", size=" + std::to_string(size) + " bytes" + closing;
  }
};

// Header bytes of a file packet from node 7, before the send time.
std::string head_before_time(std::uint16_t to) {
  // The node goes low byte first, so 2 gives 2, 0. The braces build the string from single chars,
  // which keeps the zero bytes that a plain literal would end at.
  return std::string{char(to & 0xFF), char(to >> 8), 0, 0, 7, 0, 1, 0, 6, 0, '\x88', '\x88', 0, 0};
}

}  // namespace

TEST_F(SendRun, PacketBytesForASmallFile) {
  write_file(t / "HELLO.TXT", "Hello, node 2!\r\n");
  // The send time can't be known beforehand, so it is bracketed by two clock readings, and the
  // byte comparisons skip its four bytes, 14 to 17.
  std::uint32_t before = std::uint32_t(std::time(nullptr));
  run_result r = run_brimlet(t.path, {"HELLO.TXT", "/N2"});
  std::uint32_t after = std::uint32_t(std::time(nullptr));
  EXPECT_EQ(r.out, sent("HELLO.TXT", 2, 16));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  std::string bytes = p0();
  // 24 header bytes, 13 for the name field and 16 of content: 53 in all.
  ASSERT_EQ(bytes.size(), 24u + 13 + 16);
  EXPECT_EQ(bytes.substr(0, 14), head_before_time(2));
  // The length covers the name field and the content, 13 + 16 = 29, low byte first in four bytes;
  // the last two bytes are the method.
  const std::string length_and_method{29, 0, 0, 0, 0, 0};
  auto packets = parse_packets(bytes);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_GE(packets[0].h.sendtime, before);
  EXPECT_LE(packets[0].h.sendtime, after);
  EXPECT_EQ(bytes.substr(18),
            length_and_method + std::string("HELLO.TXT\0\0\0\0", 13) + "Hello, node 2!\r\n");
}

TEST_F(SendRun, SizesAtTheEdges) {
  // 30720 is 30 * 1024, the largest size accepted; one byte more is refused. An empty file is
  // still sent, as a packet holding just its name field.
  struct {
    std::size_t size;
    bool sent;
  } cases[] = {{0, true}, {1, true}, {30720, true}, {30721, false}, {100000, false}};
  for (const auto& c : cases) {
    // Sends append, so a packet left from the previous case would break both the count of one and
    // the check that a refusal creates no file.
    std::remove((t / "data/P0.NET").c_str());
    std::string data(c.size, '\0');
    // Multiplying by 7 and keeping the low byte runs through all 256 values, so zeros, CR and LF
    // in the content must come through unchanged.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    write_file(t / "f.bin", data);
    run_result r = run_brimlet(t.path, {"f.bin", "/N3", "--log", "BRIMLET.LOG"});
    if (c.sent) {
      EXPECT_EQ(r.out, sent("f.bin", 3, c.size));
      EXPECT_EQ(r.status, 0);
      auto packets = parse_packets(p0());
      ASSERT_EQ(packets.size(), 1u);
      EXPECT_EQ(packets[0].h.length, c.size + 13);
      EXPECT_EQ(packets[0].text, name_field("f.bin") + data);
    } else {
      EXPECT_EQ(r.out,
                banner + "\r\n\r\nSorry, files larger than 30k cannot be transmitted with Brimlet");
      // The size and the limit, with the file, for the sysop and the log.
      std::string why = "f.bin: " + std::to_string(c.size) +
                        " bytes, more than the 30720 bytes a file sent may have";
      EXPECT_EQ(r.err, "brimlet: " + why + "\n");
      // The log is not removed between cases, but `why` carries the size, so the line for 30721
      // can't satisfy the search for 100000.
      std::string log = read_file(t / "BRIMLET.LOG").value_or("");
      EXPECT_NE(log.find(" send error Sorry, files larger than 30k cannot be transmitted with "
                         "Brimlet (" + why + ")" + log_line_end),
                std::string::npos)
          << log;
      EXPECT_EQ(r.status, 1);
      EXPECT_FALSE(exists(t / "data/P0.NET"));
    }
  }
}

TEST_F(SendRun, OnlyTheBaseNameTravels) {
  make_dir(t / "sub");
  make_dir(t / "sub/deep");
  write_file(t / "sub/deep/notes.txt", "n");
  // DOS separators, a drive letter and another case all reach the file.
  std::string drive = t.path.size() > 1 && t.path[1] == ':' ? "" : "C:";  // Windows has its own
  std::string typed = drive + t.path + "\\SUB\\deep\\notes.txt";
  run_result r = run_brimlet(t.path, {typed, "/N2"});
  // The message repeats the path exactly as typed, though the directory on disk is "sub" and the
  // packet carries the base name alone.
  EXPECT_EQ(r.out, sent(typed, 2, 1));
  auto packets = parse_packets(p0());
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].text, name_field("notes.txt") + "n");
}

TEST_F(SendRun, NameFieldLimit) {
  write_file(t / "TWELVECH.ARS", "x");
  run_result ok = run_brimlet(t.path, {"TWELVECH.ARS", "/N2"});
  EXPECT_EQ(ok.status, 0);
  auto packets = parse_packets(p0());
  ASSERT_EQ(packets.size(), 1u);
  // Twelve characters and one zero fill the 13-byte field, and the content follows at once. The
  // explicit 14 keeps the literal from ending at that zero.
  EXPECT_EQ(packets[0].text, std::string("TWELVECH.ARS\0x", 14));

  write_file(t / "THIRTEEN.CHAR", "x");
  run_result refused = run_brimlet(t.path, {"THIRTEEN.CHAR", "/N2"});
  EXPECT_EQ(refused.out,
            banner + "\r\n\r\nError, file name THIRTEEN.CHAR is longer than 12 characters");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(parse_packets(p0()).size(), 1u) << "nothing written for the refused file";
}

TEST_F(SendRun, RunsAppendInOrderAndKeepWhatWasThere) {
  net_header h;
  h.tonode = 9;
  std::string earlier = packet_bytes({make_packet(h, "earlier packet")});
  write_file(t / "data/P0.NET", earlier);
  write_file(t / "a.txt", "A");
  write_file(t / "b.txt", "BB");
  EXPECT_EQ(run_brimlet(t.path, {"a.txt", "/N2"}).status, 0);
  EXPECT_EQ(run_brimlet(t.path, {"b.txt", "/N3"}).status, 0);
  std::string bytes = p0();
  // The old packet is compared as raw bytes, so a send that rewrote it in an equivalent form would
  // fail too.
  EXPECT_EQ(bytes.substr(0, earlier.size()), earlier);
  auto packets = parse_packets(bytes);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[1].text, name_field("a.txt") + "A");
  EXPECT_EQ(packets[1].h.tonode, 2);
  EXPECT_EQ(packets[2].text, name_field("b.txt") + "BB");
  EXPECT_EQ(packets[2].h.tonode, 3);
}

TEST_F(SendRun, OutboundFileInTheWay) {
  make_dir(t / "data/P0.NET");
  write_file(t / "a.txt", "A");
  run_result r = run_brimlet(t.path, {"a.txt", "/N2"});
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, data\\P0.NET is a directory, not a file");
  EXPECT_EQ(r.status, 1);

  // No data directory at all: nothing to create P0.NET in.
  r = run_brimlet(t.path, {"a.txt", "/N2", "/Dnowhere\\"});
  // data/P0.NET is still a directory here, so an error naming nowhere\P0.NET also shows that /D
  // took the place of the config's data directory.
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, could not create nowhere\\P0.NET");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(t / "nowhere"));
}

TEST_F(SendRun, FailedWriteLeavesP0AsItWas) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: limits on the run (RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_AS)";
#else
  // The packet comes to 24 + 13 + 2000 = 2037 bytes, so it can't fit under the 1000-byte file
  // limit even when P0.NET starts out empty.
  write_file(t / "big.bin", std::string(2000, 'x'));
  const std::string message = banner + "\r\n\r\nError occured while writing to data\\P0.NET";

  // P0.NET already holds a packet; the limit lets part of the new one in.
  net_header h;
  std::string earlier = packet_bytes({make_packet(h, std::string(100, 'e'))});
  write_file(t / "data/P0.NET", earlier);
  run_result r = run_brimlet(t.path, {"big.bin", "/N2"}, file_size_limit(1000));
  EXPECT_EQ(r.out, message);
  EXPECT_EQ(r.status, 1);
  // Part of the new packet may have reached the file before the write failed, so equality here
  // means that the run cut it off again.
  EXPECT_EQ(p0(), earlier);

  // No P0.NET before the run: none after it.
  std::remove((t / "data/P0.NET").c_str());
  r = run_brimlet(t.path, {"big.bin", "/N2"}, file_size_limit(1000));
  EXPECT_EQ(r.out, message);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(t / "data/P0.NET"));
#endif
}

TEST_F(SendRun, NamesTravelInCodePage437) {
  // Twelve characters, fourteen bytes in UTF-8: the limit counts characters.
  write_file(t / "M\xC3\xBCLLER\xC3\xA4.TXT", "x");
  run_result r = run_brimlet(t.path, {"M\xC3\xBCLLER\xC3\xA4.TXT", "/N2"});
  EXPECT_EQ(r.status, 0) << r.out;
  auto packets = parse_packets(p0());
  ASSERT_EQ(packets.size(), 1u);
  // The name is 11 characters but 13 bytes in UTF-8, so a limit of 12 counted in bytes would
  // refuse it. In code page 437 each umlaut is one byte, 0x81 and 0x84.
  EXPECT_EQ(packets[0].text, name_field("M\x81LLER\x84.TXT") + "x");

  write_file(t / "\xE5\x90\x8D.TXT", "x");  // a character code page 437 lacks
  // The first send's packet goes, so that finding no P0.NET at the end shows the refused name
  // wrote nothing.
  std::remove((t / "data/P0.NET").c_str());
  r = run_brimlet(t.path, {"\xE5\x90\x8D.TXT", "/N2"});
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, file name \xE5\x90\x8D.TXT has a character that DOS "
                            "code page 437 lacks");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(t / "data/P0.NET"));
}
