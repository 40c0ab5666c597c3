// The run's clock: every time the run writes (a packet's send time, a sent
// note's age) is read here, so that a run reads one clock and a test can set
// it. A packet carries its time in 32 bits, so the clock is judged against
// what a board can stamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Seconds since 1970-01-01 00:00 UTC, as the host's clock reads now.
std::int64_t clock_now();
// Makes clock_now() read `fixed` from now on; nullopt gives the host's back.
// For tests, in the process that calls it.
void set_clock_for_tests(std::optional<std::int64_t> fixed);

// Whether `t` is a time a board's clock can rightly read: from 1980 on, and
// before what a packet's 32 bits hold (2106-02-07 06:28:16 UTC). A clock
// outside reads wrong: a board without a clock before its time is set, or
// one set far off.
bool clock_plausible(std::int64_t t);
// "YYYY-MM-DD HH:MM:SS UTC", for any time, the year as long as it needs.
std::string utc_text(std::int64_t t);
// Where `now` lies outside clock_plausible, a warning on standard error and
// in the log; `stamped` (when given) is the 32-bit time a send stamps its
// packet with, said with it. Nothing when the clock reads right.
void warn_if_clock_wrong(std::int64_t now, std::optional<std::uint32_t> stamped = std::nullopt);
