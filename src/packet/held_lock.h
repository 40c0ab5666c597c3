// The lock a run holds on its board, for the steps that change the board's
// files to ask whether the run still holds it: a lock file deleted or
// replaced while a run holds it would let a second run take a lock of its
// own and change the same files at the same time.
#pragma once

#include <optional>
#include <string>

#include "platform/disk.h"

// Makes `lock`, taken on the lock file at DOS path `dos_path`, the run's for
// as long as this lives; a run without one asks about nothing.
class board_hold {
 public:
  board_hold(const disk::run_lock& lock, std::string dos_path);
  ~board_hold();
  board_hold(const board_hold&) = delete;
  board_hold& operator=(const board_hold&) = delete;
};

// Why the run no longer holds its board: what it says on the screen, and the
// host's side of it.
struct lost_board {
  std::string message;
  disk::failure why;
};
// Nothing while the lock file the run holds is still the one of its name
// (one look at the name), or the run holds no lock.
std::optional<lost_board> board_lost();
// Stops the run, saying why, when it no longer holds its board: for a step
// before which the run has nothing to put back.
void stop_if_board_lost();
