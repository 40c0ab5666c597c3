// The board's own files replaced by what is no file of its directory: a
// FIFO, a link out of it, a directory, a device. No run waits on one, writes
// through one or changes anything; each says which file it is and what.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <thread>

#include "receive/receive_fixture.h"

namespace {

enum class odd { fifo, link_out, dangling, directory, device };

const char* kind_name(odd k) {
  switch (k) {
    case odd::fifo: return "FIFO";
    case odd::link_out: return "link out";
    case odd::dangling: return "link to nothing";
    case odd::directory: return "directory";
    case odd::device: return "device";
  }
  return "";
}

struct OddFiles : ReceiveRun {
  temp_dir outside;
  void SetUp() override {
    ReceiveRun::SetUp();
    write_file(t / "BRIMLET.CFG", "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n");
    write_file(outside / "TARGET", "outside the board");
  }
  void fresh() {
    std::filesystem::remove_all(t / "data");
    std::filesystem::remove_all(t / "rcv");
    std::filesystem::remove(t / "BRIMLET.LOG");
    make_dir(t / "data");
    make_dir(t / "rcv");
    inbound({file_packet(2, 1, new_years_eve, "A.TXT", "a file")});
    write_file(t / "data/P0.NET", packet_bytes({file_packet(5, 2, 1, "OLD.TXT", "queued")}));
    write_file(t / "SEND.TXT", "to send");
  }
  // Puts `what` in place of `name`; false (with the reason) when this host
  // cannot make it.
  bool plant(const std::string& name, odd what, std::string& why) {
    std::string path = t / name;
    std::filesystem::remove(path);
    switch (what) {
      case odd::directory:
        make_dir(path);
        return true;
#ifdef _WIN32
      default:
        why = "POSIX only: FIFOs, links and device nodes";
        return false;
#else
      case odd::fifo:
        return ::mkfifo(path.c_str(), 0666) == 0;
      case odd::link_out:
        return ::symlink((outside / "TARGET").c_str(), path.c_str()) == 0;
      case odd::dangling:  // an open that creates would make it outside
        return ::symlink((outside / "MADE").c_str(), path.c_str()) == 0;
      case odd::device:
        if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return true;  // as /dev/null
        why = "this process may not make a device node";
        return false;
#endif
    }
    return false;
  }
  // Every regular file of the node, with its bytes, and every name.
  std::string state() {
    std::string out;
    for (const std::string& dir : {std::string(""), std::string("data/"), std::string("rcv/")})
      for (const std::string& name : list_dir(t / dir)) {
        std::string path = t / (dir + name);
        out += dir + name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
          out += ": " + read_file(path).value_or("?");
        out += "\n";
      }
    return out;
  }
};

}  // namespace

