// Inside the seam: what the host-independent part (disk_common.cc) and each
// host's part (disk_posix.cc, disk_win.cc) share. Nothing outside
// src/platform includes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <type_traits>

#include "platform/disk.h"
#include <string>
#include <string_view>

namespace disk::detail {

char fold(char c);
bool same_ignoring_case(std::string_view a, std::string_view b);
std::string folded(std::string s);

// The text of what the public host_path, dir_of and absolute give, for the
// seam's own work on host paths as text (the first is each host's).
std::string host_path_text(std::string_view dos_path);
std::string dir_part(const std::string& host_path);
std::string absolute_path(const std::string& host_path);

// The directories found so far while a dirs_found_once is alive, by the
// DOS text that names them; null when none is.
std::map<std::string, std::string>* dirs_found();

// Each host's: whether a host path names something, exactly as written.
bool exists_as_written(const std::string& host);
// Whether the host said for sure that nothing has that host path (not a
// failure to look), after exists_as_written said no.
bool surely_absent();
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

// Each host's opens, one for each thing a file is opened for (disk::open).
file open_read(const host_path_t& host_path);
file open_board(const host_path_t& host_path);
file open_update(const host_path_t& host_path);
file open_own(const host_path_t& host_path);
file create(const host_path_t& host_path);
file create_new(const host_path_t& host_path);
file create_temp(const host_path_t& host_path);
file open_appending(const host_path_t& host_path);
file open_regular(const host_path_t& host_path);
file open_board_at(const host_path_t& host_dir, std::string_view name);

// Each host's: one read or write call (a write of nothing is a failure), what
// it moved, or why not; where the file's offset stands now, or why
// it cannot be had.
valued<std::size_t> read_once(file& f, std::span<std::uint8_t> buf);
valued<std::size_t> write_once(file& f, std::span<const std::uint8_t> data);
valued<std::uint64_t> offset_now(file& f);

// Every host call the seam makes goes through its host's table of calls
// (disk_posix.cc, disk_win.cc), one entry per call, so that a test can fail
// any of them from inside: by its name, or by the kinds of fault
// (fail_call) that reach it.
struct host_call {
  const char* name;  // as the host calls it
  unsigned kinds;    // bits of fault_site
};
constexpr unsigned kind(fault_site site) { return 1u << unsigned(site); }

// Each host's: the host's error code (errno, or a Windows error) for a
// fault of this kind, and how the code is made the caller's to see.
long fault_code(fault_site site);
void set_host_error(long code);

// A path handed to a host call. The host reads a path only up to its first
// NUL, so one holding a NUL would name another file (a directory setting
// "da<NUL>ta/" would be the file "da"): such a path never reaches the host,
// and its call fails as the host fails one with an invalid argument. Only a
// string whose length is known, or an array of the seam's own, makes one.
template <typename Char>
struct basic_path_arg {
  const Char* text = nullptr;
  bool holds_nul = false;
  basic_path_arg(const std::basic_string<Char>& s)
      : text(s.c_str()), holds_nul(s.find(Char(0)) != std::basic_string<Char>::npos) {}
  basic_path_arg(const host_path_t& p)
    requires std::is_same_v<Char, char>
      : basic_path_arg(p.str()) {}
  template <std::size_t N>
  basic_path_arg(const Char (&array)[N]) : text(array) {}
};
using path_arg = basic_path_arg<char>;
// The host's error code for a path refused so.
long nul_path_code();

template <typename T>
bool holds_nul(const T&) {
  return false;
}
template <typename Char>
bool holds_nul(const basic_path_arg<Char>& p) {
  return p.holds_nul;
}

// Puts an entry in the table of names (every entry does as it is made).
void enroll(const host_call& call);
// The host's error code the call is to fail with now, when a test planned it.
std::optional<long> fault_due(const host_call& call);
// How many calls of the table were made so far (fault_due counts each):
// an answer of the host is still the latest while this has not moved.
extern std::uint64_t host_calls_made;

// One entry of the table: the call itself, made unless a fault is due, in
// which case the host's error is set and what the call returns on a failure
// is returned instead.
template <typename Sig>
class hooked;
template <typename R, typename... A>
class hooked<R(A...)> {
 public:
  hooked(host_call call, R (*fn)(A...), R failed) : call_(call), fn_(fn), failed_(failed) {
    enroll(call_);
  }
  R operator()(A... args) const {
    if ((holds_nul(args) || ...)) {
      set_host_error(nul_path_code());
      return failed_;
    }
    if (auto code = fault_due(call_)) {
      set_host_error(*code);
      return failed_;
    }
    return fn_(args...);
  }

 private:
  host_call call_;
  R (*fn_)(A...);
  R failed_;
};


}  // namespace disk::detail
