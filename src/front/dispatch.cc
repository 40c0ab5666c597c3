#include "front/console.h"
#include "front/front.h"
#include "front/stop.h"
#include "front/support.h"
#include "receive/do_receive.h"
#include "send/send_file.h"

namespace {

void dispatch(const settings& s) {
  if (!s.sendfile.empty()) {
    if (s.destnode == 0) {
      say("\r\n\r\nError, file to send was specified but no destination node was given");
      stop(1);
    }
    if (!exist(s.sendfile)) {
      say(strf("\r\n\r\nError, could not find file %s", s.sendfile.c_str()));
      stop(1);
    }
    send_file(s, s.sendfile);
    return;
  }
  if (exist(s.datadir + "EXTERNAL.NET")) {
    if (do_receive(s) == 0) say("\rEXTERNAL.NET did not contain Brimlet packets.");
  } else {
    say("\r\nThere was no EXTERNAL.NET file.");
  }
}

}  // namespace

int run(const std::vector<std::string>& args) {
  try {
    settings s;
    show_info();
    read_in_data(s);
    apply_options(args, s);
    dispatch(s);
    say("\r\n\r\nNormal program termination.");
    return 0;
  } catch (const run_stopped& stopped) {
    return stopped.status;
  }
}
