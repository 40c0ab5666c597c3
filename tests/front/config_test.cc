/*
 * Checks two steps of start-up: turning the bytes of a configuration into settings, and laying
 * command-line arguments over them. Text goes through parsed, which adds the end byte and returns
 * what parse_config filled in, while the option tests call apply_options directly on a settings
 * object. Each table row is labelled in its checks, so a failure tells which row broke. ReadFile
 * is tested separately because it supplies the end byte that parsed adds by hand.
 */
#include <gtest/gtest.h>

#include "front/front.h"
#include "files.h"

namespace {

// Adds the 0x1A that ReadFile puts at the end of real data. Both directories start as "unset", so
// a row that expects an empty string proves that parse_config cleared the value instead of leaving
// it alone.
settings parsed(const std::string& text) {
  std::vector<std::uint8_t> buf(text.begin(), text.end());
  buf.push_back(0x1A);
  settings s;
  s.datadir = s.rcvdir = "unset";
  parse_config(buf, s);
  return s;
}

}  // namespace

TEST(Config, ReadsThreeValuesAfterTheirAtSigns) {
  struct {
    const char* name;
    std::string text;
    std::uint16_t node;
    std::string datadir, rcvdir;
  } cases[] = {
      {"labelled lines", "Node number @5\r\nData dir @C:\\BBS\\DATA\\\r\nReceive @C:\\RCV\\\r\n",
       5, "C:\\BBS\\DATA\\", "C:\\RCV\\"},
      {"bare lf lines", "@12\n@data\\\n@rcv\\\n", 12, "data\\", "rcv\\"},
      {"no backslash added", "@1\r\n@data\r\n@rcv", 1, "data", "rcv"},
      {"blanks kept", "@1\r\n@ data \r\n@ rcv\\ \r\n", 1, " data ", " rcv\\ "},
      {"node wraps modulo 65536", "@70000\r\n@d\r\n@r\r\n", 4464, "d", "r"},
      {"blank before the digits", "@ 12\r\n@d\r\n@r\r\n", 0, "d", "r"},
      {"no digits", "@x12\r\n@d\r\n@r\r\n", 0, "d", "r"},
      {"digits end at a non-digit", "@12ab @d\r\n@r", 12, "d", "r"},
      {"two values only", "@3\r\n@d", 3, "d", ""},
      {"no at sign", "nothing here\r\n", 0, "", ""},
      {"ctrl-z ends the data", "@1\r\n@d\r\n@r\x1a@junk", 1, "d", "r"},
      {"empty file", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    settings s = parsed(c.text);
    EXPECT_EQ(s.thisnode, c.node) << c.name;
    EXPECT_EQ(s.datadir, c.datadir) << c.name;
    EXPECT_EQ(s.rcvdir, c.rcvdir) << c.name;
  }
}

TEST(Config, ReadFileEndsTheDataWithCtrlZ) {
  temp_dir t;
  // The explicit length 4 keeps the zero byte and the "c" after it; built from the literal alone,
  // the string would stop at "ab".
  write_file(t / "f", std::string("ab\0c", 4));
  std::vector<std::uint8_t> buf = ReadFile(t / "f");
  EXPECT_EQ(buf, (std::vector<std::uint8_t>{'a', 'b', 0, 'c', 0x1A}));
}

TEST(Options, LeftmostOccurrenceWins) {
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string sendfile, datadir, rcvdir;
    std::uint16_t destnode;
    bool feedback;
  } cases[] = {
      {"none", {}, "", "cfgdata\\", "cfgrcv\\", 0, false},
      {"file and node", {"a.txt", "/N2"}, "a.txt", "cfgdata\\", "cfgrcv\\", 2, false},
      {"two files", {"a.txt", "b.txt", "-n3"}, "a.txt", "cfgdata\\", "cfgrcv\\", 3, false},
      {"two D", {"/Dfirst", "/dsecond\\"}, "", "first\\", "cfgrcv\\", 0, false},
      {"R gets a backslash", {"-Rin"}, "", "cfgdata\\", "in\\", 0, false},
      {"empty D is the root", {"/D"}, "", "\\", "cfgrcv\\", 0, false},
      {"two N", {"/N7", "/N8"}, "", "cfgdata\\", "cfgrcv\\", 7, false},
      {"F with text", {"/Fyes"}, "", "cfgdata\\", "cfgrcv\\", 0, true},
      {"f lower", {"-f"}, "", "cfgdata\\", "cfgrcv\\", 0, true},
      {"lone dash and slash", {"-", "/"}, "", "cfgdata\\", "cfgrcv\\", 0, false},
      {"unknown letter", {"/Xfoo", "-Q"}, "", "cfgdata\\", "cfgrcv\\", 0, false},
  };
  for (const auto& c : cases) {
    // The file, the node and the feedback flag start with stale values that apply_options must
    // reset. The two directories must survive when no /D or /R is given, since they stand for the
    // configured ones.
    settings s;
    s.datadir = "cfgdata\\";
    s.rcvdir = "cfgrcv\\";
    s.sendfile = "stale";
    s.destnode = 99;
    s.globalfeedback = true;
    apply_options(c.args, s);
    EXPECT_EQ(s.sendfile, c.sendfile) << c.name;
    EXPECT_EQ(s.datadir, c.datadir) << c.name;
    EXPECT_EQ(s.rcvdir, c.rcvdir) << c.name;
    EXPECT_EQ(s.destnode, c.destnode) << c.name;
    EXPECT_EQ(s.globalfeedback, c.feedback) << c.name;
  }
}

TEST(Options, NodeNumberReadAsLongLow16Bits) {
  struct {
    const char* value;
    std::uint16_t node;
  } cases[] = {
      {"2", 2},       {"  +7", 7},    {"\t12x", 12},  {"-1", 65535},
      {"65536", 0},   {"70000", 4464}, {"abc", 0},     {"", 0},
      {"123456789012345678901", 27701},  // its true value modulo 65536
  };
  // The low 16 bits are what remains: 70000 - 65536 = 4464, and -1 becomes 65535. Text that does
  // not start with a number gives 0.
  for (const auto& c : cases) {
    settings s;
    apply_options({std::string("/N") + c.value}, s);
    EXPECT_EQ(s.destnode, c.node) << c.value;
  }
}
