// A send said sent, then its storage lost without a restart: an ext4 file
// system on a loop device shut down without flushing its journal (what a
// pulled USB disk or a file system forced read-only by errors leaves), then
// mounted again in the same boot. Whatever the send wrote and did not sync
// is gone; the next run must keep the packet, once. Root, losetup, mkfs.ext4
// and mount are needed; without them the test skips and says why.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "harness.h"

namespace {

// The ext4 shutdown call and its flag that drops the journal's unwritten part.
constexpr unsigned long ext4_ioc_shutdown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t ext4_going_flags_nologflush = 2;

const std::string news = "News of the day\r\n";

struct loop_fs {
  temp_dir t;
  std::string image = t / "fs.img", mnt = t / "mnt", dev, skip;
  bool mounted = false;

  run_result tool(const std::string& name, const std::vector<std::string>& args) {
    std::string exe = find_program(name);
    if (exe.empty()) return {-1, "", name + " is not installed"};
    return run_program(exe, t.path, args);
  }
  // Empty when it went; else why the test cannot run here.
  std::string make() {
    if (::geteuid() != 0) return "needs root, for a loop device and a mount";
    for (const char* p : {"losetup", "mkfs.ext4", "mount", "umount"})
      if (find_program(p).empty()) return std::string(p) + " is not installed";
    write_file(image, "");
    std::filesystem::resize_file(image, 32 << 20);
    if (run_result r = tool("mkfs.ext4", {"-q", "-F", image}); r.status != 0)
      return "mkfs.ext4 failed: " + r.out + r.err;
    run_result r = tool("losetup", {"--find", "--show", image});
    if (r.status != 0 || r.out.empty()) return "no loop device to be had: " + r.err;
    dev = r.out.substr(0, r.out.find('\n'));
    make_dir(mnt);
    return mount();
  }
  std::string mount() {
    run_result r = tool("mount", {"-t", "ext4", dev, mnt});
    if (r.status != 0) return "the loop device would not mount: " + r.err;
    mounted = true;
    return "";
  }
  // Shuts the file system down without flushing, unmounts it and mounts it
  // again: the writes not synced are gone, as the disk keeps them.
  void lose_unsynced() {
    int fd = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::uint32_t how = ext4_going_flags_nologflush;
    ASSERT_EQ(::ioctl(fd, ext4_ioc_shutdown, &how), 0) << "EXT4_IOC_SHUTDOWN failed";
    ::close(fd);
    ASSERT_EQ(tool("umount", {mnt}).status, 0);
    mounted = false;
    ASSERT_EQ(mount(), "");
  }
  ~loop_fs() {
    if (mounted) tool("umount", {mnt});
    if (!dev.empty()) tool("losetup", {"-d", dev});
  }
};

}  // namespace

TEST(StorageLoss, ASendSaidSentStandsOnceAfterItsStorageIsLostWithoutARestart) {
  loop_fs fs;
  if (std::string why = fs.make(); !why.empty()) GTEST_SKIP() << why;
  packet queued = file_packet(8, 1, 1, "OLD.TXT", "already queued");
  std::string used_lock(2048, '\0');
  used_lock.replace(512, 21, "BRIMLET SENT 1234567\n");  // an earlier send's mark
  struct {
    const char* name;
    bool queued;
    const char* lock;  // what BRIMLET.LCK held before; null: none
  } cases[] = {
      {"onto a queued P0.NET", true, nullptr},
      {"with no P0.NET", false, nullptr},
      {"with the lock file of an earlier send", true, used_lock.c_str()},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string board = fs.mnt + "/board" + std::to_string(++n);
    make_dir(board);
    make_dir(board + "/data");
    make_dir(board + "/rcv");
    write_file(board + "/BRIMLET.CFG", "Node @1\r\nData @data\\\r\nReceive @rcv\\\r\n");
    write_file(board + "/NEWS.TXT", news);
    std::string before = c.queued ? packet_bytes({queued}) : "";
    if (c.queued) write_file(board + "/data/P0.NET", before);
    if (c.lock) write_file(board + "/data/BRIMLET.LCK", used_lock);
    ::sync();  // the board as it was stands on the disk

    run_result sent = run_brimlet(board, {"NEWS.TXT", "/N2"});
    ASSERT_EQ(sent.status, 0) << c.name << sent.out << sent.err;
    ASSERT_NE(sent.out.find("File NEWS.TXT sent to node @2"), std::string::npos) << c.name;
    fs.lose_unsynced();
    if (testing::Test::HasFatalFailure()) return;

    run_result next = run_brimlet(board, {});
    EXPECT_EQ(next.status, 0) << c.name << next.out << next.err;
    EXPECT_EQ(next.out.find("Took back"), std::string::npos) << c.name << next.out;
    EXPECT_EQ(next.out.find("Nothing was changed"), std::string::npos) << c.name << next.out;
    std::string p0 = read_file(board + "/data/P0.NET").value_or("");
    ASSERT_GE(p0.size(), before.size()) << c.name;
    EXPECT_EQ(p0.compare(0, before.size(), before), 0) << c.name << ": P0.NET lost what it held";
    std::vector<packet> got = parse_packets(p0.substr(before.size()));
    ASSERT_EQ(got.size(), 1u) << c.name << ": the sent packet once";
    EXPECT_EQ(got[0], file_packet(2, 1, got[0].h.sendtime, "NEWS.TXT", news)) << c.name;
    EXPECT_FALSE(exists(board + "/data/BRIMLET.JNL")) << c.name;
  }
}

#else

TEST(StorageLoss, ASendSaidSentStandsOnceAfterItsStorageIsLostWithoutARestart) {
  GTEST_SKIP() << "POSIX only: an ext4 file system on a loop device";
}

#endif
