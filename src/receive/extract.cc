#include <cerrno>
#include <ctime>

#include "front/console.h"
#include "front/support.h"
#include "packet/packets.h"
#include "packet/run_record.h"
#include "platform/disk.h"
#include "platform/process.h"
#include "receive/receive_run.h"

namespace {

bool starts_with_ignoring_case(const std::string& name, const std::string& prefix) {
  return name.size() >= prefix.size() &&
         disk::fold_case(name.substr(0, prefix.size())) == disk::fold_case(prefix);
}

// A name that would leave the receive directory, hide in it, or hit a file
// this run itself uses (its temporary files included) is not written.
bool usable_name(const receive_run& run, const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  if (starts_with_ignoring_case(name, ".brimlet-")) return false;
  std::string target;
  if (!run.rcv_identity.empty()) {
    target = run.rcv_identity + disk::fold_case(name);
  } else if (auto id = disk::exact_identity(run.s.rcvdir + name)) {
    target = *id;  // a receive directory setting without its '\'
  } else {
    return false;
  }
  for (const std::string& own : run.own_files)
    if (own == target) return false;
  return true;
}

// A fresh file beside `target`, to be renamed over it once complete.
disk::file create_temp_beside(receive_run& run, const std::string& target, std::string& temp) {
  std::string dir = disk::dir_of(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = dir + run.temp_prefix + std::to_string(run.temps_made++) + ".tmp";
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

bool prepare_names(receive_run& run) {
  const settings& s = run.s;
  run.rcv = disk::index_of(disk::host_path(s.rcvdir));
  run.temp_prefix = strf(".brimlet-%ld-", host::process_id());
  if (run.rcv.dir.empty() || run.rcv.dir.back() == '/') {
    auto rcv = disk::identity_dir(s.rcvdir);
    if (!rcv) return false;
    run.rcv_identity = *rcv;
  }
  if (auto data = disk::identity_dir(s.datadir)) run.data_identity = *data;
  for (const std::string& own : {run.report.name, run.inbound, run.outbound,
                                 s.datadir + "LOCAL.NET", std::string("BRIMLET.CFG"), run.record,
                                 s.datadir + "BRIMLET.LCK"}) {
    auto id = disk::exact_identity(own);
    if (!id) return false;
    run.own_files.push_back(*id);
  }
  return true;
}

namespace {

void refuse(receive_run& run, const net_header& h, const char* why) {
  say(strf("\r\n*** Refused file packet from system @%u: %s", unsigned(h.fromnode), why));
  note(run.report, strf("Refused file packet from system @%u: %s", unsigned(h.fromnode), why));
  run.refused = true;
}

// "EXTERNAL.B01" to "EXTERNAL.B99": where damaged inbound is kept.
bool set_aside_name(const std::string& name) {
  std::string n = disk::fold_case(name);
  return n.size() == 12 && n.compare(0, 10, "external.b") == 0 && n[10] >= '0' && n[10] <= '9' &&
         n[11] >= '0' && n[11] <= '9';
}

}  // namespace

bool start_extracting(receive_run& run, const net_header& h, std::span<const std::uint8_t> text) {
  const settings& s = run.s;
  std::string name = text.size() >= name_field_size ? stripfn(carried_name(text)) : "";
  if (text.size() < name_field_size || !usable_name(run, name) ||
      (set_aside_name(name) && run.rcv_identity == run.data_identity)) {
    refuse(run, h, "unusable file name");
    return false;
  }
  extraction& x = run.x;
  x.path = s.rcvdir + name;
  x.target = disk::host_path_in(run.rcv, name);
  // A file that could never be written is refused at once, so one sender
  // cannot stop the board run after run; a file there that this run may
  // not write is never replaced.
  disk::host_status there = disk::status_host(x.target);
  bool replaces = there.state == disk::host_status::present;
  if (replaces && there.directory) {
    refuse(run, h, "a directory is in the way");
    return false;
  }
  if (replaces && !there.regular) {
    refuse(run, h, "the name is taken by something that is not a file");
    return false;
  }
  if (replaces && !disk::can_write_host(x.target)) {
    refuse(run, h, "the file there is write-protected");
    return false;
  }

  say(strf("\r\n*** Extracting file %-12.12s [sent from system @%u]... ", name.c_str(),
           unsigned(h.fromnode)));
  // Written under a temporary name and put in place whole, so a failure
  // never leaves a part of a file, nor spoils one that was there.
  x.f = create_temp_beside(run, x.target, x.temp);
  if (!x.f.is_open()) fail(run, strf("Error, unable to create file %s", x.path.c_str()), false);
  if (replaces && !disk::set_mode(x.f, there.mode)) {
    fail(run, strf("Error, unable to create file %s", x.path.c_str()), false);
  }
  // A later name that differs only in case lands on the same file.
  size_t slash = x.target.rfind('/');
  disk::note_created(run.rcv, slash == std::string::npos ? x.target : x.target.substr(slash + 1));
  return true;
}

void write_extracted(receive_run& run, std::span<const std::uint8_t> data) {
  if (!disk::write(run.x.f, data)) {
    run.x.f.close();
    disk::remove_host(run.x.temp);
    run.x.temp.clear();
    fail(run, strf("\r\n\r\nError occured while writing to file %s", run.x.path.c_str()));
  }
}

void finish_extracted(receive_run& run, const net_header& h) {
  extraction& x = run.x;
  disk::start_writeback(x.f, 0, ~std::uint64_t(0) >> 1);
  say("successful.");
  note(run.report, "File " + colour('5') + x.path + colour('0') + " received from system " +
                       colour('3') + strf("@%u", unsigned(h.fromnode)) + colour('0'));
  note(run.report, sent_at(h.sendtime));
  run.extracted = true;
  x.f.close();
  run.written.push_back(std::move(x));
  x = extraction();
  // What waits stays small, whatever the pass holds.
  if (run.written.size() >= 1024) put_in_place(run);
}

namespace {

// On the disk before it takes the target's name (`synced`): a power cut
// never leaves an empty file in place of one whose packet is marked done. An
// error text, or empty when the file is in place.
std::string place(extraction& x, bool synced) {
  std::string error;
  if (!synced) error = strf("\r\n\r\nError occured while writing to file %s", x.path.c_str());
  if (error.empty() && !disk::rename_host(x.temp, x.target))
    error = strf("Error, unable to create file %s", x.path.c_str());
  if (!error.empty()) disk::remove_host(x.temp);
  x.temp.clear();
  return error;
}

std::vector<bool> sync_written(const receive_run& run) {
  std::vector<std::string> names;
  std::string dir = disk::dir_of(run.rcv.dir + "x");
  for (const extraction& x : run.written) names.push_back(x.temp.substr(dir.size()));
  return disk::sync_files(dir, names);
}

}  // namespace

void put_in_place(receive_run& run) {
  std::vector<bool> synced = sync_written(run);
  std::vector<extraction> written = std::move(run.written);
  run.written.clear();
  for (size_t i = 0; i < written.size(); ++i) {
    std::string error = place(written[i], synced[i]);
    if (!error.empty()) {
      for (size_t j = i + 1; j < written.size(); ++j) run.written.push_back(std::move(written[j]));
      fail(run, error, error[0] == '\r');
    }
  }
}

void drop_extraction(receive_run& run) {
  run.x.f.close();
  if (!run.x.temp.empty()) disk::remove_host(run.x.temp);
  run.x.temp.clear();
  std::vector<bool> synced = sync_written(run);
  for (size_t i = 0; i < run.written.size(); ++i) place(run.written[i], synced[i]);
  run.written.clear();
}
