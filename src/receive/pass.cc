#include "receive/pass.h"

#include "base/console.h"

std::string read_error(const std::string& dos_path) {
  return strf("\r\n\r\nError occurred while reading %s", dos_path.c_str());
}

std::string write_error(const std::string& dos_path) {
  return strf("\r\n\r\nError occured while writing to %s", dos_path.c_str());
}
