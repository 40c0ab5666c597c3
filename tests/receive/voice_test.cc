// The report's order: a file's lines stand where the file came and are
// written once it is in place or not; the lines after it wait with it,
// whatever order the files are settled in. Renderers added to the voice are
// told each event once, in order.
#include "receive/voice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/event_log.h"

namespace {

event file_event(happening kind, const std::string& name, int serial, bool replaces = false) {
  event e;
  e.kind = kind;
  e.name = e.stored = name;
  e.path = "rcv\\" + name;
  e.sender = 7;
  e.sendtime = 1798761598;
  e.serial = serial;
  e.replaces = replaces;
  return e;
}

event refusal(const std::string& name, happening kind = happening::refused) {
  event e = file_event(kind, name, -1);
  e.detail = "unusable file name";
  return e;
}

// The report's lines about packets, as the file or memory holds them.
std::string report_of(report_file& r) {
  flush_notes(r);
  return r.text;
}

std::string lines(const std::vector<event>& events) {
  std::string out;
  for (const event& e : events)
    for (const std::string& line : report_text(e)) out += line + "\r\n";
  return out;
}

}  // namespace

TEST(Voice, TheReportKeepsThePacketsOrderWhateverOrderFilesAreSettledIn) {
  const event a = file_event(happening::written, "A.TXT", 0);
  const event b = file_event(happening::written, "B.TXT", 1);
  const event r = file_event(happening::written, "R.TXT", 1, true);
  const event a_in = file_event(happening::received, "A.TXT", 0);
  const event b_out = file_event(happening::name_refused, "B.TXT", 1);
  const event x = refusal("X");
  const event dup = refusal("D.TXT", happening::duplicate);
  event r_in = file_event(happening::received, "R.TXT", 1, true);
  r_in.stopping = true;
  const event error = error_event("\r\n\r\nError, run stopped by a signal", std::nullopt, true);
  struct {
    const char* what;
    std::vector<event> told;
    std::vector<event> reported;  // the events whose lines the report holds, in order
  } cases[] = {
      {"a refusal waits for the file before it", {a, x, a_in}, {a_in, x}},
      {"a refusal with nothing waiting goes at once", {x, a, a_in}, {x, a_in}},
      {"a file refused at its rename is told where it came",
       {a, b, dup, a_in, b_out}, {a_in, b_out, dup}},
      {"files settled out of order as the run stops",
       {a, r, x, file_event(happening::dropped, "A.TXT", 0), r_in}, {r_in, x}},
      {"a file settled before the one ahead of it waits for it",
       {a, r, x, r_in, file_event(happening::dropped, "A.TXT", 0)}, {r_in, x}},
      {"the error after the files that wait", {a, error, a_in}, {a_in, error}},
      {"an error the report does not carry",
       {a, error_event("\r\n\r\nError", std::nullopt, false), a_in}, {a_in}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    report_file rep;
    rep.in_memory = true;
    voice v(rep);
    std::vector<happening> seen;
    v.more.push_back([&seen](const event& e) { seen.push_back(e.kind); });
    testing::internal::CaptureStdout();
    for (const event& e : c.told) happened(v, e);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(report_of(rep), lines(c.reported));
    EXPECT_TRUE(v.waiting.empty());
    EXPECT_EQ(v.waiting_text, 0u);
    std::vector<happening> told;
    for (const event& e : c.told) told.push_back(e.kind);
    EXPECT_EQ(seen, told) << "an added renderer is told each event once, in order";
  }
  tally() = run_tally{};
}

// The lines about packets stop at the report's bound; the error that stops
// the run is written past it, after them.
TEST(Voice, AnErrorIsReportedPastTheBound) {
  report_file rep;
  rep.in_memory = true;
  voice v(rep);
  testing::internal::CaptureStdout();
  const event x = refusal("X");
  const std::string line = lines({x});
  std::uint64_t fit = report_bound / line.size();
  for (std::uint64_t i = 0; i < fit + 10; ++i) happened(v, x);
  happened(v, error_event("Error, run stopped", std::nullopt, true));
  testing::internal::GetCapturedStdout();
  std::string want;
  for (std::uint64_t i = 0; i < fit; ++i) want += line;
  EXPECT_EQ(report_of(rep), want + "Error, run stopped\r\n");
  EXPECT_EQ(rep.left_out, 10u);
  tally() = run_tally{};
}
