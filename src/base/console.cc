#include "base/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdint>

#include "base/cp437.h"
#include "platform/process.h"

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
bool mid_line = false;  // standard output's last message has not ended its line
std::string error_said;
std::string reason_said;

void put_byte(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", c);
  out += buf;
}

// A message on one line for the log: the line ends and the bell that frame
// it go, anything else below a blank is written as \xNN.
std::string one_line(std::string_view text) {
  auto framing = [](char c) { return c == '\r' || c == '\n' || c == '\a'; };
  while (!text.empty() && framing(text.front())) text.remove_prefix(1);
  while (!text.empty() && framing(text.back())) text.remove_suffix(1);
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F)
      put_byte(out, c);
    else
      out += char(c);
  }
  return out;
}

}  // namespace

void set_quiet(bool quiet) { quiet_run = quiet; }

std::string last_error_said() {
  if (error_said.empty()) return "";
  return reason_said.empty() ? error_said : error_said + " (" + reason_said + ")";
}

bool say(std::string_view text, said kind) {
  if (kind == said::error) {
    error_said = one_line(text);
    reason_said.clear();
  }
  if (quiet_run && kind != said::error) return true;
  return say_always(text);
}

bool say_always(std::string_view text) {
  if (!text.empty()) mid_line = text.back() != '\n';
  return host::put_text(stdout, text);
}

void say_on_stderr(const std::string& text) {
  std::fflush(stdout);
  std::string line = "brimlet: " + text + "\n";
  if (mid_line && host::streams_shared()) line = "\r\n" + line;
  mid_line = false;
  host::put_text(stderr, line);
}

void say_why(const std::optional<disk::failure>& why) {
  if (!why) return;
  reason_said = shown(why->path) + ": " + shown(why->reason);
  say_on_stderr(reason_said);
}

std::string shown(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = text[i];
    std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3
                                 : (b & 0xF8) == 0xF0 ? 4 : 0;
    std::uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool whole = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; whole && k < n; ++k) {
      unsigned char next = text[i + k];
      whole = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms and surrogates are not UTF-8 either.
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    whole = whole && c >= least[n] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    if (!whole) {
      put_byte(out, b);
      ++i;
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      for (std::size_t k = 0; k < n; ++k) put_byte(out, text[i + k]);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string shown_dos(std::string_view name) { return shown(cp437_to_utf8(name)); }

std::string shown_in(std::string_view dir, std::string_view dos_name) {
  return shown(dir) + shown_dos(dos_name);
}
