// The receipt reads what happened as the screen, the report and the log do:
// a renderer added to the voice. A refusal is noted once its bytes have gone
// by, with their CRC-32 and whether it was held; each sender's lines stand
// in the order their packets came, whatever order their files were settled in.
#include "receive/receipt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/event_log.h"
#include "base/rules.h"
#include "base/console.h"

namespace {

event told(happening kind, const std::string& name, std::uint16_t from, std::uint64_t at,
           std::uint32_t crc = 0) {
  event e;
  e.kind = kind;
  e.name = e.stored = name;
  e.path = "rcv\\" + name;
  e.sender = from;
  e.at = at;
  e.size = name.size();
  e.crc = crc;
  return e;
}

event refused(const std::string& name, std::uint16_t from, std::uint64_t at) {
  event e = told(happening::refused, name, from, at);
  e.detail = "refused by rule 2 of BRIMLET.RUL";
  return e;
}

// The lines of one sender's receipt that tell of its files.
std::string files_told(const receipt_book& b, std::size_t sender) {
  std::string text = receipt_text(b, b.senders[sender].second, 1798761598);
  std::size_t from = text.find("sent:\r\n") + 7;
  return text.substr(from, text.find("\r\n\r\n", from) + 2 - from);
}

std::string line(const std::string& name, unsigned size, std::uint32_t crc, const std::string& what) {
  return strf("%-12s %10u bytes  CRC-32 %08X  ", name.c_str(), size, unsigned(crc)) + what + "\r\n";
}

}  // namespace

TEST(Receipt, ReadsWhatHappenedAsTheVoiceTellsIt) {
  settings s;
  s.thisnode = 2;
  parse_rules("receipt *\n", s.rules);
  ASSERT_TRUE(s.rules.problems.empty());
  s.rules.in_force = true;
  receipt_book b = receipts_of(s);
  report_file rep;
  rep.in_memory = true;
  voice v(rep);
  v.more.push_back([&b](const event& e) { to_receipt(b, e); });

  event kept = told(happening::received, "K.TXT", 9, 200, 0xC0FFEE);
  kept.stored = "K.001";
  kept.routed_dir = "area\\";
  const std::vector<event> pass = {
      told(happening::written, "A.TXT", 7, 0),
      // Too many lines wait: the file before it is put in place while the
      // refused file's bytes still go by.
      refused("R.TXT", 3, 100),
      told(happening::received, "A.TXT", 7, 0, 0xA),
      told(happening::held, "R.TXT", 3, 100),
      told(happening::passed_by, "R.TXT", 3, 100, 0x12345678),
      told(happening::written, "K.TXT", 9, 200),
      refused("S.TXT", 9, 250),
      told(happening::passed_by, "S.TXT", 9, 250, 0x5),
      kept,
      told(happening::written, "N.TXT", 9, 300),
      told(happening::name_refused, "N.TXT", 9, 300, 0x6),
      told(happening::duplicate, "D.TXT", 9, 350, 0x7),
      // Neither has a receipt, though the rule names every sender: one has
      // no number, the other is this system.
      refused("Z.TXT", 0, 400),
      told(happening::passed_by, "Z.TXT", 0, 400, 0x8),
      told(happening::received, "O.TXT", 2, 500, 0x9),
  };
  testing::internal::CaptureStdout();
  for (const event& e : pass) happened(v, e);
  testing::internal::GetCapturedStdout();
  tally() = run_tally{};

  EXPECT_EQ(receipt_senders(b), "@7, @3, @9") << "each sender where its first file was noted";
  ASSERT_EQ(b.senders.size(), 3u);
  EXPECT_EQ(files_told(b, 0), line("A.TXT", 5, 0xA, "received"));
  EXPECT_EQ(files_told(b, 1), line("R.TXT", 5, 0x12345678,
                                   "refused: refused by rule 2 of BRIMLET.RUL (held for the sysop)"));
  EXPECT_EQ(files_told(b, 2),
            line("K.TXT", 5, 0xC0FFEE,
                 "received, kept as K.001 beside the file of that name, routed to area\\") +
                line("S.TXT", 5, 0x5, "refused: refused by rule 2 of BRIMLET.RUL") +
                line("N.TXT", 5, 0x6, "refused: could not take its name") +
                line("D.TXT", 5, 0x7, "a duplicate of a file received before: not written"));
}
