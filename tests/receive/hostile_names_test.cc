// Names no board can hold, on both sides: a send of such a file says why and
// appends nothing; a file packet carrying one is refused and passed on
// unchanged. The same on every host, so no name arrives on one board and
// stalls another.
#include "receive/receive_fixture.h"

namespace {

const std::string device = "it is the name of a device on Windows";
const std::string reserved =
    "it holds a character Windows does not allow in names (< > : \" / \\ | ? *)";
const std::string trailing = "it ends with a dot or a blank";
const std::string control = "it holds a control character";

struct hostile {
  std::string on_disk;  // the name of the file to send, UTF-8
  std::string field;    // the name as a packet carries it, code page 437
  std::string why;
};

const hostile names[] = {
    {"CON", "CON", device},
    {"nul.txt", "nul.txt", device},
    {"Aux.Dat.X", "Aux.Dat.X", device},
    {"PRN .TXT", "PRN .TXT", device},
    {"COM1.TXT", "COM1.TXT", device},
    {"lpt9", "lpt9", device},
    {"CONIN$", "CONIN$", device},
    {"conout$.log", "conout$.log", device},
    {"COM\xC2\xB2", "COM\xFD", device},       // COM with a superscript two
    {"lpt\xC2\xB2.txt", "lpt\xFD.txt", device},
    {"A<B", "A<B", reserved},
    {"A>B", "A>B", reserved},
    {"A\"B", "A\"B", reserved},
    {"A|B", "A|B", reserved},
    {"A?B", "A?B", reserved},
    {"A*B", "A*B", reserved},
    {"TRAIL.", "TRAIL.", trailing},
    {"BLANK ", "BLANK ", trailing},
    {"BEL\x07.TXT", "BEL\x07.TXT", control},
};

}  // namespace

TEST_F(ReceiveRun, NamesNoBoardCanHoldAreNeitherSentNorTaken) {
  std::string queued = packet_bytes({file_packet(5, 2, 1, "OLD.TXT", "queued")});
  for (const hostile& n : names) {
    write_file(t / "data/P0.NET", queued);
#ifndef _WIN32  // Windows cannot make such a file; it is refused by its name all the same
    write_file(t / n.on_disk, "payload");
#endif
    run_result r = receive({n.on_disk, "/N5"});
    EXPECT_EQ(r.status, 1) << n.on_disk;
    EXPECT_EQ(r.out, banner + "\r\n\r\nError, file name " + n.on_disk + " cannot be sent: " + n.why)
        << n.on_disk;
    EXPECT_EQ(file("data/P0.NET"), queued) << n.on_disk << ": nothing appended";
    for (const std::string& name : list_dir(t.path))
      if (name != "BRIMLET.CFG" && name != "data" && name != "rcv") std::remove((t / name).c_str());
  }

  std::vector<packet> in;
  std::string screen = banner;
  for (const hostile& n : names) {
    in.push_back(file_packet(2, 4, new_years_eve, n.field, "payload"));
    screen += refused(4);
  }
  inbound(in);
  std::remove((t / "data/P0.NET").c_str());
  run_result r = receive();
  EXPECT_EQ(r.out, screen + nothing_extracted + closing);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file("data/P0.NET"), packet_bytes(in)) << "refused packets pass on unchanged";
  EXPECT_TRUE(list_dir(t / "rcv").empty());
}
