#include "receive/report.h"

#include <algorithm>
#include <exception>

#include "platform/process.h"
#include "base/console.h"
#include "base/event_log.h"
#include "base/stop.h"
#include "base/support.h"
#include "packet/board.h"
#include "packet/packet_file.h"
#include "packet/packets.h"
#include "platform/whole_file.h"

std::string colour(char digit) { return std::string("\x03") + digit; }

std::string version_str() {
  return colour('1') + "Brimlet version 1" + colour('2') + "." + colour('1') + "10  " +
         colour('2') + "<" + colour('1') + "05/19/91" + colour('2') + ">" + colour('1') +
         "  by Quillmoor " + colour('7') + "[" + colour('1') + "VLM" + colour('7') + "]" +
         colour('0');
}

std::string mail_title() { return colour('2') + "Brimlet v1.10 report" + colour('0'); }

std::string report_time(std::time_t when) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t = host::local_time(when);
  return strf("%s %s %02d %02d:%02d:%02d %4d", days[t.tm_wday], months[t.tm_mon], t.tm_mday,
              t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
}

void note(report_file& r, const std::string& line) {
  if (r.noted + line.size() + 2 > report_bound) {
    ++r.left_out;
    return;
  }
  r.noted += line.size() + 2;
  r.waiting += line;
  r.waiting += "\r\n";
  if (r.waiting.size() >= 8192) flush_notes(r);
}

void flush_notes(report_file& r) {
  if (r.waiting.empty()) return;
  if (r.in_memory)
    r.text += r.waiting;
  else
    disk::write(r.f, r.waiting);
  r.waiting.clear();
}

void report_line(report_file& r, std::string_view line) {
  flush_notes(r);  // the lines about packets come first
  if (!r.in_memory) {
    alf(r.f, line);
    return;
  }
  r.text += line;
  r.text += "\r\n";
}

bool open_report(const settings& s, report_file& r) {
  r.name = board::path(board::file::report, s);
  // The name is made anew without following a link, so a planted link never
  // takes the report outside the board; its other cases go when the
  // receive directory is first read for a received file (dir_index::sweep),
  // as lookups take the name as written first.
  disk::host_path_t host = disk::host_path_as_named(r.name);
  disk::remove(host);
  r.f = disk::open(host, disk::open_for::create_new);
  r.in_memory = !r.f.is_open();
  report_line(r, strf("Brimlet v1.10 @%u", unsigned(s.thisnode)));
  report_line(r, report_time(std::time(nullptr)));
  return !r.in_memory;
}

namespace {

// What the report's file holds, read from its start.
disk::result read_back(disk::file& f, std::string& text) {
  if (disk::result r = disk::seek(f, 0); !r) return r;
  text.clear();
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    disk::valued<std::size_t> n = disk::read(f, buf);
    if (!n) return disk::result::failed(n.why());
    text.append(buf.begin(), buf.begin() + std::ptrdiff_t(*n));
    if (*n < buf.size()) return {};
  }
}

// Title, a zero byte and the whole report, as one mail packet at the end of
// LOCAL.NET, in one write, then synced. LOCAL.NET gains the whole packet or
// nothing; when a failed mail cannot be taken back, `left_cut` says so.
disk::result mail_report(report_file& r, const std::string& local, bool& left_cut) {
  std::string text = r.text;
  if (!r.in_memory && r.f.is_open()) {
    // Read back through the handle that wrote it: the file is the run's own.
    if (disk::result back = read_back(r.f, text); !back) return back;
    r.f.close();
  } else if (!r.in_memory) {
    disk::whole got = disk::read_whole(disk::host_path_as_named(r.name), text);
    if (got != disk::whole_read::done) return disk::result::failed(got.why);
  }

  std::string title = mail_title();
  std::uint64_t text_size = title.size() + 1 + text.size();
  // A mail that cannot be built is a failed mail, never the end of the run.
  std::vector<std::uint8_t> packet;
  try {
    packet.resize(std::size_t(net_header_size + text_size));
  } catch (const std::exception&) {
    return disk::result::failed();
  }
  encode(mail_packet_header(std::uint32_t(std::time(nullptr)), std::uint32_t(text_size)),
         std::span<std::uint8_t, net_header_size>(packet.data(), net_header_size));
  std::copy(title.begin(), title.end(), packet.begin() + net_header_size);
  std::copy(text.begin(), text.end(), packet.begin() + std::ptrdiff_t(net_header_size + title.size() + 1));

  packet_appender out;
  if (disk::result opened = open_append(local, out); !opened) return opened;
  // Named in the record first, so the next run knows it for ours whatever
  // the network software does with LOCAL.NET meanwhile.
  if (r.rec)
    if (disk::result named = add_mail(r.record, *r.rec, appended_of(out, packet)); !named)
      return named;
  disk::result sent = append(out, packet);
  if (sent) sent = commit(out);
  if (sent) {
    out.f.close();
    return sent;
  }
  if (roll_back(out) != put_back::done) left_cut = true;
  drop_if_made_empty(out);
  return sent;
}

}  // namespace

void do_exit(const settings& s, report_file& r, int status, bool allow) {
  flush_notes(r);
  if (s.globalfeedback && allow) {
    say("\r\n\r\nSending feedback...");
    if (r.left_out > 0) {
      report_line(r, strf("(%llu more lines left out of this report)",
                          (unsigned long long)r.left_out));
      // What the lines left out would have said, summed up.
      report_line(r, "In all: " + tally_counts());
    }
    report_line(r, "");
    report_line(r, version_str());
    std::string local = board::path(board::file::local, s);
    if (disk::result mailed = mail_report(r, local, r.mail_left_cut); !mailed) {
      say(strf("\r\n\r\nError, unable to send feedback to %s", local.c_str()), said::error);
      say_why(mailed.why());
      // The sysop asked for the report: a run that could not mail it failed.
      status = 1;
    }
  }
  r.f.close();
  // Gone: the job's end need not remove it again.
  if (!r.name.empty() && disk::remove(disk::host_path_as_named(r.name))) r.name.clear();
  if (status != 0) stop(status);
}
