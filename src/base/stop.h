// Ending a run on the spot. The part that meets an error prints its message
// and calls stop(); main catches the result and returns the status.
#pragma once

struct run_stopped {
  int status;
};

[[noreturn]] inline void stop(int status) { throw run_stopped{status}; }
