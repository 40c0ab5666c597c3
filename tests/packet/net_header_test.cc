/*
 * Pins the 24-byte packet header to exact bytes in both directions, then checks the helpers that
 * build headers for file and mail packets, tell whose file packet it is, and read the name or
 * title a packet's text starts with.
 */
#include "packet/net_header.h"

#include <gtest/gtest.h>

#include "packet/packets.h"

// Values count up from 1 at offset 0, so a swapped byte, a gap or a misplaced field shows as a
// wrong number: sendtime 0x1211100F has to give 15, 16, 17, 18 at offsets 14 to 17.
TEST(NetHeader, FieldsAreLittleEndianWithNoGaps) {
  net_header h;
  h.tonode = 0x0201;
  h.touser = 0x0403;
  h.fromnode = 0x0605;
  h.fromuser = 0x0807;
  h.maintype = 0x0A09;
  h.minortype = 0x0C0B;
  h.listlen = 0x0E0D;
  h.sendtime = 0x1211100F;
  h.length = 0x16151413;
  h.method = 0x1817;
  auto bytes = encode(h);
  for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i + 1) << "offset " << i;
  EXPECT_EQ(decode(bytes), h);
}

TEST(Packets, FileAndMailHeaders) {
  // With no data the length is still 13, the name field alone; 1000 is 0x3E8, so its bytes are
  // 0xE8, 3.
  net_header f = file_packet_header(2, 1, 1000, 0);
  EXPECT_EQ(encode(f), (std::array<std::uint8_t, 24>{2, 0, 0, 0, 1, 0, 1, 0, 6, 0, 0x88, 0x88,
                                                      0, 0, 0xE8, 3, 0, 0, 13, 0, 0, 0, 0, 0}));
  net_header m = mail_packet_header(1000, 25);
  EXPECT_EQ(encode(m), (std::array<std::uint8_t, 24>{0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 2, 0, 0, 0,
                                                      0, 0, 0xE8, 3, 0, 0, 25, 0, 0, 0, 0, 0}));
}

TEST(Packets, WhoseFilePacketIsIt) {
  net_header h = file_packet_header(5, 1, 0, 0);
  EXPECT_TRUE(is_file_packet_for(h, 5));
  EXPECT_FALSE(is_file_packet_for(h, 6));
  h.maintype = MAIN_TYPE_DONE;  // not looked at
  EXPECT_TRUE(is_file_packet_for(h, 5));
  h.minortype = 0;
  EXPECT_FALSE(is_file_packet_for(h, 5));
}

TEST(Packets, CarriedNameStopsAtZeroOrTheField) {
  auto bytes = [](const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  // The count of 17 keeps the zeros in the string: 5 of name, 8 of padding, 4 of data.
  EXPECT_EQ(carried_name(bytes(std::string("A.TXT\0\0\0\0\0\0\0\0data", 17))), "A.TXT");
  EXPECT_EQ(carried_name(bytes("THIRTEENCHARSdata")), "THIRTEENCHARS");
  EXPECT_EQ(mail_title_of(bytes(std::string("Title\0body", 10))), "Title");
}
