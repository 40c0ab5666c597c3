/*
 * Allocates buffers, handles paths and writes lines; failed allocation ends the run through
 * stop(), while file failures return false.
 */
#include "base/support.h"

#include <new>
#include <stdexcept>

#include "base/console.h"
#include "base/stop.h"

std::vector<std::uint8_t> malloca(std::uint64_t n) {
  // A size past the vector's limit throws length_error, not bad_alloc; both fall through to the
  // message.
  try {
    return std::vector<std::uint8_t>(size_t(n) + 1);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  say(strf("Not enough memory, needed %llu bytes\r\n", (unsigned long long)n), said::error);
  stop(1);
}

std::string stripfn(std::string_view path) {
  size_t cut = path.find_last_of("\\:/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool exist(std::string_view path) {
  std::optional<disk::failure> why;
  return exist(path, why);
}

bool exist(std::string_view path, std::optional<disk::failure>& why) {
  disk::file f = disk::open(disk::host_path(path), disk::open_for::read);
  why = f.why();
  // Some hosts open a directory for reading, so opening alone is not enough.
  return f.is_open() && disk::is_regular(f);
}

void checkslash(std::string& dir) {
  // An empty string becomes "\", and "DATA/" becomes "DATA/\".
  if (dir.empty() || dir.back() != '\\') dir += '\\';
}

bool alf(disk::file& fd, std::string_view text) {
  std::string line(text);
  line += "\r\n";
  return bool(disk::write(fd, line));
}
