// The one seam between the program and the host's file system.
//
// Every path the rest of the program holds is a DOS path, kept as the sysop
// wrote it. host_path (and the identities made from it) is the one place a
// DOS path becomes a host path: a drive letter is dropped, '\' and '/' both
// separate names, and a name that does not exist exactly as written is
// looked up in its directory without regard to case. Every other call here
// takes host paths only.
//
// What the calls answer comes in a few shapes, one per kind of answer:
// - result: done, or failed (with why when the host said);
// - valued<T>: a value, or none (with why when the host said);
// - stated<State, otherwise>: one of some states, with why of a failure;
//   host_status and run_lock are stated<> with what the state found (the
//   file's kind and size, the lock's open files) alongside;
// - file: an open handle, or why it did not open (open_for says what for;
//   one opened for `regular` also knows its size);
// - bool: a yes-or-no question the host answers (can_write, same_dir, ...),
//   where a host that cannot tell gives the answer the caller must act on,
//   not a failure to report.
// Records that calls fill in as they go (append_trace, a sync's `taken`)
// are their own, as they say where each part went, not how a call ended.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace disk {

class file;
template <typename T>
class valued;  // below, with the other shapes of an answer
namespace detail {
std::intptr_t raw(const file& f);
void mark_created(file& f);
void note_size(file& f, std::uint64_t size);
}  // namespace detail

// A path on the host, as the host's calls take it. Only the seam's
// translation of a DOS path, and the few places that make one from another
// host path (the record's stored paths read back, a directory's, a name
// joined onto a host directory, an absolute one), construct it, so a DOS
// path cannot reach a host call by mistake.
class host_path_t {
 public:
  host_path_t() = default;
  explicit host_path_t(std::string s) : s_(std::move(s)) {}
  const std::string& str() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  bool empty() const { return s_.empty(); }
  auto operator<=>(const host_path_t&) const = default;
  // Text around a host path, for messages and records: the result is text,
  // never a host path (join makes one from a directory and a name).
  friend std::string operator+(std::string text, const host_path_t& p) { return text + p.s_; }
  friend std::string operator+(const host_path_t& p, std::string_view text) {
    return p.s_ + std::string(text);
  }

 private:
  std::string s_;
};
// A name joined onto a host directory ("" or ending in its separator).
inline host_path_t join(const host_path_t& dir, std::string_view name) {
  return host_path_t(dir.str() + std::string(name));
}

// The host path a DOS path names. A name that exists exactly as written is
// taken as it is; otherwise the first entry of its directory, in byte order,
// that matches it case-insensitively; otherwise the name as written (so a file
// that is created gets its name as written).
host_path_t host_path(std::string_view dos_path);
// The host path of `name` (no separator in it) in a host directory already
// found ("" or ending in '/'), by the same rules: one look at the disk for
// the name, and a read of the directory only when it is not there as written.
host_path_t host_path_at(const host_path_t& host_dir, std::string_view name);
// The same for several names of one directory, from one read of it.
std::vector<host_path_t> host_paths_at(const host_path_t& host_dir,
                                       std::span<const std::string> names);
// While one is alive, each directory a DOS path goes through is looked up
// once, the first time a path names it, rather than at every use: a run
// holds one from its start, as the board's directories stay put under it.
// One that is not there is looked for again each time.
class dirs_found_once {
 public:
  dirs_found_once();
  ~dirs_found_once();
  dirs_found_once(const dirs_found_once&) = delete;
  dirs_found_once& operator=(const dirs_found_once&) = delete;
};
// The host path a DOS path names, found once while a dirs_found_once is
// alive, for a file nobody writes during the run (the configuration, the
// rules): its spelling and whether it is there stay put.
host_path_t host_path_once(std::string_view dos_path);
// The host path of a file this run makes under its name as written: its
// directory found as host_path finds it, the name joined as it is, so that a
// large directory is not read for it.
host_path_t host_path_as_named(std::string_view dos_path);
// Whether the host keeps a DOS path's drive letter (Windows) or drops it.
bool keeps_drive_letters();
// A host path as the host's own people write it: with backslashes on
// Windows, as it is elsewhere.
std::string shown_path(const host_path_t& host_path);
// How the host's text files end a line: "\r\n" on Windows, else "\n".
const char* text_line_end();

// What names a file on the host whatever it is called.
struct file_id {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const file_id&) const = default;
};

