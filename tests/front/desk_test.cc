// The file desk: --log, --dry-run, --keep, --dupes, --quiet and --config,
// each on its main path and its edge.
#include <ctime>
#include <sstream>

#include "receive/receive_fixture.h"

namespace {

// The times "YYYY-MM-DD HH:MM:SS" a line may carry for a run between
// `from` and `to`, in a zone `east` seconds ahead of UTC.
std::vector<std::string> stamps(std::time_t from, std::time_t to, long east) {
  // The exact second in which a run writes a line is unknown, so one stamp is built for each
  // second from start to end, both included. Shifting the time by `east` and formatting it as UTC
  // gives the zone's local time without touching the zone of the test process.
  std::vector<std::string> out;
  for (std::time_t t = from; t <= to; ++t) {
    std::time_t local = t + east;
    std::tm tm = utc_time(local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    out.push_back(buf);
  }
  return out;
}

// getline drops the line feed but keeps a CR before it, which log_lines relies on to check the
// line ends. A line feed at the very end of the text adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// `before` and `after` bracket the latest call of timed, and log_lines accepts stamps from that
// span alone. A test that reads the log through log_lines must therefore start the run with timed,
// and remove the log of an earlier run first, because the log is appended to.
struct Desk : ReceiveRun {
  std::time_t before = 0, after = 0;
  run_result timed(std::vector<std::string> args, run_options opt = {}) {
    before = std::time(nullptr);
    run_result r = run_brimlet(t.path, args, opt);
    after = std::time(nullptr);
    return r;
  }
  // The log's lines without their time, each checked to carry a time of the
  // last run in the zone `east` seconds ahead of UTC.
  std::vector<std::string> log_lines(long east) {
    // A stamp takes 19 characters and is followed by a blank, so the event's text starts at
    // position 20. The stamp is checked here and cut off, which lets the tests compare the rest
    // with fixed strings.
    std::vector<std::string> out;
    auto ok = stamps(before, after, east);
    for (std::string l : lines_of(file("BRIMLET.LOG"))) {
      // getline leaves the CR of a CR LF.
      if (log_line_end == "\r\n") {
        EXPECT_TRUE(!l.empty() && l.back() == '\r') << l;
        if (!l.empty() && l.back() == '\r') l.pop_back();
      }
      EXPECT_NE(std::find(ok.begin(), ok.end(), l.substr(0, 19)), ok.end()) << l;
      out.push_back(l.substr(20));
    }
    return out;
  }
  // The leading :: is needed: inside the struct the member's name hides the free function that
  // does the work.
  std::string snapshot() { return ::snapshot(t.path, {"data/", "rcv/"}); }
};

}  // namespace

TEST_F(Desk, LogLinePerEvent) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: limits on the run (RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_AS)";
#else
  // Two hours east of UTC: the log keeps local time.
  run_options zone = time_zone("XYZ-2");
  // The packet with the unusable name comes second in the file, yet its refusal is logged before
  // the extraction. Both packets are passed on, which gives "passed 2", while the byte total
  // counts just the 8 bytes of "the news" that were written.
  inbound({file_packet(2, 7, new_years_eve, "NEWS.TXT", "the news"),
           file_packet(2, 7, new_years_eve, "BAD NAME\x01", "x")});
  run_result r = timed({"--log", "BRIMLET.LOG"}, zone);
  EXPECT_EQ(r.status, 0);
  // crc32("the news") = 0x500eb520
  EXPECT_EQ(log_lines(7200), (std::vector<std::string>{
                                 "receive refuse BAD\\x20NAME\\x01 from @7 unusable file name",
                                 "receive extract NEWS.TXT 8 bytes crc32 500eb520 from @7 ok",
                                 "receive end status 0 received 1 replaced 0 kept 0 duplicates 0 refused 1 passed 2 for-other-nodes 0 bytes 8",
                             }));

