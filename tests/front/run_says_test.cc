// Every run says what it did: the counts on the log's closing line and under
// --summary, "replaced" in the log and the report, a log that cannot be
// written never failing a run, a failed receive still mailing its report,
// and each message on its own line when standard output and error share a
// stream.
#include <filesystem>
#include <iostream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "receive/receive_fixture.h"

namespace {

constexpr unsigned nobody = 65534;

const std::string signature = "\x03" "1Brimlet version 1\x03" "2.\x03" "110  \x03" "2<\x03"
                              "105/19/91\x03" "2>\x03" "1  by Quillmoor \x03" "7[\x03" "1VLM\x03"
                              "7]\x03" "0";

// A log line: "YYYY-MM-DD HH:MM:SS " and the event; the host's line end.
std::vector<std::string> events_of(const std::string& log) {
  const std::string& end = log_line_end;
  std::vector<std::string> out;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t stop = log.find(end, at);
    if (stop == std::string::npos) {
      ADD_FAILURE() << "a line without its end: " << log.substr(at);
      break;
    }
    std::string line = log.substr(at, stop - at);
    EXPECT_GT(line.size(), 20u) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    out.push_back(line.size() > 20 ? line.substr(20) : line);
    at = stop + end.size();
  }
  return out;
}

// The text of the one report mailed through LOCAL.NET, its start time as
// <start>.
std::string report_of(const std::vector<packet>& mail) {
  if (mail.size() != 1) return "<" + std::to_string(mail.size()) + " mails>";
  std::string text = mail[0].text.substr(mail[0].text.find('\0') + 1);
  std::size_t first = text.find("\r\n") + 2, second = text.find("\r\n", first);
  return text.substr(0, first) + "<start>" + text.substr(second);
}

struct RunSays : ReceiveRun {
  std::vector<std::string> log() { return events_of(file("BRIMLET.LOG")); }

  // Runs as a user whom the modes bind: nobody when the test runs as root
  // (with the node open to nobody), else the test's own user. False, with
  // `why`, where neither can be.
  bool as_bound_user(run_options& opt, std::string& why) {
#ifdef _WIN32
    (void)opt;
    why = "POSIX only: permission bits";
    return false;
#else
    if (::geteuid() != 0) return true;
    for (const char* dir : {"", "/data", "/rcv"}) ::chmod((t.path + dir).c_str(), 0777);
    for (const char* name : {"data/EXTERNAL.NET", "data/P0.NET", "data/BRIMLET.LCK",
                                    "NEWS.TXT"})
      ::chmod((t / name).c_str(), 0666);
    opt.as_user = nobody;
    (void)why;
    return true;
#endif
  }
};

}  // namespace

