/*
 * Builds printf-style strings and writes messages to standard output and failure reasons to
 * standard error, flushing standard output each time.
 */
#include "front/console.h"

#include <cstdarg>
#include <cstdio>

std::string strf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // Measuring uses up args, so the writing pass needs its own copy.
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    // vsnprintf also writes a NUL: "abc" gives n = 3, takes 4 bytes, then is cut back to 3.
    out.resize(size_t(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(size_t(n));
  }
  va_end(again);
  return out;
}

bool say(std::string_view text) {
  bool whole = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // The flush comes first in the test, so it runs even after a short write.
  return std::fflush(stdout) == 0 && whole;
}

void say_why(std::optional<disk::failure> why) {
  if (!why) return;
  std::fflush(stdout);
  std::fprintf(stderr, "brimlet: %s: %s\n", why->path.c_str(), why->reason.c_str());
}
