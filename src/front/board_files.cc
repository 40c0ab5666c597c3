#include <string>
#include <vector>

#include "base/console.h"
#include "base/stop.h"
#include "front/front.h"
#include "packet/run_record.h"
#include "platform/disk.h"
#include "receive/receive_run.h"

void refuse_odd_board_files(const settings& s, bool receiving) {
  std::vector<std::string> files;
  if (receiving) files.push_back(s.datadir + "EXTERNAL.NET");
  files.push_back(s.datadir + "P0.NET");
  if (receiving && s.globalfeedback) files.push_back(s.datadir + "LOCAL.NET");
  files.push_back(record_path(s.datadir));
  files.push_back(s.datadir + "BRIMLET.LCK");
  if (receiving && s.dupes) files.push_back(dupes_path(s));
  if (!s.logfile.empty()) files.push_back(s.logfile);
  for (const std::string& name : files) {
    std::string odd = disk::odd_board_file(disk::host_path(name));
    // An EXTERNAL.NET that is a directory means there is nothing to receive.
    if (odd.empty() || (receiving && name == files.front() && odd == "a directory, not a file"))
      continue;
    say(strf("\r\n\r\nError, %s is %s", name.c_str(), odd.c_str()));
    stop(1);
  }
}