  write_file(t / "NEWS.TXT", "the news");
  std::remove((t / "BRIMLET.LOG").c_str());
  // The log was removed first, as lines of the earlier run could carry stamps outside the new
  // span. This run also covers the --log=FILE spelling beside the two-argument one.
  r = timed({"NEWS.TXT", "/N3", "--log=BRIMLET.LOG"}, zone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log_lines(7200), (std::vector<std::string>{
                                 "send NEWS.TXT 8 bytes crc32 500eb520 to @3 ok",
                                 "send end status 0 sent 1 bytes 8",
                             }));

  // An error with the host's reason, and the run's end.
  std::remove((t / "BRIMLET.LOG").c_str());
  // With 990 bytes queued and a limit of 1000, there is room for 10 more. The packet needs 45, 37
  // before the data and 8 of data, so the append must fail partway.
  write_file(t / "data/P0.NET", std::string(990, 'p'));
  r = timed({"NEWS.TXT", "/N3", "--log", "BRIMLET.LOG"}, file_size_limit(1000));
  EXPECT_EQ(r.status, 1);
  // These options replace the ones with the zone, so the stamps are compared with UTC. The end
  // line must follow the error even though the run failed, and it counts nothing as sent.
  EXPECT_EQ(log_lines(0), (std::vector<std::string>{
                              "send error Error occured while writing to data\\P0.NET (" +
                                  t.path + "/data/P0.NET: File too large)",
                              "send end status 1 sent 0 bytes 0",
                          }));

