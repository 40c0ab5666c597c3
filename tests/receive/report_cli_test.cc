// The receive report and the feedback mail it becomes under option F.
#include <ctime>
#include <filesystem>

#include "receive/receive_fixture.h"

namespace {

// Each literal ends right after \x03 because a hex escape swallows every hex digit behind it:
// "\x032B" would be read as one escape, not as byte 3 followed by "2B".
const std::string title = "\x03" "2Brimlet v1.10 report\x03" "0";
const std::string signature =
    "\x03" "1Brimlet version 1\x03" "2.\x03" "110  \x03" "2<\x03" "105/19/91\x03" "2>\x03"
    "1  by Quillmoor \x03" "7[\x03" "1VLM\x03" "7]\x03" "0";

// Gives only the first of a file's two lines. The "(sent at" line is left to the caller because it
// depends on the time zone of the run.
std::string received(const std::string& path, unsigned from) {
  return "File \x03" "5" + path + "\x03" "0 received from system \x03" "3@" +
         std::to_string(from) + "\x03" "0\r\n";
}

// The report's second line for each second a run may have started in (UTC).
std::vector<std::string> start_lines(std::time_t from, std::time_t to) {
  std::vector<std::string> lines;
  // Both ends count: a run between seconds 100 and 102 gives three candidate lines, and one that
  // begins and ends in the same second gives one.
  for (std::time_t when = from; when <= to; ++when) {
    std::tm t = utc_time(when);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y\r\n", &t);
    lines.push_back(buf);
  }
  return lines;
}

// Call run() before mailed_report(): it sets the two times that the mail's send time and the
// report's start line are checked against. While both are zero, no present-day mail can pass.
struct Feedback : ReceiveRun {
  std::time_t before = 0, after = 0;
  run_result run(std::vector<std::string> args, run_options opt = {}) {
    // The moment the program reads its clock is unknown, so the clock is read on both sides of the
    // run to bracket it.
    before = std::time(nullptr);
    run_result r = receive(args, opt);
    after = std::time(nullptr);
    return r;
  }
  // The one mail packet in LOCAL.NET, checked field by field; returns the
  // report it carries with its start-time line replaced by "<start>".
  std::string mailed_report() {
    auto mail = packets_in("data/LOCAL.NET");
    // An ASSERT_ macro returns without a value, which does not compile in a function returning a
    // string; hence the expectation followed by a plain return. A missing LOCAL.NET reads as no
    // packets and ends here too.
    EXPECT_EQ(mail.size(), 1u);
    if (mail.size() != 1) return "";
    const net_header& h = mail[0].h;
    EXPECT_EQ(h.tonode, 0);
    EXPECT_EQ(h.touser, 1);
    EXPECT_EQ(h.fromnode, 0);
    EXPECT_EQ(h.fromuser, 0xFFFF);
    EXPECT_EQ(h.maintype, MAIN_TYPE_MAIL);
    EXPECT_EQ(h.minortype, 0);
    EXPECT_EQ(h.listlen, 0);
    EXPECT_EQ(h.method, 0);
    EXPECT_GE(h.sendtime, before);
    EXPECT_LE(h.sendtime, after);
    const std::string& text = mail[0].text;
    // The length covers the whole text: the title, the zero byte that ends it, and the report.
    EXPECT_EQ(h.length, text.size());
    // The zero is added as a char so that it is really compared; a "\0" literal would append
    // nothing.
    EXPECT_EQ(text.substr(0, title.size() + 1), title + '\0');
    std::string report = text.substr(title.size() + 1);
    const std::string first = "Brimlet v1.10 @2\r\n";
    EXPECT_EQ(report.substr(0, first.size()), first);
    // The search begins behind the first line, so it finds the end of the start-time line. That
    // line keeps its "\r\n" when cut out, as the candidates from start_lines have it.
    size_t line_end = report.find("\r\n", first.size());
    std::string start = report.substr(first.size(), line_end + 2 - first.size());
    auto lines = start_lines(before, after);
    EXPECT_NE(std::find(lines.begin(), lines.end(), start), lines.end()) << start;
    return first + "<start>\r\n" + report.substr(line_end + 2);
  }
};

}  // namespace

