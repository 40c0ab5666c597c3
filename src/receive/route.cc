/*
 * Sends each received file to the receive directory or to a rule's own, and keeps one entry per
 * real directory however many rules name it. route_of turns sender and name into `where`, which
 * the index, identity and temporary-file functions then take with the same `names`. Entries are
 * only appended here, so an earlier `where` keeps its meaning. The directories marked as landed
 * are synced at the end.
 */
#include "receive/route.h"

#include <algorithm>

#include "base/console.h"
#include "base/rules.h"
#include "base/support.h"
#include "packet/record_steps.h"
#include "receive/extract.h"
#include "receive/receive_run.h"

disk::dir_index& index_for(receive_names& names, int where) {
  return where < 0 ? names.rcv : names.routes[std::size_t(where)].index;
}

const std::string& identity_for(const receive_names& names, int where) {
  return where < 0 ? names.rcv_identity : names.routes[std::size_t(where)].identity;
}

bool route_of(const settings& s, receive_names& names, std::uint16_t node,
              const std::string& name, int& where, int& line) {
  where = -1;
  line = 0;
  const rule* r = s.rules.in_force ? route_rule(s.rules, node, name) : nullptr;
  if (!r) return true;
  line = r->line;
  auto has_line = [&](const std::vector<int>& lines) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // A rule line resolved before is answered from these lists, without asking the host about its
  // directory again.
  if (has_line(names.routes_to_rcv)) return true;
  for (std::size_t i = 0; i < names.routes.size(); ++i)
    if (has_line(names.routes[i].lines)) {
      where = int(i);
      return true;
    }
  // Known by what it is: the receive directory by another path is that
  // directory, and two rules that name one directory share it, each with
  // one index, so that names taken there clash as they do.
  auto id = disk::exact_identity(r->dir);
  // Nothing is remembered on failure, so the next file under this rule asks again; `line` already
  // names the rule.
  if (!id) return false;
  if (*id == names.rcv_identity) {
    names.routes_to_rcv.push_back(line);
    return true;
  }
  for (std::size_t i = 0; i < names.routes.size(); ++i)
    if (names.routes[i].identity == *id) {
      names.routes[i].lines.push_back(line);
      where = int(i);
      return true;
    }
  route_dir d;
  d.lines = {line};
  d.dos_dir = r->dir;
  d.index = disk::index_of(disk::host_path(r->dir));
  d.identity = *id;
  names.routes.push_back(std::move(d));
  where = int(names.routes.size() - 1);
  return true;
}

// `where` must not be -1 here: the cast would turn it into a huge index.
disk::result name_route_temps(receive_names& names, int where, pass_record& record) {
  route_dir& d = names.routes[std::size_t(where)];
  if (d.temps_named) return {};
  // The dummy name "x" gives dir_of a last part to strip, leaving the absolute directory.
  disk::host_path_t dir = disk::dir_of(disk::absolute(disk::join(d.index.dir, "x")));
  if (disk::result r = add_leftovers(record.path, record.rec, dir); !r) return r;
  // Set only once the record has taken the directory, so a failed call is tried again.
  d.temps_named = true;
  return {};
}

disk::result sync_routes(receive_names& names, std::string& dos_dir) {
  for (route_dir& d : names.routes) {
    if (!d.landed) continue;
    // The first failure ends the loop; `dos_dir` is written only then.
    if (disk::result r = disk::sync_dir(d.index.dir); !r) {
      dos_dir = d.dos_dir;
      return r;
    }
  }
  return {};
}

std::vector<disk::host_path_t> route_dirs_of(const settings& s) {
  std::vector<disk::host_path_t> out;
  if (!s.rules.in_force) return out;
  for (const rule& x : s.rules.rules)
    if (x.kind == rule_kind::route)
      out.push_back(disk::dir_of(disk::absolute(disk::host_path(x.dir + "x"))));
  return out;
}

std::string route_dir_text(const settings& s, int line) {
  for (const rule& x : s.rules.rules)
    if (x.line == line) return x.dir;
  return "";
}

std::string routed_text(const settings& s, int line) {
  return "routed to " + route_dir_text(s, line) + strf(" by rule %d of %s", line, s.rules.name.c_str());
}

std::string reserve_breach(const settings& s, const disk::host_path_t& dir,
                           const std::string& dos_dir, std::uint64_t size,
                           std::optional<disk::failure>& why,
                           std::uint64_t planned) {
  why.reset();
  const rule* r = s.rules.in_force ? reserve_rule(s.rules) : nullptr;
  if (!r) return "";
  disk::valued<std::uint64_t> free = disk::free_space(dir);
  if (!free) {
    why = free.why();
    return "unable to tell the free space in " + dos_dir;
  }
  std::uint64_t need = size + planned;
  // Clamped to 0, as the unsigned subtraction would wrap.
  std::uint64_t left = *free > need ? *free - need : 0;
  // Exactly the reserve is enough. With 150000 bytes free, 50000 needed and a reserve of 100 KiB
  // (102400), 100000 are left: refused, shown as 97 KiB.
  if (left >= r->kib * 1024) return "";
  return strf("only %llu KiB would be free in %s, below the reserve of %llu KiB in rule %d of %s",
              (unsigned long long)(left / 1024), dos_dir.c_str(), (unsigned long long)r->kib,
              r->line, s.rules.name.c_str());
}