// A host path reduced to what identifies the file it names: its directory
// known by what it is (device and inode; on Windows volume serial and file
// index), so links, bind mounts, "." and ".." and any other path to it give
// the same, and the name folded to lower case. Two DOS paths name the same
// file when their identities match.
std::string identity(std::string_view dos_path);
// The same, but nothing when the directory cannot be resolved, for checks
// that must not guess.
valued<std::string> exact_identity(std::string_view dos_path);
// The identity of a directory, ending in '/': the identity of a name in it is
// this followed by the name folded to lower case. Nothing when the directory
// cannot be resolved.
valued<std::string> identity_dir(std::string_view dos_dir);
// The same for a directory already on the host's terms.
valued<std::string> identity_dir(const host_path_t& host_dir);
// What identifies a host directory whatever path reaches it; nothing when
// it is no directory or cannot be asked about ("" is the current one).
valued<file_id> dir_id(const host_path_t& host_dir);
// Whether two host directories are one, by that identity.
bool same_dir(const host_path_t& a, const host_path_t& b);
// ASCII letters folded to lower case, as names are compared.
std::string fold_case(std::string s);

// Orders names as they compare ignoring case.
struct less_ignoring_case {
  bool operator()(const std::string& a, const std::string& b) const;
};

// The names of one directory, read once, for many case-insensitive lookups:
// a receive run looks up every file it writes in the same directory. The
// directory's names are kept only as bits of a filter of fixed size, so a
// directory of any size costs the same memory; a name the filter may hold
// is looked for in the directory itself.
struct dir_index {
  host_path_t dir;  // host path of the directory, "" or ending in '/'
  // The names this run took that are not in the directory yet (their files
  // are still written under temporary names), first in byte order of those
  // that match. Once in place a name is the directory's, and its filter's.
  std::set<std::string, less_ignoring_case> created;
  // A name of the run's own in the directory: its other cases (a stale
  // file, a planted link) are removed when the directory is first read.
  std::string sweep;
};
dir_index index_of(host_path_t host_dir);
// The host path of `name` in the indexed directory, by the rules of
// host_path; `name` holds no separator. `missing`, when given, says whether
// the lookup found for sure that nothing has the name, so that the caller
// need not ask the host again.
host_path_t host_path_in(dir_index& index, const std::string& name, bool* missing = nullptr);
// A name this run created in the directory.
void note_created(dir_index& index, const std::string& name);
// A name noted created whose file now has it in the directory: once the
// directory's filter holds it, lookups find it there, and the index lets
// it go.
void note_placed(dir_index& index, const std::string& name);
// A name as the host stores the file it names in `host_dir`: on Windows an
// existing file's 8.3 alias becomes its long name, and trailing dots and
// blanks go; elsewhere the name itself.
std::string stored_name(const host_path_t& host_dir, const std::string& name);
// Whether the directory holds `name`, or this run created it, ignoring case.
bool known_in(dir_index& index, const std::string& name);

// Why a call of the seam failed: the host file it was about (absolute) and
// the host's words.
struct failure {
  std::string path;
  std::string reason;
};

// What a call of the seam did: done, or failed, with the failure when the
// host gave one. Calls that look for something that may well not be there
// (a removal of what may be gone, a lookup, a test) fail without one.
class result {
 public:
  result() = default;  // done
  result(failure why) : done_(false), why_(std::move(why)) {}
  static result failed(std::optional<failure> why = std::nullopt) {
    result r;
    r.done_ = false;
    r.why_ = std::move(why);
    return r;
  }
  explicit operator bool() const { return done_; }
  const std::optional<failure>& why() const { return why_; }
  // A rename refused because the file there may not be replaced by this
  // process (another user's in a sticky directory, held open by a program
  // that forbids it), rather than for a failure of the disk.
  bool refused() const { return refused_; }
  result& set_refused(bool refused) {
    refused_ = refused;
    return *this;
  }

 private:
  bool done_ = true;
  bool refused_ = false;
  std::optional<failure> why_;
};

// What a call that comes to one of several states came to, with the
// host's failure when it gave one: a probe, a rename that may not replace,
// a whole read.
template <typename State, State otherwise>
struct stated {
  State state = otherwise;
  std::optional<failure> why;
  bool operator==(State s) const { return state == s; }
};

// A value, or nothing with why when the host said.
template <typename T>
class valued : public std::optional<T> {
 public:
  valued() = default;
  valued(T value) : std::optional<T>(std::move(value)) {}
  valued(std::nullopt_t) {}
  valued(failure why) : why_(std::move(why)) {}
  const std::optional<failure>& why() const { return why_; }
  // Two are equal as their values are (std::optional's own would be
  // ambiguous between two of them).
  friend bool operator==(const valued& a, const valued& b) {
    return static_cast<const std::optional<T>&>(a) == static_cast<const std::optional<T>&>(b);
  }

