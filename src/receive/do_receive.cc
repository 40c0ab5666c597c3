#include "receive/do_receive.h"

#include "front/console.h"
#include "front/stop.h"
#include "front/support.h"
#include "packet/packets.h"
#include "platform/disk.h"
#include "receive/receive_run.h"

void fail(receive_run& run, const std::string& message, bool to_report) {
  say(message);
  if (to_report) alf(run.report.f, message);
  run.in.f.close();
  roll_back(run.out);
  do_exit(run.s, run.report, 1, true);
  stop(1);  // do_exit ends the run for a non-zero status; this says so
}

namespace {

// However the run ends before its pass is complete (running out of memory
// for a packet included), P0.NET goes back to how it was and the report goes.
struct pass_guard {
  receive_run& run;
  ~pass_guard() {
    roll_back(run.out);
    // Also after do_exit closed it: the report never outlives the run.
    run.report.f.close();
    if (!run.report.name.empty()) disk::remove(run.report.name);
  }
};

}  // namespace

int do_receive(const settings& s) {
  receive_run run(s);
  pass_guard guard{run};
  if (!open_report(s, run.report)) {
    say("\r\n\r\nError, unable to open temporary file.");
    do_exit(s, run.report, 1, false);
  }

  run.inbound = s.datadir + "EXTERNAL.NET";
  if (!open_packets(run.inbound, run.in))
    fail(run, strf("\r\n\r\nError, unable to open %s", run.inbound.c_str()));
  const std::string read_error =
      strf("\r\n\r\nError occurred while reading %s", run.inbound.c_str());

  net_header h;
  header_read next = read_header(run.in, h);
  run.outbound = s.datadir + "P0.NET";
  bool out_open = open_append(run.outbound, run.out);
  const std::string write_error =
      strf("\r\n\r\nError occured while writing to %s", run.outbound.c_str());

  // One packet in memory at a time: header, then node list and text.
  for (;;) {
    if (next == header_read::error) fail(run, read_error);
    if (next != header_read::packet) break;  // a tail shorter than a header is ignored
    if (!out_open) fail(run, strf("Error, could not create %s", run.outbound.c_str()));
    std::vector<std::uint8_t> body;
    if (read_body(run.in, h, body) != body_read::ok) fail(run, read_error);

    if (is_file_packet_for(h, s.thisnode))
      extract(run, h, std::span<const std::uint8_t>(body).subspan(std::size_t(h.listlen) * 2));

    if (!append(run.out, encode(h)) || !append(run.out, body)) fail(run, write_error);
    next = read_header(run.in, h);
  }

  // EXTERNAL.NET goes only after a complete pass; if it cannot go, the
  // packets just passed on are taken back, or the next run would send them
  // out a second time.
  run.in.f.close();
  if (!disk::remove(run.inbound))
    fail(run, strf("\r\n\r\nError, unable to delete %s", run.inbound.c_str()));
  run.out.f.close();

  do_exit(s, run.report, 0, run.extracted || run.refused);
  return run.extracted ? 1 : 0;
}
