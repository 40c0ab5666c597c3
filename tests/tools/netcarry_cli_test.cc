// The stand-in for the network software that the demo and tests rely on.
#include <gtest/gtest.h>

#include "harness.h"

TEST(Netcarry, MovesPacketsForOtherListedNodes) {
  temp_dir t;
  make_dir(t / "n1");
  make_dir(t / "n2");
  // The two packets for @2 lie apart, with one for @1 itself and one for the unlisted @9 between
  // them, so a lost order would show.
  packet to2 = file_packet(2, 1, 5, "A.TXT", "a");
  packet to1 = file_packet(1, 1, 5, "SELF.TXT", "s");
  packet to9 = file_packet(9, 1, 5, "FAR.TXT", "f");
  packet to2b = file_packet(2, 1, 6, "B.TXT", "b");
  write_file(t / "n1/P0.NET", packet_bytes({to2, to1, to9, to2b}));
  // Already waiting at @2: carried packets must go after it, not replace it.
  packet earlier = file_packet(2, 3, 1, "OLD.TXT", "o");
  write_file(t / "n2/EXTERNAL.NET", packet_bytes({earlier}));

  // One directory ends in a slash, the other does not.
  run_result r = run_program(NETCARRY_EXE, t.path, {"1=n1", "2=n2/"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "netcarry: carried a packet of 38 bytes from @1 to @2\n"
            "netcarry: carried a packet of 38 bytes from @1 to @2\n");
  EXPECT_EQ(read_file(t / "n2/EXTERNAL.NET"), packet_bytes({earlier, to2, to2b}));
  EXPECT_EQ(read_file(t / "n1/P0.NET"), packet_bytes({to1, to9}));
  // No temporary file or P0.NET may appear beside it.
  EXPECT_EQ(list_dir(t / "n2"), (std::vector<std::string>{"EXTERNAL.NET"}));
}
