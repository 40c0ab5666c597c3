#include <algorithm>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/stop.h"
#include "front/front.h"
#include "packet/board.h"
#include "platform/disk.h"

void refuse_odd_board_files(const settings& s, bool receiving) {
  std::vector<const board::entry*> files;
  for (const board::entry& e : board::entries())
    if (e.must_be_regular && board::used_by(e, s, receiving)) files.push_back(&e);
  // EXTERNAL.NET first: a directory there only means there is nothing to
  // receive, and the others are looked at all the same.
  std::stable_partition(files.begin(), files.end(),
                        [](const board::entry* e) { return e->id == board::file::inbound; });
  std::string inbound = board::path(board::file::inbound, s);
  for (const board::entry* e : files) {
    std::string name = board::path(e->id, s);
    std::string odd = board::odd_of(name);
    if (odd.empty() || (receiving && name == inbound && odd == "a directory, not a file"))
      continue;
    // A log that is a directory is a log that cannot be written: it warns
    // when written, and the run goes on.
    if (e->id == board::file::log && odd == "a directory, not a file") continue;
    say(strf("\r\n\r\nError, %s is %s", name.c_str(), odd.c_str()));
    stop(1);
  }
}
