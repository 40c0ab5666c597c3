// Names between code page 437 on the wire and UTF-8 on disk, both ways.
#include "base/cp437.h"

#include <gtest/gtest.h>

TEST(Cp437, BothWays) {
  struct {
    std::string dos, utf8;
  } cases[] = {
      {"README.TXT", "README.TXT"},
      {"M\x81LLER.TXT", "M\xC3\xBCLLER.TXT"},           // ü
      {"\x8E\x99\x9A.DOC", "\xC3\x84\xC3\x96\xC3\x9C.DOC"},  // ÄÖÜ
      {"\xE1", "\xC3\x9F"},                           // ß
      {"\x9E", "\xE2\x82\xA7"},                       // ₧, three bytes in UTF-8
      {"\xFF", "\xC2\xA0"},                           // the no-break space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp437_to_utf8(c.dos), c.utf8) << c.dos;
    EXPECT_EQ(utf8_to_cp437(c.utf8), c.dos) << c.utf8;
  }
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string one(1, char(b));
    EXPECT_EQ(utf8_to_cp437(cp437_to_utf8(one)), one) << b;
  }
  for (const char* lacking : {"\xE5\x90\x8D.TXT", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3",
                              "\x81LONE"})
    EXPECT_EQ(utf8_to_cp437(lacking), std::nullopt) << lacking;
}
