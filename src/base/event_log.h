// The board's log (--log FILE): one line per event, appended in one write so
// that two runs never mix inside a line, in a form people and scripts read:
//
//   2026-12-22 14:03:11 receive extract NEWS.TXT 4211 bytes crc32 1a2b3c4d from @7 ok
//
// The time is local time. Names are written with blanks, control bytes and
// bytes past ASCII as \xNN, so a line always splits on its blanks. A log that
// cannot be written is a warning on standard error, never a failed run.
#pragma once

#include <cstdint>
#include <string>

// Starts logging to `path` for a run of `kind` ("send", "receive"); an empty
// path logs nothing.
void open_log(const std::string& path, const std::string& kind);
// Appends "TIME KIND EVENT".
void log_event(const std::string& event);
// A name as a log line carries it.
std::string log_name(const std::string& name);