// The middle packet is for node 3, so it must show neither on the screen nor in the report of node
// 2.
TEST_F(Feedback, TwoFilesMailedAsOneReport) {
  inbound({file_packet(2, 1, new_years_eve, "ONE.TXT", "1"),
           file_packet(3, 1, new_years_eve, "NOTOURS.TXT", "x"),
           file_packet(2, 4, new_years_eve + 3600, "TWO.TXT", "2")});
  // The leftover must not leak into the new report, and the directory listing at the end shows
  // that it is gone.
  write_file(t / "rcv/BRIMLET.TMP", "leftover from an earlier run\r\n");
  net_header earlier_h;
  earlier_h.maintype = 2;
  std::string earlier = packet_bytes({make_packet(earlier_h, "already queued")});
  write_file(t / "data/LOCAL.NET", earlier);

  run_result r = run({"/F"});
  EXPECT_EQ(r.out, banner + extracting("ONE.TXT     ", 1) + "successful." +
                       extracting("TWO.TXT     ", 4) + "successful." +
                       "\r\n\r\nSending feedback..." + closing);
  EXPECT_EQ(r.status, 0);
  std::string local = file("data/LOCAL.NET");
  // The mail is appended behind what was queued. This must hold before going on, since the next
  // line cuts off that many bytes to leave mailed_report() the single packet it expects.
  ASSERT_EQ(local.substr(0, earlier.size()), earlier);
  write_file(t / "data/LOCAL.NET", local.substr(earlier.size()));
  // The second file was sent 3600 seconds after 23:59:58, which turns the day, the month and the
  // year.
  EXPECT_EQ(mailed_report(), "Brimlet v1.10 @2\r\n<start>\r\n" + received("rcv\\ONE.TXT", 1) +
                                 "    (sent at 23:59:58 on 12/31/26)\r\n" +
                                 received("rcv\\TWO.TXT", 4) +
                                 "    (sent at 00:59:58 on 01/01/27)\r\n" + "\r\n" + signature +
                                 "\r\n");
  EXPECT_EQ(list_dir(t / "rcv"), (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));
}

// A POSIX TZ value counts hours west of UTC: EST5 turns 23:59:58 into 18:59:58, and JST-9 moves it
// nine hours on, to 08:59:58 the next day.
TEST_F(Feedback, SentAtLineInLocalTime) {
  struct {
    const char* tz;
    const char* line;
  } cases[] = {
      {"UTC", "    (sent at 23:59:58 on 12/31/26)\r\n"},
      {"EST5", "    (sent at 18:59:58 on 12/31/26)\r\n"},
      {"JST-9", "    (sent at 08:59:58 on 01/01/27)\r\n"},
  };
  for (const auto& c : cases) {
    // Mail is appended, so without this the file would still hold the previous zone's report. The
    // first round has nothing to remove, and the result is ignored.
    std::remove((t / "data/LOCAL.NET").c_str());
    std::remove((t / "rcv/T.TXT").c_str());  // a new file each time, replacing none
    inbound({file_packet(2, 1, new_years_eve, "T.TXT", "t")});
    EXPECT_EQ(run({"/F"}, time_zone(c.tz)).status, 0);
    std::string local = file("data/LOCAL.NET");
    EXPECT_NE(local.find(received("rcv\\T.TXT", 1) + c.line), std::string::npos) << c.tz;
  }
}

// The first run receives a file but lacks the option; the second has it, in its other spelling,
// but finds only a packet for node 3.
TEST_F(Feedback, NoMailWithoutOptionFOrWithNothingToTell) {
  inbound({file_packet(2, 1, new_years_eve, "A.TXT", "a")});
  run_result r = run({});
  EXPECT_EQ(r.out, banner + extracting("A.TXT       ", 1) + "successful." + closing);
  EXPECT_FALSE(exists(t / "data/LOCAL.NET"));
  EXPECT_FALSE(exists(t / "rcv/BRIMLET.TMP"));

  inbound({file_packet(3, 1, new_years_eve, "B.TXT", "b")});
  r = run({"-f"});
  EXPECT_EQ(r.out, banner + nothing_extracted + closing);
  EXPECT_FALSE(exists(t / "data/LOCAL.NET"));
  EXPECT_FALSE(exists(t / "rcv/BRIMLET.TMP"));
}

TEST_F(Feedback, ErrorRunMailsTheErrorLine) {
  packet cut = file_packet(2, 1, new_years_eve, "CUT.TXT", "cut short");
  std::string whole = packet_bytes({cut});
  // The first packet takes 38 bytes. The second has nine bytes of content instead of one, so 46,
  // and losing its last byte leaves the 45 bytes from offset 38 that the message names.
  write_file(t / "data/EXTERNAL.NET",
             packet_bytes({file_packet(2, 1, new_years_eve, "A.TXT", "a")}) +
                 whole.substr(0, whole.size() - 1));
  run_result r = run({"/F"});
  const std::string kept =
      "\r\n\r\nThe damaged rest of data\\EXTERNAL.NET, 45 bytes from offset 38, is kept as "
      "data\\EXTERNAL.B01";
  EXPECT_EQ(r.out, banner + extracting("A.TXT       ", 1) + "successful." +
                       "\r\n\r\nError occurred while reading data\\EXTERNAL.NET" + kept +
                       "\r\n\r\nSending feedback...");
  EXPECT_EQ(r.status, 1);
  // The file extracted before the damage is still reported, and the error follows it with the same
  // text about the kept rest as on the screen.
  EXPECT_EQ(mailed_report(), "Brimlet v1.10 @2\r\n<start>\r\n" + received("rcv\\A.TXT", 1) +
                                 "    (sent at 23:59:58 on 12/31/26)\r\n" +
                                 "\r\n\r\nError occurred while reading data\\EXTERNAL.NET\r\n" +
                                 kept + "\r\n\r\n" + signature + "\r\n");
  EXPECT_FALSE(exists(t / "rcv/BRIMLET.TMP"));
}

