// A pass onto no queued P0.NET: EXTERNAL.NET itself becomes P0.NET, its
// packets for this node marked done in place. Where it cannot, the packets
// are copied as they are onto a queued P0.NET, and P0.NET's bytes are the
// same either way.
#include <filesystem>
#include <functional>

#include "receive/in_process.h"
#include "receive/receive_packets.h"

namespace {

struct HandOver : InProcessRun {
  packet a = file_packet(2, 1, new_years_eve, "A.TXT", "for us");
  packet b = file_packet(3, 1, new_years_eve, "B.TXT", "for node 3");
  void inbound(const std::string& bytes) { write_file(t / "data/EXTERNAL.NET", bytes); }
  std::optional<disk::file_id> id(const std::string& name) {
    disk::file f = disk::open(disk::host_path_t(t / name), disk::open_for::board);
    return disk::id_of(f);
  }
};

}  // namespace

TEST_F(HandOver, InboundBecomesP0NetWithItsPacketsMarked) {
  // Larger than the run's 1 MiB buffer, so marks are not only in its first piece.
  packet big = file_packet(2, 4, new_years_eve, "BIG.BIN", std::string(1500000, 'b'));
  inbound(packet_bytes({a, b, big}));
  auto before = id("data/EXTERNAL.NET");
  auto [status, out] = run();
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(file("data/P0.NET") == packet_bytes({done(a), b, done(big)}));
  EXPECT_EQ(id("data/P0.NET"), before) << "renamed, not copied";
  EXPECT_EQ(list_dir(t / "data"), (std::vector<std::string>{"P0.NET"}));
  EXPECT_EQ(file("rcv/A.TXT"), "for us");
  EXPECT_TRUE(file("rcv/BIG.BIN") == std::string(1500000, 'b'));
}

TEST_F(HandOver, WhereItCannotThePacketsAreCopied) {
  const std::string cut = packet_bytes({file_packet(2, 1, new_years_eve, "C.TXT", "cut")});
  struct when {
    const char* name;
    std::string after;  // bytes after the whole packets of EXTERNAL.NET
    std::function<void(HandOver&)> setup;
    int status;
    std::string rest;  // what is kept as EXTERNAL.B01
  } cases[] = {
      {"P0.NET is queued, empty", "", [](HandOver& f) { write_file(f.t / "data/P0.NET", ""); }, 0, ""},
      {"EXTERNAL.NET has a second name", "",
       [](HandOver& f) {
         std::filesystem::create_hard_link(f.t / "data/EXTERNAL.NET", f.t / "data/LINKED.NET");
       },
       0, ""},
      {"a tail shorter than a header", "0123456789", [](HandOver&) {}, 0, ""},
      {"a damaged rest", cut.substr(0, cut.size() - 1), [](HandOver&) {}, 1,
       cut.substr(0, cut.size() - 1)},
      // The first renames claim EXTERNAL.NET, put the record and A.TXT in place.
      {"the rename fails", "", [](HandOver&) { disk::fail_call(disk::fault_site::rename, 4); }, 0,
       ""},
  };
  for (const when& c : cases) {
    for (const char* name : {"data", "rcv"}) std::filesystem::remove_all(t / name);
    SetUp();
    std::string original = packet_bytes({a, b}) + c.after;
    inbound(original);
    c.setup(*this);
    auto inbound_id = id("data/EXTERNAL.NET");
    auto queued_id = id("data/P0.NET");
    auto [status, out] = run();
    disk::clear_faults();
    EXPECT_EQ(status, c.status) << c.name << out;
    EXPECT_EQ(file("data/P0.NET"), packet_bytes({done(a), b})) << c.name;
    EXPECT_NE(id("data/P0.NET"), inbound_id) << c.name << ": copied";
    if (queued_id) {
      EXPECT_EQ(id("data/P0.NET"), queued_id) << c.name << ": the queued file stays";
    }
    EXPECT_FALSE(exists(t / "data/EXTERNAL.NET")) << c.name;
    EXPECT_FALSE(exists(t / "data/BRIMLET.JNL")) << c.name;
    EXPECT_EQ(file("rcv/A.TXT"), "for us") << c.name;
    if (!c.rest.empty()) {
      EXPECT_EQ(file("data/EXTERNAL.B01"), c.rest) << c.name;
    }
    if (exists(t / "data/LINKED.NET")) {
      EXPECT_EQ(file("data/LINKED.NET"), original) << c.name << ": the second name is not marked";
    }
  }
}

TEST_F(HandOver, APassThatStopsLeavesOnlyItsMarksForTheNextRun) {
  // Past the run's buffer, so its second read is inside this packet.
  packet big = file_packet(3, 1, new_years_eve, "BIG.BIN", std::string(1500000, 'b'));
  inbound(packet_bytes({a, big}));
  disk::fail_call(disk::fault_site::read, 2);
  auto [status, out] = run();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("Error occurred while reading " + s.datadir + "EXTERNAL.NET"),
            std::string::npos);
  EXPECT_TRUE(file("data/EXTERNAL.NET") == packet_bytes({done(a), big}));
  EXPECT_EQ(list_dir(t / "data"), (std::vector<std::string>{"EXTERNAL.NET"}));

  // The next run takes the marked packet as it takes any other.
  auto [again, out2] = run();
  EXPECT_EQ(again, 0);
  EXPECT_EQ(out2, extracting("A.TXT       ", 1) + "successful.");
  EXPECT_TRUE(file("data/P0.NET") == packet_bytes({done(a), big}));
  EXPECT_EQ(file("rcv/A.TXT"), "for us");
  EXPECT_EQ(list_dir(t / "data"), (std::vector<std::string>{"P0.NET"}));
}

TEST_F(HandOver, P0NetGetsThePermissionsOfANewFile) {
  inbound(packet_bytes({a, b}));
  std::filesystem::permissions(t / "data/EXTERNAL.NET", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::group_read |
                                                            std::filesystem::perms::others_read);
  auto [status, out] = run();
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(file("data/P0.NET"), packet_bytes({done(a), b}));
  // A new file gets read and write for all, less what the umask takes.
  disk::file made = disk::open(disk::host_path_t(t / "data/NEW.NET"), disk::open_for::create);
  made.close();
  auto want = std::filesystem::status(t / "data/NEW.NET").permissions();
  EXPECT_EQ(std::filesystem::status(t / "data/P0.NET").permissions(), want);
  EXPECT_NE(want & std::filesystem::perms::owner_write, std::filesystem::perms::none);
}
