// Routing: a file whose sender and name a route rule names goes to that
// rule's directory instead of the receive directory, under every rule the
// receive directory keeps (confinement, the board's own files, --keep,
// keep and replace rules, --dupes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "platform/disk.h"

// A route directory the run has sent a file to: its names looked up once,
// made when the first file is routed there.
struct route_dir {
  std::vector<int> lines;  // of the rules that name it, by whatever path
  std::string dos_dir;   // as the first of them writes it, ending in a separator
  disk::dir_index index;
  std::string identity;  // of the directory, as receive_names keeps the receive directory's
  bool landed = false;   // a file was put in place there
  bool temps_named = false;  // the record names it as a directory of the run's temporary files
};

// The receive directory's index (`where` < 0) or a route directory's.
struct receive_names;
disk::dir_index& index_for(receive_names& names, int where);
const std::string& identity_for(const receive_names& names, int where);

// Where the rules send a file `name` from `node`: -1 for the receive
// directory, else an index into names.routes. `line` gets the line of the
// route rule that took it (0: none). A route directory that is the receive
// directory by another path is the receive directory. False when the route
// directory cannot be looked at.
bool route_of(const settings& s, receive_names& names, std::uint16_t node,
              const std::string& name, int& where, int& line);

// Before the first temporary file of the pass is made in route directory
// `where` (>= 0), the record names the directory, so that the repair of a
// run killed meanwhile removes it.
struct pass_record;
disk::result name_route_temps(receive_names& names, int where, pass_record& record);

// Syncs the route directories files landed in; why, with the directory,
// when one cannot be.
disk::result sync_routes(receive_names& names, std::string& dos_dir);

// The host directories of every route rule in force (ending in '/'), as a
// record names what a pass put there.
std::vector<disk::host_path_t> route_dirs_of(const settings& s);

// Whether a file of `size` bytes written in `dir` (shown as `dos_dir`)
// leaves the room the reserve rule keeps, counting `planned` bytes more
// that are to go there first: empty when it does, or when no rule keeps
// any; else what is wrong ("only N KiB would be free in DIR ..."), with the
// host's reason when the free space cannot be had.
std::string reserve_breach(const settings& s, const disk::host_path_t& dir,
                           const std::string& dos_dir, std::uint64_t size,
                           std::optional<disk::failure>& why,
                           std::uint64_t planned = 0);

// The directory of the route rule on `line`, as it is written.
std::string route_dir_text(const settings& s, int line);
// What the report, console and log say of a file the route rule on `line`
// took: "routed to DIR by rule L of BRIMLET.RUL".
std::string routed_text(const settings& s, int line);
