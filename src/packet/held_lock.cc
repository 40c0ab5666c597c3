/*
 * Keeps the lock and its DOS path in two file-scope variables while a board_hold lives, so that
 * board_lost can test the lock from anywhere and stop_if_board_lost can report the loss and stop
 * the run.
 */
#include "packet/held_lock.h"

#include "base/console.h"
#include "base/stop.h"

namespace {

// The run's lock, while a board_hold lives.
const disk::run_lock* held = nullptr;
std::string held_name;

}  // namespace

board_hold::board_hold(const disk::run_lock& lock, std::string dos_path) {
  // Only the address is kept, so the lock must outlive this hold.
  held = &lock;
  held_name = std::move(dos_path);
}

board_hold::~board_hold() {
  held = nullptr;
  held_name.clear();
}

std::optional<lost_board> board_lost() {
  if (!held) return std::nullopt;
  disk::result r = disk::still_locked(*held);
  if (r) return std::nullopt;
  return lost_board{
      strf("\r\n\r\nError, %s was deleted or replaced while this run held it, so another run "
           "may be using the board: this run stopped before its next change. Run it again",
           held_name.c_str()),
      r.why().value_or(disk::failure{held_name, "not the file this run locked"})};
}

void stop_if_board_lost() {
  std::optional<lost_board> lost = board_lost();
  if (!lost) return;
  say(lost->message, said::error);
  say_why(lost->why);
  stop(1);
}
