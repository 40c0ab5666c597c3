// Inside the seam: what the host-independent part (disk_common.cc) and each
// host's part (disk_posix.cc, disk_win.cc) share. Nothing outside
// src/platform includes it.
#pragma once

#include <functional>
#include <optional>

#include "platform/disk.h"
#include <string>
#include <string_view>

namespace disk::detail {

char fold(char c);
bool same_ignoring_case(std::string_view a, std::string_view b);
std::string folded(std::string s);

// Each host's: whether a host path names something, exactly as written;
// a directory resolved through the host, folded, ending in its separator.
bool exists_as_written(const std::string& host);
std::optional<std::string> resolved_host_dir(const std::string& host_dir);
// Hands each name of a host directory ("." and ".." left out) to `use`, one
// at a time, holding none of them; false when the directory cannot be read.
bool each_entry(const std::string& host_dir, const std::function<void(std::string_view)>& use);

// The entry of `dir` that matches `name` ignoring case, first in byte order.
// A directory read here with `memo_from` names or more is remembered as a
// filter of fixed size for the rest of the run, as a receive run remembers
// its directory, and a name the filter cannot hold is known to be missing
// without reading the directory again; names this process makes there are
// added as it makes them (note_entry), names others make later are not.
std::optional<std::string> find_ignoring_case(const std::string& dir, std::string_view name,
                                              std::size_t memo_from);
// A name this process made, or took away, at a host path.
void note_entry(const std::string& host_path);
void note_gone(const std::string& host_path);

// Whether a call at `site` is to fail now (see fail_call).
bool injected(fault_site site);

// The failure that take_failure hands out.
void set_failure(const std::string& path, const std::string& reason);
void clear_failure();

}  // namespace disk::detail