  // A log that cannot be written is a warning, never a failed run.
  r = run_brimlet(t.path, {"NEWS.TXT", "/N3", "--log", "LOGDIR/BRIMLET.LOG"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "brimlet: warning: cannot write the log LOGDIR/BRIMLET.LOG: No such file or "
                   "directory\n");
#endif
}

TEST_F(Desk, DryRunChangesNothingAndTellsWhatARunDoes) {
  // The packet below spells the name old.txt. The plan must still find OLD.TXT and announce a
  // replacement, so this file shows that names are matched without regard to case.
  write_file(t / "rcv/OLD.TXT", "there before");
  packet news = file_packet(2, 7, new_years_eve, "NEWS.TXT", "news");
  packet old = file_packet(2, 7, new_years_eve, "old.txt", "newer");
  packet bad = file_packet(2, 7, new_years_eve, "..", "x");
  packet other = file_packet(5, 7, new_years_eve, "FOR5.TXT", "not ours");
  // The plan lists each packet by its offset in the file. A packet here takes 37 bytes plus its
  // data, so they start at 0, at 41 (37 + 4), at 83 (41 + 42) and at 121 (83 + 38).
  inbound({news, old, bad, other});
  std::string before = snapshot();
  run_result r = run_brimlet(t.path, {"--dry-run"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(snapshot(), before) << "a dry run changes no file";
  EXPECT_EQ(r.out, banner +
                       "\r\n           0  to @2 from @7: extract NEWS.TXT to " +
                       shown_path(t.path + "/rcv/NEWS.TXT") +
                       " (a new file); pass on marked done"
                       "\r\n          41  to @2 from @7: extract old.txt to " +
                       shown_path(t.path + "/rcv/OLD.TXT") +
                       " (replacing the file there); pass on marked done"
                       "\r\n          83  to @2 from @7: refuse ..: unusable file name; pass on "
                       "unchanged"
                       "\r\n         121  to @5 from @7: pass on"
                       "\r\n\r\nDry run: 4 packets, 2 files to extract, 1 refused, 0 duplicates; "
                       "nothing was changed."
                       "\r\nA real run would then rename EXTERNAL.NET to P0.NET (none is queued), "
                       "its packets for this node marked done in it."
                       "\r\nNo report would be mailed: /F was not given." +
                       closing);
  // With P0.NET queued it is appended to; under /F the report is mailed.
  write_file(t / "data/P0.NET", "");
  // An empty P0.NET is enough to change the plan from renaming EXTERNAL.NET to appending its
  // packets, because what counts is that the file exists.
  r = run_brimlet(t.path, {"--dry-run", "/F"});
  std::string end = "\r\nA real run would then append its packets to P0.NET and delete "
                    "EXTERNAL.NET.\r\nThe report would be mailed to user 1 through "
                    "data\\LOCAL.NET." + closing;
  // Just the tail is compared, since the packet list was checked above. The min keeps the
  // subtraction from wrapping when the output is shorter than the expected tail; the whole output
  // is then compared and the check fails with a readable message.
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), end.size())), end) << r.out;
  // A packet for another node is neither received nor refused here, so there is nothing to report
  // and no mail is due even under /F.
  inbound({other});
  r = run_brimlet(t.path, {"--dry-run", "/F"});
  end = "\r\nNo report would be mailed: nothing would be received or refused." + closing;
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), end.size())), end) << r.out;
  // Puts back the state of the first dry run, with the same four packets and no P0.NET, so that
  // the real run can be held to that plan.
  inbound({news, old, bad, other});
  std::remove((t / "data/P0.NET").c_str());
  // The real run does what the dry run said.
  r = run_brimlet(t.path, {});
  EXPECT_EQ(r.status, 0);
  // The order of the packets is kept. The two extracted ones are marked done, while the refused
  // one and the one for node 5 pass through unchanged.
  EXPECT_EQ(file("data/P0.NET"), packet_bytes({done(news), done(old), bad, other}));
  EXPECT_EQ(file("rcv/NEWS.TXT"), "news");
  EXPECT_EQ(file("rcv/OLD.TXT"), "newer");

  // A send says what it would append.
  write_file(t / "NEWS.TXT", "news");
  // The snapshot is taken anew because the real run has changed the board since the first one.
  before = snapshot();
  r = run_brimlet(t.path, {"NEWS.TXT", "/N3", "--dry-run"});
  EXPECT_EQ(r.out, banner + "\r\n\r\nWould append to data\\P0.NET a file packet of 41 bytes: to "
                            "@3 from @2, name NEWS.TXT, 4 bytes of data, crc32 1dd39950; nothing "
                            "was changed." +
                       closing);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Desk, KeepBothOnANameClash) {
  write_file(t / "rcv/NEWS.TXT", "edited by the sysop");
  // With NEWS.TXT and NEWS.001 both taken, the next free name is NEWS.002. A run that tried just
  // the first number would overwrite the file kept last time.
  write_file(t / "rcv/NEWS.001", "kept last time");
  packet news = file_packet(2, 7, new_years_eve, "NEWS.TXT", "redelivered");
  inbound({news});
  run_result r = run_brimlet(t.path, {"--keep", "/F"});
  EXPECT_EQ(r.out, banner + extracting("NEWS.TXT    ", 7) + "successful, kept as NEWS.002." +
                       "\r\n\r\nSending feedback..." + closing);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file("rcv/NEWS.TXT"), "edited by the sysop");
  EXPECT_EQ(file("rcv/NEWS.001"), "kept last time");
  EXPECT_EQ(file("rcv/NEWS.002"), "redelivered");
  std::vector<packet> mail = packets_in("data/LOCAL.NET");
  // A hard stop, because mail[0] is read next and would be out of range if no report had been
  // mailed.
  ASSERT_EQ(mail.size(), 1u);
  // The literal is split after \x03 because a hex escape takes in every hex digit that follows, so
  // the "0" would otherwise become part of it.
  EXPECT_NE(mail[0].text.find("rcv\\NEWS.002\x03" "0 received from system"), std::string::npos);
  EXPECT_NE(mail[0].text.find("    (kept beside the NEWS.TXT that was there)\r\n"),
            std::string::npos);
}

