#include "base/console.h"

#include <gtest/gtest.h>

TEST(Shown, ControlBytesAndBytesThatAreNotUtf8BecomeEscapes) {
  struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"NEWS.TXT", "NEWS.TXT"},
      {"data\\P0.NET", "data\\P0.NET"},                      // a backslash stays
      {"M\xC3\xBCLLER.TXT", "M\xC3\xBCLLER.TXT"},            // UTF-8 stays
      {"\xE2\x82\xAC \xF0\x9F\x93\x81", "\xE2\x82\xAC \xF0\x9F\x93\x81"},
      {"\x1B]0;title\a", "\\x1B]0;title\\x07"},              // C0 controls
      {"a\rb\nc\x7F", "a\\x0Db\\x0Ac\\x7F"},
      {"\xC2\x9B" "2J", "\\xC2\\x9B2J"},                     // C1 controls, as UTF-8
      {"\x9B" "2J", "\\x9B2J"},                              // and as a byte alone
      {"\xFF\xC3", "\\xFF\\xC3"},                            // not UTF-8, or cut short
      {"\xC0\xAF", "\\xC0\\xAF"},                            // an overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                   // a surrogate
      {std::string("a\0b", 3), "a\\x00b"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.text), c.shown) << c.shown;
  // A packet's name is code page 437: shown in the host's characters.
  EXPECT_EQ(shown_dos("M\x81LLER\x9B"), "M\xC3\xBCLLER\xC2\xA2");
  EXPECT_EQ(shown_dos("\x1B" "A"), "\\x1BA");
}
