/*
 * Builds the texts for failed reads and writes, turns a lost hold on the board into a stop, and
 * stamps the input so a later look can tell whether it stood still.
 */
#include "receive/pass.h"

#include <chrono>

#include "base/console.h"
#include "packet/held_lock.h"

std::string read_error(const std::string& dos_path) {
  return strf("\r\n\r\nError occurred while reading %s", dos_path.c_str());
}

std::string write_error(const std::string& dos_path) {
  return strf("\r\n\r\nError occured while writing to %s", dos_path.c_str());
}

outcome board_still_held() {
  // Nothing back means the board is still held, and the default outcome lets the run go on.
  std::optional<lost_board> lost = board_lost();
  if (!lost) return {};
  stopped s{lost->message, false, lost->why};
  s.board_lost = true;
  return s;
}

void look_at_first(inbound_file& file) {
  file.first_look = disk::stamp_of(file.in.f);
  file.first_look_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
}