TEST_F(Feedback, CreateFailureIsNotInTheReport) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: limits on the run (RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_AS)";
#else
  // With eight open files allowed (the lock file and its directory held
  // among them), the received file's is the one that cannot be had.
  inbound({file_packet(2, 1, new_years_eve, "A.TXT", "a")});
  run_result r = run({"/F"}, open_file_limit(8));
  EXPECT_EQ(r.out, banner + extracting("A.TXT       ", 1) +
                       "Error, unable to create file rcv\\A.TXT" + "\r\n\r\nSending feedback...");
  EXPECT_EQ(r.status, 1);
  // Neither the file nor the failure gets a line: the signature follows the start line directly,
  // yet the mail is still sent.
  EXPECT_EQ(mailed_report(), "Brimlet v1.10 @2\r\n<start>\r\n\r\n" + signature + "\r\n");
#endif
}

TEST_F(Feedback, RefusedPacketIsReported) {
  inbound({file_packet(2, 5, new_years_eve, "..", "x")});
  run_result r = run({"/F"});
  // A refusal gives the report something to tell, so mail goes out although nothing was extracted.
  // It is no error either: the status stays 0.
  EXPECT_EQ(r.out,
            banner + refused(5) + "\r\n\r\nSending feedback..." + nothing_extracted + closing);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(mailed_report(), "Brimlet v1.10 @2\r\n<start>\r\n"
                             "Refused file packet from system @5: unusable file name\r\n"
                             "\r\n" + signature + "\r\n");
}

TEST_F(Feedback, MailThatCannotBeAppendedLeavesLocalNetAsItWas) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: limits on the run (RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_AS)";
#else
  const std::string fail = "\r\n\r\nError, unable to send feedback to data\\LOCAL.NET";
  // LOCAL.NET is immutable: it cannot be opened at all.
  inbound({file_packet(2, 1, new_years_eve, "A.TXT", "a")});
  write_file(t / "data/LOCAL.NET", "");
  // Setting the flag needs privileges and a file system that supports it; where it fails, only
  // this part is passed over.
  if (std::system(("chattr +i '" + t / "data/LOCAL.NET" + "' 2>/dev/null").c_str()) == 0) {
    run_result r = run({"/F"});
    // An immutable file cannot be deleted, so the flag has to go before the removal below and the
    // clean-up of the directory.
    std::system(("chattr -i '" + t / "data/LOCAL.NET" + "'").c_str());
    // The sysop asked for the report: a run that could not mail it failed.
    EXPECT_EQ(r.out, banner + extracting("A.TXT       ", 1) + "successful." +
                         "\r\n\r\nSending feedback..." + fail);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(t / "data/EXTERNAL.NET"));
    EXPECT_EQ(file("data/LOCAL.NET"), "");
  }
  std::filesystem::remove(t / "data/LOCAL.NET");

  // LOCAL.NET fills up half-way through the mail.
  std::string earlier(950, 'l');
  write_file(t / "data/LOCAL.NET", earlier);
  inbound({file_packet(2, 1, new_years_eve, "B.TXT", "b")});
  run_result r = run({"/F", "--log", "data/BRIMLET.LOG"}, file_size_limit(1000));
  EXPECT_EQ(r.out, banner + extracting("B.TXT       ", 1) + "successful." +
                       "\r\n\r\nSending feedback..." + fail);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("data/LOCAL.NET"), earlier);
  // The log's closing lines say why the run failed.
  std::string log = file("data/BRIMLET.LOG");
  EXPECT_NE(log.find(" receive error Error, unable to send feedback to data\\LOCAL.NET"),
            std::string::npos) << log;
  EXPECT_NE(log.find(" receive end status 1"), std::string::npos) << log;
  EXPECT_FALSE(exists(t / "data/EXTERNAL.NET")) << "the pass itself stands";
  EXPECT_FALSE(exists(t / "rcv/BRIMLET.TMP"));

  // On an error run the status stays 1.
  write_file(t / "data/EXTERNAL.NET", std::string(30, 'z'));  // a header announcing too much
  // LOCAL.NET still holds its 950 bytes, so the mail fails here as well, this time after a read
  // error.
  r = run({"/F"}, file_size_limit(1000));
  EXPECT_EQ(r.out, banner + "\r\n\r\nError occurred while reading data\\EXTERNAL.NET" +
                       "\r\n\r\nThe damaged rest of data\\EXTERNAL.NET, 30 bytes from offset 0, is "
                       "kept as data\\EXTERNAL.B01" +
                       "\r\n\r\nSending feedback..." + fail);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("data/LOCAL.NET"), earlier);
#endif
}
