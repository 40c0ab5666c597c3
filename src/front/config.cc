#include <cstdint>

#include "base/console.h"
#include "front/front.h"
#include "base/stop.h"
#include "base/support.h"
#include "platform/disk.h"

namespace {

constexpr std::uint8_t end_of_data = 0x1A;

// A cursor over the configuration text; it never moves past the 0x1A that
// ends the data.
struct cursor {
  const std::vector<std::uint8_t>& text;
  size_t pos = 0;

  bool at_end() const { return pos >= text.size() || text[pos] == end_of_data; }

  void skip_past_at() {
    while (!at_end() && text[pos] != '@') ++pos;
    if (!at_end()) ++pos;
  }

  std::string rest_of_line() {
    std::string value;
    while (!at_end() && text[pos] != '\r' && text[pos] != '\n') value += char(text[pos++]);
    return value;
  }

  std::uint16_t number() {
    std::uint16_t value = 0;  // wraps modulo 65536, as the field does
    while (!at_end() && text[pos] >= '0' && text[pos] <= '9')
      value = std::uint16_t(value * 10 + (text[pos++] - '0'));
    return value;
  }
};

}  // namespace

std::vector<std::uint8_t> ReadFile(std::string_view path) {
  disk::file f = disk::open(disk::host_path_once(path), disk::open_for::board);
  if (!f.is_open()) {
    say("\r\n\aCouldn't open file", said::error);
    say_why(f.why());
    stop(1);
  }
  auto n = disk::length_when_opened(f);  // nobody writes it while a run reads it
  if (!n) {
    say("\r\n\aRead failed", said::error);
    say_why(n.why());
    stop(1);
  }
  // Room for the data and the end-of-data byte after it.
  std::vector<std::uint8_t> buf = malloca(*n + 1);
  buf.resize(std::size_t(*n) + 1);
  disk::valued<std::size_t> got = disk::read(f, std::span(buf.data(), size_t(*n)));
  if (!got || std::uint64_t(*got) != *n) {
    say("\r\n\aRead failed", said::error);
    say_why(got.why());
    stop(1);
  }
  f.close();
  buf[size_t(*n)] = end_of_data;
  return buf;
}

void parse_config(const std::vector<std::uint8_t>& text, settings& s) {
  cursor c{text};
  c.skip_past_at();
  s.thisnode = c.number();
  c.skip_past_at();
  s.datadir = c.rest_of_line();
  c.skip_past_at();
  s.rcvdir = c.rest_of_line();
}

std::vector<std::uint8_t> read_in_data(settings& s) {
  std::vector<std::uint8_t> text = ReadFile(s.config);
  parse_config(text, s);
  return text;
}
