#include "base/clock.h"

#include <cstdio>
#include <ctime>

#include "base/console.h"
#include "base/event_log.h"
#include "platform/process.h"

namespace {

std::optional<std::int64_t> fixed_clock;

constexpr std::int64_t first_plausible = 315532800;  // 1980-01-01 00:00:00 UTC
constexpr std::int64_t past_32_bits = std::int64_t(1) << 32;

// Days since 1970-01-01 to a civil date, for any day (proleptic Gregorian).
void civil_of(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) {
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned doe = unsigned(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = std::int64_t(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

}  // namespace

std::int64_t clock_now() {
  if (fixed_clock) return *fixed_clock;
  return std::int64_t(std::time(nullptr));
}

void set_clock_for_tests(std::optional<std::int64_t> fixed) { fixed_clock = fixed; }

bool clock_plausible(std::int64_t t) { return t >= first_plausible && t < past_32_bits; }

std::string utc_text(std::int64_t t) {
  std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  std::int64_t secs = t - days * 86400;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_of(days, y, m, d);
  return strf("%04lld-%02u-%02u %02u:%02u:%02u UTC", (long long)y, m, d, unsigned(secs / 3600),
              unsigned(secs / 60 % 60), unsigned(secs % 60));
}

void warn_if_clock_wrong(std::int64_t now, std::optional<std::uint32_t> stamped) {
  if (clock_plausible(now)) return;
  const char* what = now < first_plausible ? "before 1980" : "past what a packet's 32-bit time holds";
  std::string text = strf("the clock reads %s, %s", utc_text(now).c_str(), what);
  if (stamped) text += strf("; this send stamps its packet %s", utc_text(*stamped).c_str());
  std::fflush(stdout);
  host::put_text(stderr, "brimlet: warning: " + text + "\n");
  log_event("warning " + text);
}