TEST_F(Desk, DuplicatesAreSkipped) {
  packet news = file_packet(2, 7, new_years_eve, "NEWS.TXT", "the news");
  inbound({news});
  // This first run fills the record of received files; the next run can recognise the packet just
  // because this one also had --dupes.
  EXPECT_EQ(run_brimlet(t.path, {"--dupes"}).status, 0);
  write_file(t / "rcv/NEWS.TXT", "edited since");
  // The first packet repeats the earlier delivery and must be skipped. The second has the same
  // name but another time and other data, so it is no duplicate and replaces the edited file.
  inbound({news, file_packet(2, 7, new_years_eve + 1, "NEWS.TXT", "a new issue")});
  // Clears what the first run passed on, so that packet 0 of P0.NET is the duplicate of the second
  // run.
  std::remove((t / "data/P0.NET").c_str());
  run_result r = run_brimlet(t.path, {"--dupes", "--log", "BRIMLET.LOG"});
  EXPECT_EQ(r.out, banner + extracting("NEWS.TXT    ", 7) + "duplicate, not written." +
                       extracting("NEWS.TXT    ", 7) + "successful." + closing);
  EXPECT_EQ(file("rcv/NEWS.TXT"), "a new issue");
  EXPECT_EQ(packets_in("data/P0.NET")[0], done(news)) << "passed on marked done";
  EXPECT_NE(file("BRIMLET.LOG").find("receive duplicate NEWS.TXT 8 bytes crc32 500eb520 from @7 "
                                     "skipped" + log_line_end),
            std::string::npos);

  // A damaged record is set aside and started afresh, with a warning.
  write_file(t / "data/BRIMLET.DUP", "garbage\n");
  // The record that knew this packet has been overwritten with garbage. The same delivery
  // therefore counts as new again and is written over "a new issue".
  inbound({news});
  r = run_brimlet(t.path, {"--dupes"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "brimlet: warning: data\\BRIMLET.DUP was damaged; kept as data\\BRIMLET.DBD, "
                   "started afresh\n");
  EXPECT_EQ(file("data/BRIMLET.DBD"), "garbage\n");
  EXPECT_EQ(file("rcv/NEWS.TXT"), "the news");
}

TEST_F(Desk, DuplicatesAfterAKillDuringTheRecordsUpdate) {
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  packet news = file_packet(2, 7, new_years_eve, "NEWS.TXT", "the news");
  inbound({news});
  // With -P, strace acts on calls that touch BRIMLET.DU$, and the injected signal kills the run at
  // the rename that would turn it into BRIMLET.DUP. That leaves the moment when the new record is
  // written but not yet in place.
  run_result r = run_program(strace, t.path,
                             {"-f", "-qq", "-o", "/dev/null", "-P", "data/BRIMLET.DU$", "-e",
                              "inject=rename:signal=KILL", brimlet_exe(), "--dupes"});
  // A run killed by a signal is reported as -1; another status would mean that the kill did not
  // strike.
  EXPECT_EQ(r.status, -1);
  EXPECT_FALSE(exists(t / "data/BRIMLET.DUP"));
  r = run_brimlet(t.path, {"--dupes"});  // repairs, then receives it once
  EXPECT_EQ(r.status, 0);
  // One packet, not two: the repair and the new run together must not pass the delivery on twice.
  EXPECT_EQ(packets_in("data/P0.NET"), (std::vector<packet>{done(news)}));
  EXPECT_FALSE(exists(t / "data/BRIMLET.DU$"));
  // Delivering the packet once more shows that the repaired run did record it, since it now counts
  // as a duplicate.
  inbound({news});
  r = run_brimlet(t.path, {"--dupes"});
  // Only a duplicate: the line is ended, and the run says what happened.
  EXPECT_EQ(r.out, banner + extracting("NEWS.TXT    ", 7) + "duplicate, not written." +
                       "\r\n\r\nNo file was written; duplicates of files received before: 1." +
                       closing);
}

TEST_F(Desk, QuietPrintsOnlyErrors) {
  inbound({file_packet(2, 7, new_years_eve, "NEWS.TXT", "the news")});
  run_result r = run_brimlet(t.path, {"--quiet", "/F"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file("rcv/NEWS.TXT"), "the news");
  // Errors still go to standard output in quiet mode, but without the banner that opens a normal
  // run.
  r = run_brimlet(t.path, {"--quiet", "MISSING.TXT", "/N3"});
  EXPECT_EQ(r.out, "\r\n\r\nError, could not find file MISSING.TXT");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Desk, AnotherConfigurationFile) {
  temp_dir elsewhere;
  write_file(elsewhere / "node.cfg", "Node @2\r\nData @" + t.path + "/data/\r\nRcv @" + t.path +
                                         "/rcv/\r\n");
  // With the usual file gone, a successful run proves that the settings came from --config. The
  // directories in node.cfg are full host paths, so they do not depend on where that file lies.
  std::remove((t / "BRIMLET.CFG").c_str());
  inbound({file_packet(2, 7, new_years_eve, "NEWS.TXT", "the news")});
  run_result r = run_brimlet(t.path, {"--config", elsewhere / "node.cfg"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(file("rcv/NEWS.TXT"), "the news");
  r = run_brimlet(t.path, {"--check", "--config", elsewhere / "node.cfg"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("A run would work."), std::string::npos);
  // With no argument after it, --config has nothing to read, and the run stops before the banner
  // is printed.
  r = run_brimlet(t.path, {"--config"});
  EXPECT_EQ(r.out, "\r\n\r\nError, --config needs a file name after it");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Desk, QuietPrintsErrorsWhateverTheNamesHold) {
  // Names that hold the words of error messages.
  inbound({file_packet(2, 7, new_years_eve, "Error.txt", "a"),
           file_packet(2, 7, new_years_eve, "Read failed", "b"),
           file_packet(2, 7, new_years_eve, "Sorry, files", "c")});
  // The dry run leaves the inbound file in place, so the real run after it meets the same three
  // names. If quiet mode picked its output by searching for words such as "Error", these names
  // would slip through in both.
  run_result r = run_brimlet(t.path, {"--quiet", "--dry-run"});
  EXPECT_EQ(r.out, "");
  r = run_brimlet(t.path, {"--quiet"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file("rcv/Error.txt"), "a");
  EXPECT_EQ(file("rcv/Sorry, files"), "c");
  write_file(t / "Error.txt", "a");
  r = run_brimlet(t.path, {"--quiet", "Error.txt", "/N3"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  // The counterpart of the runs above: with a file name that also says "Error", a real error must
  // still be printed.
  r = run_brimlet(t.path, {"--quiet", "Error.txt", "/N0"});
  EXPECT_EQ(r.out, "\r\n\r\nError, file to send was specified but no destination node was given");
  EXPECT_EQ(r.status, 1);
}

namespace {

// Control bytes other than the line ends the messages are made of, and the
// byte a terminal may take for the start of a command (0x9B).
std::string stray_bytes(const std::string& out) {
  std::string stray;
  for (size_t i = 0; i < out.size(); ++i) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up: 0x9B would then never
    // equal 0x9B here, and it would also pass as smaller than 0x20.
    unsigned char c = out[i];
    if (c == '\r' && i + 1 < out.size() && out[i + 1] == '\n')
      ++i;
    else if (c < 0x20 || c == 0x7F || c == 0x9B)
      stray += std::to_string(c) + ' ';
  }
  return stray;
}

}  // namespace

TEST_F(Desk, BytesFromPacketsNeverReachTheTerminalRaw) {
  // A name that sets the window title, one that overwrites its line, one
  // that rings, and the 8-bit start of a terminal command (0x9B, which code
  // page 437 holds as a cent sign).
  inbound({file_packet(2, 7, new_years_eve, "\x1B]0;PWNED\x07", "a"),
           file_packet(2, 7, new_years_eve, "A\rFAKE.TXT", "b"),
           file_packet(2, 7, new_years_eve, "\aBELL.TXT", "c"),
           file_packet(2, 7, new_years_eve, "\x9B" "2J.TXT", "d")});
  // The cent sign is expected as its UTF-8 bytes C2 A2, a printable character, whereas the control
  // bytes of the other names appear as escapes in plain text.
  run_result r = run_brimlet(t.path, {"--dry-run"});
  EXPECT_EQ(stray_bytes(r.out), "") << r.out;
  EXPECT_NE(r.out.find("refuse \\x1B]0;PWNED\\x07: unusable file name"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("refuse A\\x0DFAKE.TXT: unusable file name"), std::string::npos);
  EXPECT_NE(r.out.find("refuse \\x07BELL.TXT: unusable file name"), std::string::npos);
  EXPECT_NE(r.out.find("extract \xC2\xA2" "2J.TXT to " + shown_path(t.path + "/rcv/\xC2\xA2" "2J.TXT")),
            std::string::npos);

  r = timed({"--log", "BRIMLET.LOG"});
  EXPECT_EQ(r.status, 0);
  // The name column is 12 characters wide, not 12 bytes: the cent sign takes two bytes but one
  // column, so seven characters are followed by five blanks.
  EXPECT_EQ(r.out, banner + refused(7) + refused(7) + refused(7) +
                       extracting("\xC2\xA2" "2J.TXT     ", 7) + "successful." + closing);
  EXPECT_EQ(stray_bytes(r.out), "");
  // The log differs from the screen: it writes the byte as \x9B instead of converting it to a cent
  // sign.
  EXPECT_EQ(log_lines(0), (std::vector<std::string>{
                              "receive refuse \\x1B]0;PWNED\\x07 from @7 unusable file name",
                              "receive refuse A\\x0DFAKE.TXT from @7 unusable file name",
                              "receive refuse \\x07BELL.TXT from @7 unusable file name",
                              "receive extract \\x9B2J.TXT 1 bytes crc32 98dd4acc from @7 ok",
                              "receive end status 0 received 1 replaced 0 kept 0 duplicates 0 refused 3 passed 4 for-other-nodes 0 bytes 1",
                          }));
}

TEST_F(Desk, ALogLineIsAlwaysOneLine) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: a line feed in a directory name";
#else
  // The host's reason names a path that holds a line feed and the text of a
  // line of its own: it stays on the error's line.
  std::string forged = "d\n2026-12-22 10:00:00 send X.TXT 1 bytes crc32 00000000 to @3 ok";
  // The directory has to exist so that the missing file, and not the directory, is what the error
  // is about.
  make_dir(t / forged);
  std::string shown_dir = "d\\x0A2026-12-22 10:00:00 send X.TXT 1 bytes crc32 00000000 to @3 ok";
  run_result r = timed({forged + "/NEWS.TXT", "/N3", "--log", "BRIMLET.LOG"});
  EXPECT_EQ(r.status, 1);
  std::string reason = t.path + "/" + shown_dir + "/NEWS.TXT: No such file or directory";
  EXPECT_EQ(r.err, "brimlet: " + reason + "\n");
  EXPECT_EQ(log_lines(0), (std::vector<std::string>{
                              "send error Error, could not find file " + shown_dir +
                                  "/NEWS.TXT (" + reason + ")",
                              "send end status 1 sent 0 bytes 0",
                          }));
  // As a data directory it is refused before anything is made, on one line.
  std::remove((t / "BRIMLET.LOG").c_str());
  // The file to send now exists, which leaves the data directory as the sole cause of the failure.
  write_file(t / "NEWS.TXT", "news");
  r = timed({"NEWS.TXT", "/N3", "/D" + forged, "--log", "BRIMLET.LOG"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log_lines(0), (std::vector<std::string>{
                              "send error Error, the data directory given with /D, " + shown_dir +
                                  "\\, holds a control byte (\\x0A), which no path holds: "
                                  "remove it.",
                              "send end status 1 sent 0 bytes 0",
                          }));
  // Nothing was created in the directory, neither a packet file nor a lock file, so the refusal
  // came before the run touched it.
  EXPECT_TRUE(list_dir(t / forged).empty());
#endif
}