TEST_F(RunSays, TheClosingLineCountsEveryOutcome) {
  packet dup = file_packet(2, 7, new_years_eve, "DUP.TXT", "the news");
  inbound({dup});
  ASSERT_EQ(receive({"--dupes"}).status, 0);
  write_file(t / "rcv/OLD.TXT", "there before");
  packet fresh = file_packet(2, 7, new_years_eve, "NEW.TXT", "a new file");
  packet clash = file_packet(2, 7, new_years_eve, "OLD.TXT", "newer");
  packet bad = file_packet(2, 7, new_years_eve, "BAD NAME\x01", "x");
  packet for5 = file_packet(5, 7, new_years_eve, "FOR5.TXT", "not ours");
  packet for3 = file_packet(3, 7, new_years_eve, "FOR3.TXT", "nor this");
  std::remove((t / "data/P0.NET").c_str());
  inbound({dup, fresh, clash, for5, bad, for3});

  // Received (one of them kept under another name), a duplicate, a refusal,
  // two file packets for other nodes: 10 + 5 bytes written.
  const std::string counts = "received 2 replaced 0 kept 1 duplicates 1 refused 1 passed 6 "
                             "for-other-nodes 2 bytes 15";
  run_result r = receive({"--keep", "--dupes", "--log", "BRIMLET.LOG", "--summary"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner + extracting("DUP.TXT     ", 7) + "duplicate, not written." +
                       extracting("NEW.TXT     ", 7) + "successful." +
                       extracting("OLD.TXT     ", 7) + "successful, kept as OLD.001." +
                       refused(7) + closing + "\r\nreceive end status 0 " + counts);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "receive duplicate DUP.TXT 8 bytes crc32 500eb520 from @7 skipped",
                       "receive refuse BAD\\x20NAME\\x01 from @7 unusable file name",
                       // A received file is logged once it has its name.
                       "receive extract NEW.TXT 10 bytes crc32 398caf21 from @7 ok",
                       "receive extract OLD.TXT 5 bytes crc32 1be7c827 from @7 kept as OLD.001",
                       "receive end status 0 " + counts,
                   }));
  EXPECT_EQ(packets_in("data/P0.NET"),
            (std::vector<packet>{done(dup), done(fresh), done(clash), for5, bad, for3}));

  // A file that replaces one says so in the log and, on its second line, in
  // the report; the screen says what it always said.
  std::remove((t / "BRIMLET.LOG").c_str());
  std::remove((t / "data/P0.NET").c_str());
  packet newest = file_packet(2, 7, new_years_eve + 1, "OLD.TXT", "newest");
  inbound({newest});
  r = receive({"/F", "--log", "BRIMLET.LOG", "--summary"});
  EXPECT_EQ(r.status, 0);
  const std::string replaced = "received 1 replaced 1 kept 0 duplicates 0 refused 0 passed 1 "
                               "for-other-nodes 0 bytes 6";
  EXPECT_EQ(r.out, banner + extracting("OLD.TXT     ", 7) + "successful." +
                       "\r\n\r\nSending feedback..." + closing + "\r\nreceive end status 0 " +
                       replaced);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "receive extract OLD.TXT 6 bytes crc32 3960394a from @7 replaced",
                       "receive end status 0 " + replaced,
                   }));
  EXPECT_EQ(report_of(packets_in("data/LOCAL.NET")),
            "Brimlet v1.10 @2\r\n<start>\r\nFile \x03" "5rcv\\OLD.TXT\x03" "0 received from "
            "system \x03" "3@7\x03" "0\r\n    (sent at 23:59:59 on 12/31/26)\r\n\r\n" +
                signature + "\r\n");
  EXPECT_EQ(file("rcv/OLD.TXT"), "newest");

  // Without --summary the screen is the system's alone, under --quiet too.
  std::remove((t / "data/P0.NET").c_str());
  inbound({file_packet(2, 7, new_years_eve + 2, "OLD.TXT", "again")});
  r = receive({});
  EXPECT_EQ(r.out, banner + extracting("OLD.TXT     ", 7) + "successful." + closing);
  inbound({file_packet(2, 7, new_years_eve + 3, "OLD.TXT", "again")});
  r = receive({"--quiet", "--summary"});
  EXPECT_EQ(r.out, "\r\nreceive end status 0 received 1 replaced 1 kept 0 duplicates 0 refused "
                   "0 passed 1 for-other-nodes 0 bytes 5");
}

