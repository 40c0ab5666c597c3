#include <string>
#include <vector>

#include "front/front.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // A signal, a closed console or a file-size limit must end the run through
  // its put-back, never half-way.
  host::catch_stop_signals();
  host::binary_console();
  host::buffer_own_output();
  return run(host::arguments(argc, argv));
}
