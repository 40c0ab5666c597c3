#include "packet/record_board.h"

// The hold directory is known by what it is: a record written by a run
// whose rules reached it by another path (a link, "..", another case where
// the host folds it) names files held there all the same.
bool is_held(const disk::host_path_t& host, const board_files& b) {
  return !b.holddir.empty() && disk::same_dir(disk::dir_of(host), b.holddir);
}

bool is_routed(const disk::host_path_t& host, const board_files& b) {
  disk::host_path_t dir = disk::dir_of(host);
  for (const disk::host_path_t& d : b.routedirs)
    if (d == dir) return true;
  return false;
}

namespace {

// Whether `host` is a file of kind `f` of this board: in its directory, and
// of its form (the name compared as the host folds it).
bool is_board_file(const disk::host_path_t& host, const board_files& b, board::file f) {
  const disk::host_path_t& dir = dir_in(b, f);
  return disk::dir_of(host) == dir && board::has_form(board::entry_of(f), host.str().substr(dir.str().size()));
}

// A path the record holds, written by a run that reached the board by
// another path (a link, a bind mount, /bbs beside /home/bbs): when its
// directory is this run's directory of files of kind `f`, known by what it
// is, it names this board's file, and is spelt as this run spells it.
void onto_board(disk::host_path_t& host, const board_files& b, board::file f) {
  if (host.empty()) return;
  const disk::host_path_t& dir = dir_in(b, f);
  disk::host_path_t recorded = disk::dir_of(host);
  if (recorded == dir || !disk::same_dir(recorded, dir)) return;
  host = disk::join(dir, host.str().substr(recorded.str().size()));
}

// A held file's path spelt as this run spells the hold directory.
void onto_hold(disk::host_path_t& host, const board_files& b) {
  if (host.empty() || b.holddir.empty()) return;
  disk::host_path_t recorded = disk::dir_of(host);
  if (recorded == b.holddir || !disk::same_dir(recorded, b.holddir)) return;
  host = disk::join(b.holddir, host.str().substr(recorded.str().size()));
}

// Every path of the record spelt as this run spells this board's files.
void onto_board(run_record& r, const board_files& b) {
  using board::file;
  if (!r.leftovers_dir.empty() && r.leftovers_dir != dir_in(b, file::temp) &&
      disk::same_dir(r.leftovers_dir, dir_in(b, file::temp)))
    r.leftovers_dir = dir_in(b, file::temp);
  onto_board(r.report, b, file::report);
  if (r.pass) {
    onto_board(r.pass->out.host, b, file::outbound);
    onto_board(r.pass->inbound, b, file::claimed);
  }
  if (r.packets) onto_board(r.packets->host, b, file::outbound);
  if (r.mail) onto_board(r.mail->host, b, file::local);
  for (disk::host_path_t& p : r.placed) {
    onto_board(p, b, file::received);
    onto_hold(p, b);
  }
  onto_board(r.aside, b, file::set_aside);
  for (appended_file& l : r.listed) onto_board(l.host, b, file::received);
  for (appended_file& p : r.receipts) onto_board(p.host, b, file::outbound);
}

// The first path in the record that is not one of this board's own files of
// the kind its step names; empty when there is none.
std::string first_stray(const run_record& r, const board_files& b) {
  using board::file;
  if (!r.leftovers_prefix.empty() &&
      (r.leftovers_dir != dir_in(b, file::temp) || !board::is_temp_prefix(r.leftovers_prefix)))
    return r.leftovers_dir.str() + r.leftovers_prefix;
  if (!r.report.empty() && r.report != b.report) return r.report.str();
  if (r.pass) {
    if (!is_board_file(r.pass->out.host, b, file::outbound)) return r.pass->out.host.str();
    if (!is_board_file(r.pass->inbound, b, r.version == 1 ? file::inbound : file::claimed))
      return r.pass->inbound.str();
  }
  if (r.packets && !is_board_file(r.packets->host, b, file::outbound) &&
      !(r.version == 1 && is_board_file(r.packets->host, b, file::local)))
    return r.packets->host.str();
  if (r.mail && !is_board_file(r.mail->host, b, file::local)) return r.mail->host.str();
  for (const disk::host_path_t& p : r.placed)
    if (!is_board_file(p, b, file::received) && !is_held(p, b) && !is_routed(p, b)) return p.str();
  for (const disk::host_path_t& d : r.more_leftovers)
    if (!is_routed(disk::join(d, "x"), b)) return d.str() + r.leftovers_prefix;
  if (!r.aside.empty() && !is_board_file(r.aside, b, file::set_aside)) return r.aside.str();
  for (const appended_file& l : r.listed)
    if (!(disk::dir_of(l.host) == b.rcvdir) && !is_routed(l.host, b)) return l.host.str();
  for (const appended_file& p : r.receipts)
    if (!is_board_file(p.host, b, file::outbound)) return p.host.str();
  return "";
}

}  // namespace

const disk::host_path_t& dir_in(const board_files& b, board::file f) {
  return board::entry_of(f).where == board::dir::receive ? b.rcvdir : b.datadir;
}

disk::host_path_t host_in(const board_files& b, board::file f) {
  return disk::join(dir_in(b, f), board::entry_of(f).name);
}

bool removed(const disk::host_path_t& host) {
  return disk::remove(host) || disk::status(host).state == disk::host_status::missing;
}

board_files board_of(const std::string& dos_datadir, const std::string& dos_rcvdir) {
  board_files b;
  b.datadir = disk::absolute(board::dir_host(board::file::outbound, dos_datadir, dos_rcvdir));
  // The report is made under its name as written: a large receive
  // directory is not read for it.
  b.report = disk::absolute(
      disk::host_path_as_named(board::path_in(board::file::report, dos_datadir, dos_rcvdir)));
  b.rcvdir = disk::dir_of(b.report);
  b.external = board::path_in(board::file::inbound, dos_datadir, dos_rcvdir);
  return b;
}

std::string stray_path(run_record& r, const board_files& b) {
  onto_board(r, b);
  return first_stray(r, b);
}