// Each event is told once, by the screen and the log as it happens and by
// the report in the order of the packets: a file's lines stand where it
// came though it is put in place later, with the refusal and the duplicate
// after it waiting for it.
TEST_F(RunSays, TheReportTellsEachEventOnceInTheOrderOfThePackets) {
  write_file(t / "rcv/OLD.TXT", "there before");
  packet fresh = file_packet(2, 7, new_years_eve, "NEW.TXT", "a new file");
  packet bad = file_packet(2, 7, new_years_eve, "BAD NAME\x01", "x");
  packet clash = file_packet(2, 7, new_years_eve, "OLD.TXT", "newer");
  inbound({fresh, bad, clash, fresh});
  const std::string counts = "received 2 replaced 0 kept 1 duplicates 1 refused 1 passed 4 "
                             "for-other-nodes 0 bytes 15";
  run_result r = receive({"/F", "--keep", "--dupes", "--log", "BRIMLET.LOG"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner + extracting("NEW.TXT     ", 7) + "successful." + refused(7) +
                       extracting("OLD.TXT     ", 7) + "successful, kept as OLD.001." +
                       extracting("NEW.TXT     ", 7) + "duplicate, not written." +
                       "\r\n\r\nSending feedback..." + closing);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "receive refuse BAD\\x20NAME\\x01 from @7 unusable file name",
                       "receive duplicate NEW.TXT 10 bytes crc32 398caf21 from @7 skipped",
                       "receive extract NEW.TXT 10 bytes crc32 398caf21 from @7 ok",
                       "receive extract OLD.TXT 5 bytes crc32 1be7c827 from @7 kept as OLD.001",
                       "receive end status 0 " + counts,
                   }));
  const std::string sent = "    (sent at 23:59:58 on 12/31/26)\r\n";
  EXPECT_EQ(report_of(packets_in("data/LOCAL.NET")),
            "Brimlet v1.10 @2\r\n<start>\r\n"
            "File \x03" "5rcv\\NEW.TXT\x03" "0 received from system \x03" "3@7\x03" "0\r\n" +
                sent +
                "Refused file packet from system @7: unusable file name\r\n"
                "File \x03" "5rcv\\OLD.001\x03" "0 received from system \x03" "3@7\x03" "0\r\n" +
                sent +
                "    (kept beside the OLD.TXT that was there)\r\n"
                "Duplicate of a file received before: NEW.TXT from system @7\r\n"
                "\r\n" + signature + "\r\n");
}

TEST_F(RunSays, FilePacketsForOtherNodesOnlyAreNamed) {
  // Board 2 given file packets for @5 and @3 only (a wrong node number).
  inbound({file_packet(5, 7, new_years_eve, "A.TXT", "a"),
           file_packet(3, 7, new_years_eve, "B.TXT", "b"),
           file_packet(5, 7, new_years_eve, "C.TXT", "c")});
  run_result r = receive({"--log", "BRIMLET.LOG", "--summary"});
  EXPECT_EQ(r.status, 0);
  const std::string none = "receive none for this node @2: file packets for @3 @5";
  const std::string end = "receive end status 0 received 0 replaced 0 kept 0 duplicates 0 "
                          "refused 0 passed 3 for-other-nodes 3 bytes 0";
  EXPECT_EQ(r.out, banner + nothing_extracted + closing + "\r\n" + none + "\r\n" + end);
  EXPECT_EQ(log(), (std::vector<std::string>{none, end}));
  // One of them for this node: nothing is said about the others.
  std::remove((t / "BRIMLET.LOG").c_str());
  inbound({file_packet(5, 7, new_years_eve, "A.TXT", "a"),
           file_packet(2, 7, new_years_eve, "BAD NAME\x01", "b")});
  r = receive({"--log", "BRIMLET.LOG"});
  EXPECT_EQ(r.out, banner + refused(7) + nothing_extracted + closing);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "receive refuse BAD\\x20NAME\\x01 from @7 unusable file name",
                       "receive end status 0 received 0 replaced 0 kept 0 duplicates 0 refused "
                       "1 passed 2 for-other-nodes 1 bytes 0"}));
}

