#include "receive/dry_run.h"

#include <algorithm>

#include "base/crc32.h"
#include "base/console.h"
#include "base/stop.h"
#include "packet/board.h"
#include "packet/packets.h"
#include "packet/run_record.h"
#include "receive/receive_run.h"

namespace {

// EXTERNAL.NET through one buffer; a read that fails ends the run with the
// system's message.
struct reader {
  byte_stream in;
  const std::string& name;

  template <typename Use>
  std::uint64_t take(std::uint64_t want, Use&& use) {
    std::uint64_t got = in.take(want, use);
    if (in.failed) {
      say(strf("\r\n\r\nError occurred while reading %s", name.c_str()), said::error);
      say_why();
      stop(1);
    }
    return got;
  }
  std::uint64_t pos() const { return in.pos; }
};

}  // namespace

void dry_receive(const settings& s) {
  receive_run run(s);
  run.inbound = board::path(board::file::inbound, s);
  run.outbound = board::path(board::file::outbound, s);
  run.record = record_path(s.datadir);
  run.report.name = board::path(board::file::report, s);
  disk::file in = disk::open_board_read(run.inbound);
  auto size = disk::length(in);
  if (!in.is_open() || !size || !prepare_names(run)) {
    say(strf("\r\n\r\nError, unable to open %s", run.inbound.c_str()), said::error);
    say_why();
    stop(1);
  }
  if (s.dupes) {
    // Read only: a damaged record is only reported.
    load_dupes(run);
  }
  if (disk::status_host(disk::host_path(run.record)).state == disk::host_status::present)
    say(strf("\r\n\r\nAn interrupted run left %s: a real run would repair from it first.",
             run.record.c_str()));

  // A real run hands EXTERNAL.NET over as P0.NET when none is queued and it
  // is a file of one name this run may write; otherwise it copies and deletes.
  auto links = disk::link_count(in);
  bool hand_over =
      disk::status_host(disk::host_path(run.outbound)).state == disk::host_status::missing &&
      links && *links == 1 && disk::can_write_host(in.path());
  bool damaged = false;

  reader r{byte_stream{std::move(in)}, run.inbound};
  unsigned packets = 0, extracts = 0, refusals = 0, duplicates = 0;
  for (;;) {
    std::uint64_t offset = r.pos();
    std::vector<std::uint8_t> head;
    auto keep = [](std::vector<std::uint8_t>& into) {
      return [&into](std::span<const std::uint8_t> p) { into.insert(into.end(), p.begin(), p.end()); };
    };
    std::uint64_t got = r.take(net_header_size, keep(head));
    if (got == 0) break;
    std::string at = strf("\r\n  %10llu  ", (unsigned long long)offset);
    if (got < net_header_size) {
      say(at + strf("%llu bytes, shorter than a header: ignored", (unsigned long long)got));
      break;
    }
    net_header h = decode(std::span<const std::uint8_t, net_header_size>(head.data(), net_header_size));
    std::uint64_t body = body_size(h);
    if (offset + net_header_size + body > *size) {
      say(at + strf("damaged: the rest, %llu bytes, would be kept as %s and the run "
                    "would end with status 1",
                    (unsigned long long)(*size - offset),
                    board::path(board::file::set_aside, s).c_str()));
      damaged = true;
      break;
    }
    ++packets;
    std::string line = at + strf("to @%u from @%u: ", unsigned(h.tonode), unsigned(h.fromnode));
    if (!is_file_packet_for(h, s.thisnode)) {
      r.take(body, [](std::span<const std::uint8_t>) {});
      say(line + "pass on");
      continue;
    }
    std::vector<std::uint8_t> start;
    std::uint64_t list = std::uint64_t(h.listlen) * 2;
    r.take(list, [](std::span<const std::uint8_t>) {});
    std::uint64_t named = std::min<std::uint64_t>(h.length, name_field_size);
    r.take(named, keep(start));
    decision d = decide(run, h, start);
    extraction x;
    x.name = d.name;
    x.fromnode = h.fromnode;
    x.sendtime = h.sendtime;
    r.take(h.length - named, [&x](std::span<const std::uint8_t> p) {
      x.crc = crc32_update(x.crc, p);
      x.size += p.size();
    });
    if (!d.refused.empty()) {
      ++refusals;
      say(line + "refuse " + shown_dos(d.name) + ": " + d.refused + "; pass on unchanged");
    } else if (s.dupes && seen_before(run, x)) {
      ++duplicates;
      say(line + "skip " + shown_dos(d.name) + ", a duplicate; pass on marked done");
    } else {
      ++extracts;
      std::string how = d.stored != d.name ? "kept beside the file there as " + shown_dos(d.stored)
                        : d.replaces       ? "replacing the file there"
                                           : "a new file";
      say(line + "extract " + shown_dos(d.name) + " to " + shown(disk::absolute(d.target)) +
          " (" + how + "); pass on marked done");
      size_t slash = d.target.rfind('/');
      disk::note_created(run.rcv, slash == std::string::npos ? d.target : d.target.substr(slash + 1));
    }
  }
  say(strf("\r\n\r\nDry run: %u packets, %u files to extract, %u refused, %u duplicates; "
           "nothing was changed.",
           packets, extracts, refusals, duplicates));
  say(hand_over && !damaged
          ? "\r\nA real run would then rename EXTERNAL.NET to P0.NET (none is queued), its "
            "packets for this node marked done in it."
          : "\r\nA real run would then append its packets to P0.NET and delete EXTERNAL.NET.");
  if (!s.globalfeedback)
    say("\r\nNo report would be mailed: /F was not given.");
  else if (extracts + refusals + duplicates > 0 || damaged)
    say(strf("\r\nThe report would be mailed to user 1 through %s.",
             board::path(board::file::local, s).c_str()));
  else
    say("\r\nNo report would be mailed: nothing would be received or refused.");
}
