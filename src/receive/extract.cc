#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "front/console.h"
#include "front/support.h"
#include "packet/packets.h"
#include "platform/disk.h"
#include "receive/receive_run.h"

namespace {

// A name that would leave the receive directory, hide in it, or hit a file
// this run itself uses is not written.
bool usable_name(const receive_run& run, const std::string& name, const std::string& path) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  const settings& s = run.s;
  const std::string own[] = {run.report.name, run.inbound, run.outbound, s.datadir + "LOCAL.NET",
                             "BRIMLET.CFG"};
  std::string target = disk::identity(path);
  for (const std::string& file : own)
    if (disk::identity(file) == target) return false;
  return true;
}

// A fresh file beside `target`, to be renamed over it once complete.
disk::file create_temp_beside(const std::string& target, std::string& temp) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = dir + strf(".brimlet-%ld-%d.tmp", long(::getpid()), attempt);
    disk::file f = disk::create_new_host(temp);
    if (f.is_open()) return f;
    if (errno != EEXIST) break;
  }
  return disk::file();
}

std::string sent_at(std::uint32_t sendtime) {
  std::time_t when = std::time_t(sendtime);
  std::tm t{};
  localtime_r(&when, &t);
  return strf("    (sent at %02d:%02d:%02d on %02d/%02d/%02d)", t.tm_hour, t.tm_min, t.tm_sec,
              t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
}

}  // namespace

void extract(receive_run& run, net_header& h, std::span<const std::uint8_t> text) {
  const settings& s = run.s;
  std::string name = text.size() >= name_field_size ? stripfn(carried_name(text)) : "";
  std::string path = s.rcvdir + name;
  if (text.size() < name_field_size || !usable_name(run, name, path)) {
    say(strf("\r\n*** Refused file packet from system @%u: unusable file name",
             unsigned(h.fromnode)));
    alf(run.report.f,
        strf("Refused file packet from system @%u: unusable file name", unsigned(h.fromnode)));
    run.refused = true;
    return;
  }

  say(strf("\r\n*** Extracting file %-12.12s [sent from system @%u]... ", name.c_str(),
           unsigned(h.fromnode)));
  // Written under a temporary name and put in place whole, so a failure
  // never leaves a part of a file, nor spoils one that was there.
  std::string target = disk::host_path(path);
  std::string temp;
  disk::file f = create_temp_beside(target, temp);
  if (!f.is_open()) fail(run, strf("Error, unable to create file %s", path.c_str()), false);
  if (!disk::write(f, text.subspan(name_field_size))) {
    f.close();
    disk::remove_host(temp);
    fail(run, strf("\r\n\r\nError occured while writing to file %s", path.c_str()));
  }
  f.close();
  if (!disk::rename_host(temp, target)) {
    disk::remove_host(temp);
    fail(run, strf("Error, unable to create file %s", path.c_str()), false);
  }
  say("successful.");

  alf(run.report.f, "File " + colour('5') + path + colour('0') + " received from system " +
                        colour('3') + strf("@%u", unsigned(h.fromnode)) + colour('0'));
  alf(run.report.f, sent_at(h.sendtime));
  run.extracted = true;
  h.maintype = MAIN_TYPE_DONE;
}