TEST_F(RunSays, AReportThatLeavesLinesOutEndsWithTheTotals) {
  std::vector<packet> many;
  for (int i = 0; i < 700; ++i) many.push_back(file_packet(2, 7, new_years_eve, "BAD NAME\x01", "x"));
  inbound(many);
  run_result r = receive({"/F"});
  EXPECT_EQ(r.status, 0);
  std::string report = report_of(packets_in("data/LOCAL.NET"));
  // 54 bytes and its line end a refusal: 28 KiB hold 512 of them.
  const std::string end = "Refused file packet from system @7: unusable file name\r\n"
                          "(188 more lines left out of this report)\r\n"
                          "In all: received 0 replaced 0 kept 0 duplicates 0 refused 700 passed "
                          "700 for-other-nodes 0 bytes 0\r\n\r\n" + signature + "\r\n";
  ASSERT_GE(report.size(), end.size());
  EXPECT_EQ(report.substr(report.size() - end.size()), end);
}

TEST_F(RunSays, ALogThatCannotBeWrittenNeverFailsARun) {
  struct {
    const char* label;
    std::string log;     // as given to --log
    std::string reason;  // after "cannot write the log LOG: "
    bool unwritable;     // a log file there that the run's user may not write
  } cases[] = {
      {"missing folder", "NOFOLDER/BRIMLET.LOG", "No such file or directory", false},
      {"a directory", "LOGDIR", "a directory, not a file", false},
      {"unwritable", "BRIMLET.LOG", "Permission denied", true},
  };
  for (const auto& c : cases) {
    for (bool sending : {false, true}) {
      std::string label = std::string(c.label) + (sending ? ", send" : ", receive");
      for (const std::string& name : list_dir(t.path)) std::filesystem::remove_all(t / name);
      SetUp();
      make_dir(t / "LOGDIR");
      write_file(t / "NEWS.TXT", "the news");
      packet news = file_packet(2, 7, new_years_eve, "NEWS.TXT", "the news");
      inbound({news});
      run_options opt;
      if (c.unwritable) {
        write_file(t / c.log, "an earlier line\n");
#ifndef _WIN32
        ::chmod((t / c.log).c_str(), 0444);
#endif
        std::string why;
        if (!as_bound_user(opt, why)) {
          std::cout << "[ SKIPPED  ] " << label << ": " << why << "\n";
          continue;
        }
      }
      std::vector<std::string> args = {"--log", c.log};
      if (sending) args.insert(args.begin(), {"NEWS.TXT", "/N3"});
      run_result r = receive(args, opt);
      EXPECT_EQ(r.status, 0) << label;
      EXPECT_EQ(r.err, "brimlet: warning: cannot write the log " + c.log + ": " + c.reason + "\n")
          << label;
      if (sending) {
        EXPECT_EQ(r.out, banner + "\r\n\r\nFile NEWS.TXT sent to node @3, size=8 bytes" + closing)
            << label;
        EXPECT_EQ(packets_in("data/P0.NET").size(), 1u) << label;
      } else {
        EXPECT_EQ(r.out, banner + extracting("NEWS.TXT    ", 7) + "successful." + closing)
            << label;
        EXPECT_EQ(file("rcv/NEWS.TXT"), "the news") << label;
        EXPECT_EQ(packets_in("data/P0.NET"), std::vector<packet>{done(news)}) << label;
      }
      if (c.unwritable) {
        EXPECT_EQ(file(c.log), "an earlier line\n") << label;
      }
    }
  }
}