 private:
  std::optional<failure> why_;
};

// An open file handle, closed when it goes out of scope; one that did not
// open says why.
class file {
 public:
  file() = default;
  file(std::intptr_t fd, host_path_t path) : fd_(fd), path_(std::move(path)) {}
  explicit file(std::optional<failure> why) : why_(std::move(why)) {}
  file(file&& other) noexcept
      : fd_(other.fd_), created_(other.created_), id_(other.id_), opened_(other.opened_),
        path_(std::move(other.path_)), why_(std::move(other.why_)) {
    other.fd_ = -1;
  }
  file& operator=(file&& other) noexcept;
  file(const file&) = delete;
  file& operator=(const file&) = delete;
  ~file() { close(); }

  bool is_open() const { return fd_ >= 0; }
  const host_path_t& path() const { return path_; }  // the host file it is
  // This open made the file (one opened for appending makes it when missing).
  bool created() const { return created_; }
  // Its size as the open's own look found it (open_for::regular and the
  // board files' opens); 0 for the other opens.
  std::uint64_t size() const { return opened_ ? opened_->size : 0; }
  // Why it did not open, when the host said.
  const std::optional<failure>& why() const { return why_; }
  void close();

 private:
  friend std::intptr_t detail::raw(const file& f);  // only the seam sees the descriptor
  friend void detail::mark_created(file& f);
  friend void detail::note_size(file& f, std::uint64_t size);
  friend void note_id(file& f, file_id id);
  friend valued<file_id> id_of(const file& f);
  friend struct opened_look;
// The seam's own opens give the file the identity their look learnt.
void note_id(file& f, file_id id);
  std::intptr_t fd_ = -1;
  bool created_ = false;
  // What the open's own look at the file learnt of its identity, which no
  // later change to the file alters: kept so that nobody asks again.
  std::optional<file_id> id_;
  // Its size and number of names as that look saw them (a board file's
  // open; an open of a regular file learns only its size).
  struct look {
    std::uint64_t size = 0;
    std::optional<std::uint64_t> links;
  };
  std::optional<look> opened_;
  host_path_t path_;
  std::optional<failure> why_;
};

// The board's own files (the packet files, the record, the lock, the dupes
// record, the configuration, the log) are only ever regular files in their
// own directory. What stands at `host_path` when it is something else, as
// the rest of "X is ..." ("a FIFO, not a file", "a link out of its
// directory"); empty when it is a regular file, a link to one in the same
// directory, or nothing. The opens of board files below keep to the same
// rule and give what they found instead as their failure; none of them waits.
std::string odd_board_file(const host_path_t& host_path);
// The same of `name` in `host_dir` as host_path_at finds it, with one look
// at a name that is there as written.
std::string odd_board_file_at(const host_path_t& host_dir, std::string_view name);
// What a file is opened for.
enum class open_for {
  read,        // reading only, never waiting (a FIFO or a device opens at once)
  board,       // reading a board file, by the rule above
  update,      // reading and writing a board file that is there, not making it
  own,         // the same for a board file this run made and only this program
               // writes (the run record, the claimed EXTERNAL.NET): no look at
               // it first, and still never through a link, only a regular file
  create,      // a board file made afresh for reading and writing, emptying one there
  create_new,  // a file that must not exist yet, for reading and writing; a link in
               // its place counts as existing and is not followed
  temp,        // the same for a temporary file of the run's own, which leaves
               // (renamed or removed) before the run ends and is never looked up
               // by name: the directory's filter does not take its name
  appending,   // a packet file: every write lands at the end of the file, whoever
               // else appends to it; made when missing (file::created)
  regular,     // reading a file that must be a regular one, never waiting (a FIFO
               // would block an open for reading): otherwise the failure's reason
               // says what is there ("a directory, not a packet file"), with the
               // path as given; file::size is its size as the open found it
};
file open(const host_path_t& host_path, open_for how);
// The same for `name` (no separator in it) in `host_dir` as host_path_at
// finds it; for a board file (open_for::board) the look that finds it is the
// open's own.
file open(const host_path_t& host_dir, std::string_view name, open_for how);

