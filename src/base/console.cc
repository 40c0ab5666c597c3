#include "base/console.h"

#include <cstdarg>
#include <cstdio>
#include <initializer_list>

std::string strf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(size_t(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(size_t(n));
  }
  va_end(again);
  return out;
}

namespace {

bool quiet_run = false;
std::string error_said;
std::string reason_said;

// Messages that tell of an error, which --quiet still prints.
bool is_error(std::string_view text) {
  for (const char* mark : {"Error", "Sorry, files", "Not enough memory", "Couldn't open file",
                           "Read failed", "The damaged rest of", "appended to by another"})
    if (text.find(mark) != std::string_view::npos) return true;
  return false;
}

std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n' && c != '\a') out += c;
  return out;
}

}  // namespace

void set_quiet(bool quiet) { quiet_run = quiet; }

std::string last_error_said() {
  if (error_said.empty()) return "";
  return reason_said.empty() ? error_said : error_said + " (" + reason_said + ")";
}

bool say(std::string_view text) {
  bool error = is_error(text);
  if (error) {
    error_said = one_line(text);
    reason_said.clear();
  }
  if (quiet_run && !error) return true;
  bool whole = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && whole;
}

void say_why(std::optional<disk::failure> why) {
  if (!why) return;
  reason_said = why->path + ": " + why->reason;
  std::fflush(stdout);
  std::fprintf(stderr, "brimlet: %s: %s\n", why->path.c_str(), why->reason.c_str());
}