TEST_F(OddFiles, NoRunWaitsOnWritesThroughOrChangesAnything) {
  struct {
    std::string name;  // in the node's directory
    std::string shown; // as the message names it
    std::vector<std::string> args;
  } files[] = {
      {"data/EXTERNAL.NET", "data\\EXTERNAL.NET", {}},
      {"data/P0.NET", "data\\P0.NET", {}},
      {"data/P0.NET", "data\\P0.NET", {"SEND.TXT", "/N5"}},
      {"data/LOCAL.NET", "data\\LOCAL.NET", {"/F"}},
      {"data/BRIMLET.JNL", "data\\BRIMLET.JNL", {}},
      {"data/BRIMLET.JNL", "data\\BRIMLET.JNL", {"SEND.TXT", "/N5"}},
      {"data/BRIMLET.LCK", "data\\BRIMLET.LCK", {}},
      {"data/BRIMLET.DUP", "data\\BRIMLET.DUP", {"--dupes"}},
      {"BRIMLET.LOG", "BRIMLET.LOG", {"--log", "BRIMLET.LOG"}},
      {"ODD.CFG", "", {"--config", "ODD.CFG"}},
  };
  const std::pair<odd, std::string> kinds[] = {
      {odd::fifo, "a FIFO, not a file"},
      {odd::link_out, "a link out of its directory"},
      {odd::dangling, "a link that leads nowhere"},
      {odd::directory, "a directory, not a file"},
      {odd::device, "a device, not a file"},
  };
  run_options opt;
  opt.timeout_seconds = 30;  // a run that hangs is killed, and fails below
  for (const auto& f : files) {
    for (const auto& [kind, what] : kinds) {
      fresh();
      std::string why;
      if (!plant(f.name, kind, why)) {
        std::cout << "[ SKIPPED  ] " << f.name << " as a " << kind_name(kind) << ": " << why << "\n";
        continue;
      }
      std::string before = state();
      run_result r = receive(f.args, opt);
      std::string label = f.name + " as a " + kind_name(kind);
      if (f.name == "data/EXTERNAL.NET" && kind == odd::directory) {
        // Nothing to receive, as before.
        EXPECT_EQ(r.out, banner + "\r\nThere was no EXTERNAL.NET file." + closing) << label;
        EXPECT_EQ(r.status, 0) << label;
      } else if (f.name == "BRIMLET.LOG" && kind == odd::directory) {
        // A log that cannot be written: a warning, and the run goes on.
        EXPECT_EQ(r.out, banner + extracting("A.TXT       ", 1) + "successful." + closing) << label;
        EXPECT_EQ(r.err, "brimlet: warning: cannot write the log BRIMLET.LOG: a directory, not a "
                         "file\n") << label;
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(read_file(t / "rcv/A.TXT"), "a file") << label;
        continue;
      } else if (f.shown.empty()) {
        EXPECT_EQ(r.out, banner + "\r\n\aCouldn't open file") << label;
        EXPECT_NE(r.err.find("ODD.CFG: " + what), std::string::npos) << label << ": " << r.err;
        EXPECT_EQ(r.status, 1) << label;
      } else {
        EXPECT_EQ(r.out, banner + "\r\n\r\nError, " + f.shown + " is " + what) << label;
        EXPECT_EQ(r.status, 1) << label;
      }
      std::string after = state();
      // The lock is made by every run that takes it; nothing else may change.
      if (f.name != "data/BRIMLET.LCK" && after.find("data/BRIMLET.LCK") != std::string::npos &&
          before.find("data/BRIMLET.LCK") == std::string::npos)
        after.erase(after.find("data/BRIMLET.LCK"), std::string("data/BRIMLET.LCK: \n").size());
      EXPECT_EQ(after, before) << label;
      EXPECT_EQ(read_file(outside / "TARGET"), "outside the board") << label;
      EXPECT_EQ(list_dir(outside.path), std::vector<std::string>{"TARGET"}) << label;
    }
  }
}

TEST_F(OddFiles, ALinkWithinTheDirectoryIsFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links";
#else
  fresh();
  std::filesystem::rename(t / "data/P0.NET", t / "data/P0.REAL");
  ASSERT_EQ(::symlink("P0.REAL", (t / "data/P0.NET").c_str()), 0);
  run_result r = receive();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(packets_in("data/P0.REAL"),
            (std::vector<packet>{file_packet(5, 2, 1, "OLD.TXT", "queued"),
                                 done(file_packet(2, 1, new_years_eve, "A.TXT", "a file"))}));
  EXPECT_EQ(file("rcv/A.TXT"), "a file");
#endif
}

TEST_F(OddFiles, ASignalEndsTheWaitForTheLock) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: flock and kill from the test";
#else
  fresh();
  int fd = ::open((t / "data/BRIMLET.LCK").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::string before = state();
  run_options opt;
  opt.timeout_seconds = 50;
  started run = start_program(brimlet_exe(), t.path, {}, opt);
  std::string waiting = "\r\n\r\nWaiting for another Brimlet run to finish with data\\...";
  // Until it says it waits (under load that can take a while).
  for (int i = 0; i < 400 && read_file(run.out_path).value_or("").find(waiting) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(pid_t(run.pid), SIGTERM);
  run_result r = wait_program(run);
  ::close(fd);
  EXPECT_EQ(r.out, banner + waiting + "\r\n\r\nError, run stopped by a signal");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(state(), before);
#endif
}