// Whether a file is there to be read, telling "no such file" from a failure.
enum class probe_result { file, missing, not_a_file, error };
using probed = stated<probe_result, probe_result::error>;  // why: of an error
probed probe(const host_path_t& host_path);
// What probe says of `name` in `host_dir` as host_path_at finds it, the
// probe's own open being the look at a name there as written.
probed probe_at(const host_path_t& host_dir, std::string_view name);

// What a host path names, without opening it: its state, and what it is
// when present.
enum class file_state { present, missing, error };
struct host_status : stated<file_state, file_state::error> {
  using enum file_state;
  file_id id;
  std::uint64_t size = 0;
  bool directory = false;
  bool regular = false;
  unsigned mode = 0;  // permission bits
};
host_status status(const host_path_t& host_path);
// The status of `name` in `host_dir` as host_path_at finds it, with one look
// at the name where the host is asked for it: `found` gets the host path.
host_status status_at(const host_path_t& host_dir, std::string_view name, host_path_t& found);
// Whether this process may write an existing file, asked by opening it for
// writing (so the host's rules, root's and ACLs included, decide). An open
// that fails with an I/O error is no refusal: the write will meet it.
bool can_write(const host_path_t& host_path);
// Whether this process may create files in a directory (on Windows found
// out by making one and removing it again, as nothing else tells).
bool can_write_dir(const host_path_t& host_dir);
// Whether a file that is there can be renamed over by this process, where
// the host can tell before trying: not a file of another user in a sticky
// directory (POSIX), not held open by a program that forbids its deletion
// (Windows).
bool can_replace(const host_path_t& host_path);
// Gives an open file the permission bits `mode`.
result set_mode(file& f, unsigned mode);
// Gives an open file the permissions a file newly made here would get.
result set_new_file_mode(file& f);

// Removes every entry of the file's directory whose name matches the file's
// ignoring case, links included (never what they point to).
void remove_every_case(const host_path_t& host_path);

bool is_regular(const file& f);
// Nothing, without why, when the host cannot tell.
valued<std::uint64_t> length(const file& f);
valued<file_id> id_of(const file& f);
// How many names the file has (hard links).
valued<std::uint64_t> link_count(const file& f);
// The same as the open's own look at a board file saw it, when nothing of
// the run's came between (else a look now).
valued<std::uint64_t> link_count_when_opened(const file& f);
// The file's length as the open's own look at a board file saw it: for a
// file nobody writes while the run reads it (else a look now).
valued<std::uint64_t> length_when_opened(const file& f);
// What an open's look gave, kept in the file (the seam's own opens).
struct opened_look {
  static void note(file& f, std::uint64_t size, std::uint64_t links) { f.opened_ = file::look{size, links}; }
  static const std::optional<file::look>& of(const file& f) { return f.opened_; }
};
// The file's length and when its data last changed, in nanoseconds since
// 1970-01-01 00:00 UTC by the host's clock, from one look; nothing when the
// host cannot tell (Windows, whose write time may lag behind a writer).
struct file_stamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const file_stamp&) const = default;
};
valued<file_stamp> stamp_of(const file& f);

// Reads until `buf` is full or the file ends: how many bytes it read, or
// why not.
valued<std::size_t> read(file& f, std::span<std::uint8_t> buf);
// Writes all of `data`; failed when any of it could not be written.
result write(file& f, std::span<const std::uint8_t> data);
result write(file& f, std::string_view data);

// Where the writes of one appender landed: `end` is the offset just past its
// last write, `contiguous` stays true while each write began where the one
// before it ended (nobody else appended in between).
struct append_trace {
  std::uint64_t end = 0;
  bool contiguous = true;
  bool lost = false;  // a write went out but where it ended could not be read
};
// Writes all of `data` to a file opened for appending, tracing where it went.
result append(file& f, std::span<const std::uint8_t> data, append_trace& trace);

// Writes all of `data` at `pos`, in one call where the host has one.
result write_at(file& f, std::uint64_t pos, std::span<const std::uint8_t> data);

valued<std::uint64_t> seek_end(file& f);
result seek(file& f, std::uint64_t pos);
result truncate(file& f, std::uint64_t size);

// Flushes a file's data to the disk; failed when the disk did not take it.
result sync(file& f);
// Syncs the named files of one directory together, for the disk to take
// them in one go; `taken` says whether each was, in order, and a failure
// says why the last that was not failed.
result sync_files(const host_path_t& host_dir, std::span<const std::string> names,
                  std::vector<bool>& taken);
