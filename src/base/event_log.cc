#include "base/event_log.h"

#include <cstdio>
#include <ctime>

#include "base/console.h"
#include "platform/disk.h"
#include "platform/process.h"

namespace {

std::string log_path;
std::string run_kind;
bool warned = false;

std::string now_local() {
  std::tm t = host::local_time(std::time(nullptr));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
  return buf;
}

}  // namespace

void open_log(const std::string& path, const std::string& kind) {
  log_path = path;
  run_kind = kind;
  warned = false;
  tally() = run_tally{};  // each run counts from nothing, also several in one process
}

void log_event(const std::string& event) {
  if (log_path.empty()) return;
  // One line whatever the event holds: a stray line end would start a line
  // of its own, with a time the run never wrote.
  std::string text;
  for (unsigned char c : event) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      text += buf;
    } else {
      text += char(c);
    }
  }
  std::string line = now_local() + " " + run_kind + " " + text + disk::text_line_end();
  disk::file log = disk::open(disk::host_path(log_path), disk::open_for::appending);
  disk::append_trace trace;
  disk::result r = disk::result::failed(log.why());
  if (log.is_open())
    r = disk::append(log, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()),
                     trace);
  // A log's trouble is not the run's: it is told here, once, and goes no further.
  const auto& why = r.why();
  if (!r && !warned) {
    warned = true;
    say_on_stderr("warning: cannot write the log " + log_path + ": " +
                  (why ? why->reason : std::string("unknown error")));
  }
}

run_tally& tally() {
  static run_tally t;
  return t;
}

std::string tally_counts() {
  const run_tally& t = tally();
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  if (run_kind == "send") return "sent " + n(t.sent) + " bytes " + n(t.bytes);
  return "received " + n(t.received) + " replaced " + n(t.replaced) + " kept " + n(t.kept) +
         " duplicates " + n(t.duplicates) + " refused " + n(t.refused) + " passed " +
         n(t.passed) + " for-other-nodes " + n(t.for_other_nodes) + " bytes " + n(t.bytes) +
         (t.rules ? " by-sender-rule " + n(t.refused_by_sender) + " by-size-rule " +
                        n(t.refused_by_size) + " held " + n(t.held)
                  : std::string());
}

std::string tally_none_for_us(std::uint16_t thisnode) {
  const run_tally& t = tally();
  if (run_kind == "send" || t.for_this_node > 0 || t.other_nodes.empty()) return "";
  std::string text = "none for this node @" + std::to_string(thisnode) + ": file packets for";
  for (std::uint16_t node : t.other_nodes) text += " @" + std::to_string(node);
  return text;
}

std::string closing_line(int status, bool with_kind) {
  return (with_kind ? run_kind + " " : std::string()) + "end status " + std::to_string(status) +
         " " + tally_counts();
}

std::string log_name(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out.empty() ? "\\x00" : out;
}