TEST_F(RunSays, AReceiveDirectoryThatCannotBeWrittenStillMailsTheReport) {
  packet news = file_packet(2, 7, new_years_eve, "NEWS.TXT", "the news");
  inbound({news});
  const std::string external = file("data/EXTERNAL.NET");
  run_options opt;
  std::string why;
  if (!as_bound_user(opt, why)) GTEST_SKIP() << why;
#ifndef _WIN32
  ::chmod((t / "rcv").c_str(), 0555);
#endif
  // The dry run foresees it.
  run_result r = receive({"/F", "--dry-run"}, opt);
  EXPECT_EQ(r.status, 0);
  const std::string foreseen =
      "\r\n\r\nDry run: 1 packets, 1 files to extract, 0 refused, 0 duplicates; nothing was "
      "changed.\r\nA real run would stop with status 1 before passing anything on: this user "
      "cannot make files in the receive directory rcv\\ (" + t.path + "/rcv/), where the report "
      "is made."
      "\r\nThe report, with the error, would be mailed to user 1 through data\\LOCAL.NET." +
      closing;
  ASSERT_GE(r.out.size(), foreseen.size());
  EXPECT_EQ(r.out.substr(r.out.size() - foreseen.size()), foreseen);

  r = receive({"/F", "--log", "BRIMLET.LOG"}, opt);
#ifndef _WIN32
  ::chmod((t / "rcv").c_str(), 0755);
#endif
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner + "\r\n\r\nError, unable to open temporary file." +
                       "\r\n\r\nSending feedback...");
  const std::string reason = t.path + "/rcv/BRIMLET.TMP: Permission denied (the report and the "
                             "received files are made in the receive directory: let this user "
                             "write it)";
  EXPECT_EQ(r.err, "brimlet: " + reason + "\n");
  EXPECT_EQ(report_of(packets_in("data/LOCAL.NET")),
            "Brimlet v1.10 @2\r\n<start>\r\n\r\n\r\nError, unable to open temporary file.\r\n"
            "\r\n" + signature + "\r\n");
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "receive error Error, unable to open temporary file. (" + reason + ")",
                       "receive end status 1 received 0 replaced 0 kept 0 duplicates 0 refused "
                       "0 passed 0 for-other-nodes 0 bytes 0"}));
  EXPECT_EQ(file("data/EXTERNAL.NET"), external);
  EXPECT_FALSE(exists(t / "data/P0.NET"));
  EXPECT_FALSE(exists(t / "data/BRIMLET.JNL"));
  EXPECT_EQ(list_dir(t / "rcv"), std::vector<std::string>{});
}

TEST_F(RunSays, EachMessageStandsOnItsOwnLineInAMergedStream) {
  // A send into a data directory that cannot be written: the record cannot
  // be made, and stdout and stderr name the same file.
  write_file(t / "NEWS.TXT", "the news");
  write_file(t / "data/BRIMLET.LCK", "");
  write_file(t / "data/P0.NET", "");
  run_options opt;
  std::string why;
  if (!as_bound_user(opt, why)) GTEST_SKIP() << why;
#ifndef _WIN32
  ::chmod((t / "data").c_str(), 0555);
#endif
  const std::string message = "\r\n\r\nError, unable to write data\\BRIMLET.JNL";
  const std::string reason = "brimlet: " + t.path + "/data/BRIMLET.JNL: Permission denied\n";
  run_result apart = receive({"NEWS.TXT", "/N3"}, opt);
  opt.merged = true;
  run_result merged = receive({"NEWS.TXT", "/N3"}, opt);
#ifndef _WIN32
  ::chmod((t / "data").c_str(), 0755);
#endif
  EXPECT_EQ(apart.status, 1);
  EXPECT_EQ(apart.out, banner + message);
  EXPECT_EQ(apart.err, reason);
  EXPECT_EQ(merged.status, 1);
  EXPECT_EQ(merged.out, banner + message + "\r\n" + reason);
  EXPECT_EQ(file("data/P0.NET"), "");
}

TEST_F(RunSays, TheDryRunForeseesAMissingReceiveDirectory) {
  inbound({file_packet(2, 7, new_years_eve, "NEWS.TXT", "the news")});
  std::filesystem::remove(t / "rcv");
  std::string before = snapshot(t.path, {"data/"});
  run_result r = receive({"/F", "--dry-run"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner + "\r\n\r\nDry run: a real run would stop with status 1 before passing "
                            "anything on: this user cannot make files in the receive directory "
                            "rcv\\ (" + shown_path(t.path + "/rcv/") + "), where the report is "
                            "made.\r\nThe report, with the error, would be mailed to user 1 "
                            "through data\\LOCAL.NET." + closing);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(snapshot(t.path, {"data/"}), before);
}