// The same, and the file `along` (anywhere) with them: the one sync of their
// file system covers it where it is on that one, else it is synced by
// itself; `along_taken` says whether it was.
result sync_files(const host_path_t& host_dir, std::span<const std::string> names,
                  std::vector<bool>& taken, const host_path_t& along, result& along_taken);
// Starts writing a range of a file out to the disk without waiting for it,
// so that a later sync has less to wait for. It promises nothing.
void start_writeback(file& f, std::uint64_t from, std::uint64_t size);
// Flushes a directory's entries (names created, renamed or removed in it).
result sync_dir(const host_path_t& host_dir);
// A host path made absolute against the current directory, so that a later
// run started elsewhere finds the same file.
host_path_t absolute(const host_path_t& host_path);
// The directory part of a host path: "" or ending in '/'.
host_path_t dir_of(const host_path_t& host_path);

// How many bytes this process may still write on the file system that
// holds a host directory ("" is the current one); nothing, with why, when
// the host cannot tell.
valued<std::uint64_t> free_space(const host_path_t& host_dir);

// Removes a file that may well not be there: failed, without why, when it
// was not removed.
result remove(const host_path_t& host_path);
// The same, for a file that must go: a failure says why.
result remove_noted(const host_path_t& host_path);
// Renames, replacing what has the new name; a failure says whether it was
// refused (result::refused).
result rename(const host_path_t& from, const host_path_t& to);
// Renames only while nothing has the new name: `taken` when something has
// it, or the host cannot rename without replacing (nothing happened then,
// and there is no failure); `failed` on an error, with why.
enum class rename_result { done, taken, failed };
using renamed = stated<rename_result, rename_result::failed>;
renamed rename_new(const host_path_t& from, const host_path_t& to);
// Names in a host directory, without "." and ".."; none when there is no
// such directory, nothing when it cannot be read.
valued<std::vector<std::string>> entries(const host_path_t& host_dir);

// Faults a test can cause from inside, on every host. Every call the seam
// makes to the host goes through one table per host; the `nth` next call of
// one kind fails as an I/O error would, once (`rename_refused`: a rename
// that may replace fails as one whose target may not be replaced; `length`:
// the file's size or status cannot be had; `sync_dir`: a directory's entries
// cannot be flushed, where the host has them to flush; `list`: a directory
// cannot be read). Nothing else sets them.
enum class fault_site {
  read, write, rename, truncate, sync, remove, open, rename_refused,
  seek, length, sync_dir, list,
};
void fail_call(fault_site site, int nth = 1);
// The same for one entry of the host's table, by its name ("lseek",
// "FindNextFileW"), failing with the host's error `code` (an errno value, a
// Windows error code; 0 for an I/O error). False when the host has no such
// call.
bool fail_host_call(std::string_view name, int nth = 1, long code = 0);
// The names in this host's table.
std::vector<std::string> host_calls();
void clear_faults();

// The run lock: an exclusive lock the kernel holds on an open file for as
// long as the process has it open, so a run that dies leaves no stale lock.
//
// On POSIX hosts the run also locks its directory (through a read-only
// handle, so a read-only data directory does too), before the file: a lock
// file that someone deletes while a run holds it then lets no second run in,
// since the second one waits for the directory. Where the directory cannot
// be opened or locked (a file system without such locks), the file's lock
// alone holds, as it did before.
// The lock's state, with why of `failed` when the host said, and what it
// holds open.
enum class lock_state { taken, busy, no_directory, failed };
struct run_lock : stated<lock_state, lock_state::failed> {
  file f;
  file dir;                 // the lock file's directory, when the host locks it
  bool dir_locked = false;  // this run holds `dir`'s lock
  file_id id;               // of `f` once taken: what the lock file's name must still name
  // Its size once taken, where the look that found the name still naming it
  // gave it: only the holder of the lock writes it.
  std::optional<std::uint64_t> size;
};
// Creates the lock file when missing and tries the lock once, not waiting.
// A lock taken on a file that no longer has the lock file's name (deleted
// or replaced meanwhile) is let go and taken again on the file the name
// gives now.
run_lock try_lock(const host_path_t& host_path);
// Tries again a lock that was busy.
void retry_lock(run_lock& lock);
// Whether the file a run holds locked is still the one named as the lock
// file: a clean-up that deletes or replaces the lock file while the run
// holds it would let a second run take a lock of its own. One look at the
// name (on Windows none: the lock file is held open so that it can be
// neither deleted nor renamed nor replaced). Failed, with why, when it is
// not; done for a lock not taken.
result still_locked(const run_lock& lock);

}  // namespace disk
