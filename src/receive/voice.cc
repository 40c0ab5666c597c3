#include "receive/voice.h"

#include <algorithm>
#include <ctime>

#include "base/console.h"
#include "base/event_log.h"
#include "platform/process.h"

namespace {

std::string sent_at(std::uint32_t sendtime) {
  std::tm t = host::local_time(std::time_t(sendtime));
  return strf("    (sent at %02d:%02d:%02d on %02d/%02d/%02d)", t.tm_hour, t.tm_min, t.tm_sec,
              t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
}

std::string success(const event& e) {
  std::string said = e.stored == e.name ? std::string("successful.")
                                        : "successful, kept as " + shown_dos(e.stored) + ".";
  if (!e.routed.empty()) said += "\r\n    (" + shown(e.routed) + ")";
  return said;
}

std::string from(const event& e) { return strf("from @%u", unsigned(e.sender)); }

std::string refused_from(const event& e) {
  return strf("Refused file packet from system @%u: ", unsigned(e.sender));
}

// The receive directory's setting, as the file's DOS path starts with it.
std::string dir_of(const event& e) { return e.path.substr(0, e.path.size() - e.stored.size()); }

// Writes the lines at the front that no file before them holds back.
void write_ready(voice& v) {
  while (!v.waiting.empty() && v.waiting.front().ready) {
    waiting_line& w = v.waiting.front();
    for (const std::string& line : w.lines) {
      if (w.whole)
        report_line(v.report, line);
      else
        note(v.report, line);
    }
    if (!w.of_file && !w.whole) --v.waiting_text;
    v.waiting.pop_front();
  }
}

// The lines of a file that waits, now known; those they held back follow.
// The files wait in the order they came, each before the lines after it.
void settle(voice& v, const event& e) {
  auto at = std::lower_bound(v.waiting.begin(), v.waiting.end(), e.serial,
                             [](const waiting_line& w, int serial) { return w.file < serial; });
  if (at == v.waiting.end() || !at->of_file || at->file != e.serial || at->ready) return;
  waiting_line& w = *at;
  w.lines = report_text(e);
  w.ready = true;
  write_ready(v);
}

// A line of its own: written now, unless files before it wait.
void line(voice& v, std::vector<std::string> lines, bool whole) {
  if (lines.empty()) return;
  if (!whole) ++v.waiting_text;
  v.waiting.push_back({std::move(lines), v.last_file, false, true, whole});
  write_ready(v);
}

}  // namespace

std::string screen_text(const event& e) {
  switch (e.kind) {
    case happening::extracting:
      // Cut or filled to 12 characters before it is shown in the host's.
      return strf("\r\n*** Extracting file %s [sent from system @%u]... ",
                  shown_dos(strf("%-12.12s", e.name.c_str())).c_str(), unsigned(e.sender));
    case happening::written:
      // Only a file that is there can refuse to be replaced: one that
      // replaces a file is said to be received once it is in place.
      return e.replaces ? "" : success(e);
    case happening::received:
      return e.replaces && !e.stopping ? success(e) : "";
    case happening::duplicate:
      return "duplicate, not written.";
    case happening::refused:
      return "\r\n*** " + refused_from(e) + e.detail;
    case happening::name_refused:
      return "\r\n*** " + refused_from(e) + shown_in(dir_of(e), e.stored) +
             " could not take its name";
    case happening::held:
      return "\r\n    (held as " + shown(e.detail) + ")";
    case happening::error:
      return e.detail;
    case happening::dropped:
    case happening::passed_by:
      break;
  }
  return "";
}

std::vector<std::string> report_text(const event& e) {
  switch (e.kind) {
    case happening::received: {
      // The report's two lines are the board's own text, a replaced file's
      // too: the log and the counts say that it replaced one.
      std::vector<std::string> lines = {
          "File " + colour('5') + e.path + colour('0') + " received from system " + colour('3') +
              strf("@%u", unsigned(e.sender)) + colour('0'),
          sent_at(e.sendtime)};
      if (e.stored != e.name) lines.push_back("    (kept beside the " + e.name + " that was there)");
      if (!e.routed.empty()) lines.push_back("    (" + e.routed + ")");
      return lines;
    }
    case happening::refused:
      return {refused_from(e) + e.detail};
    case happening::name_refused:
      return {refused_from(e) + e.path + " could not take its name"};
    case happening::duplicate:
      return {"Duplicate of a file received before: " + e.name + " from system " +
              strf("@%u", unsigned(e.sender))};
    case happening::error:
      if (e.to_report) return {e.detail};
      break;
    case happening::extracting:
    case happening::written:
    case happening::dropped:
    case happening::held:
    case happening::passed_by:
      break;
  }
  return {};
}

std::string log_text(const event& e) {
  std::string sized = strf(" %llu bytes crc32 %08x ", (unsigned long long)e.size, e.crc);
  switch (e.kind) {
    case happening::received:
      return "extract " + log_name(e.name) + sized + from(e) + " " +
             (e.stored != e.name ? "kept as " + log_name(e.stored)
              : e.replaces       ? std::string("replaced")
                                 : std::string("ok"));
    case happening::duplicate:
      return "duplicate " + log_name(e.name) + sized + from(e) + " skipped";
    case happening::refused:
      return "refuse " + log_name(e.name) + " " + from(e) + " " + e.detail;
    case happening::name_refused:
      return "refuse " + log_name(e.name) + " " + from(e) + " could not take its name";
    case happening::held:
      return "hold " + log_name(e.name) + " " + from(e) + " as " + log_name(e.detail);
    case happening::extracting:
    case happening::written:
    case happening::dropped:
    case happening::passed_by:
    case happening::error:  // the run's closing lines carry it
      break;
  }
  return "";
}

void to_screen(const event& e) {
  std::string text = screen_text(e);
  if (e.kind == happening::error)
    say(text, said::error);
  else if (!text.empty())
    say(text);
  if (e.kind == happening::error || e.kind == happening::name_refused) say_why(e.why);
}

void to_report(voice& v, const event& e) {
  switch (e.kind) {
    case happening::written:
      v.last_file = e.serial;
      v.waiting.push_back({{}, e.serial, true, false, false});
      return;
    case happening::received:
    case happening::name_refused:
    case happening::dropped:
      settle(v, e);
      return;
    case happening::refused:
    case happening::duplicate:
    case happening::error:
      line(v, report_text(e), e.kind == happening::error);
      return;
    case happening::extracting:
    case happening::held:
    case happening::passed_by:
      return;
  }
}

void to_log(const event& e) {
  std::string text = log_text(e);
  if (!text.empty()) log_event(text);
  // Where a route rule sent it, on a line of its own.
  if (e.kind == happening::received && !e.routed_log.empty())
    log_event("route " + log_name(e.name) + " " + from(e) + " " + e.routed_log);
}

void to_counts(const event& e) {
  run_tally& t = tally();
  switch (e.kind) {
    case happening::received:
      ++t.received;
      t.bytes += e.size;
      if (e.stored != e.name) ++t.kept;
      else if (e.replaces) ++t.replaced;
      return;
    case happening::duplicate:
      ++t.duplicates;
      return;
    case happening::refused:
    case happening::name_refused:
      ++t.refused;
      if (e.by_sender) ++t.refused_by_sender;
      if (e.by_size) ++t.refused_by_size;
      return;
    case happening::held:
      ++t.held;
      return;
    case happening::extracting:
    case happening::written:
    case happening::dropped:
    case happening::passed_by:
    case happening::error:
      return;
  }
}

event error_event(std::string message, std::optional<disk::failure> why, bool to_report) {
  event e;
  e.kind = happening::error;
  e.detail = std::move(message);
  e.why = std::move(why);
  e.to_report = to_report;
  return e;
}

void happened(voice& v, const event& e) {
  to_screen(e);
  to_report(v, e);
  to_log(e);
  to_counts(e);
  for (const auto& render : v.more) render(e);
}
