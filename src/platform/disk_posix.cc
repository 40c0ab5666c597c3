#include "platform/disk.h"
#include "platform/disk_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace disk {

namespace {

using detail::hooked;
using detail::kind;
using detail::path_arg;

// A directory being read: its descriptor and the names one read of it gave.
// Read straight from the host, as the library's own directory stream would
// look at the directory once more (a stat) before its first read.
struct dir_stream {
  int fd = -1;
  long len = 0, at = 0;
  alignas(8) char buf[32768];
};

dir_stream* open_dir_stream(path_arg p) {
  int fd = ::open(p.text, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  dir_stream* d = new dir_stream;
  d->fd = fd;
  return d;
}

// The next name, or null at the end (errno 0) or on a failure.
const char* next_dir_name(dir_stream* d) {
  if (d->at >= d->len) {
    ssize_t n = ::getdents64(d->fd, d->buf, sizeof d->buf);
    if (n <= 0) {
      if (n == 0) errno = 0;
      return nullptr;
    }
    d->len = long(n);
    d->at = 0;
  }
  const char* rec = d->buf + d->at;
  unsigned short reclen;
  std::memcpy(&reclen, rec + 16, sizeof reclen);  // after the inode and offset fields
  d->at += reclen;
  return rec + 19;  // after the record's length and type
}

int close_dir_stream(dir_stream* d) {
  int rc = ::close(d->fd);
  delete d;
  return rc;
}

// Every call this seam makes to the host, one entry each, so that a test can
// fail any of them (fail_call, fail_host_call). The two that cannot fail
// (umask, geteuid) are made directly.
struct posix_calls {
  hooked<int(path_arg, int, mode_t)> open{
      {"open", kind(fault_site::open)},
      [](path_arg path, int flags, mode_t mode) { return ::open(path.text, flags, mode); }, -1};
  hooked<int(int)> close{{"close", 0}, ::close, -1};
  hooked<ssize_t(int, void*, size_t)> read{{"read", kind(fault_site::read)}, ::read, -1};
  hooked<ssize_t(int, const void*, size_t)> write{{"write", kind(fault_site::write)}, ::write, -1};
  hooked<off_t(int, off_t, int)> lseek{{"lseek", kind(fault_site::seek)}, ::lseek, -1};
  // A seek and a write in one call: either kind of fault reaches it.
  hooked<ssize_t(int, const void*, size_t, off_t)> pwrite{
      {"pwrite", kind(fault_site::write) | kind(fault_site::seek)}, ::pwrite, -1};
  hooked<int(int, struct stat*)> fstat{{"fstat", kind(fault_site::length)}, ::fstat, -1};
  hooked<int(path_arg, struct stat*)> stat{
      {"stat", 0}, [](path_arg p, struct stat* st) { return ::stat(p.text, st); }, -1};
  hooked<int(path_arg, struct stat*)> lstat{
      {"lstat", 0}, [](path_arg p, struct stat* st) { return ::lstat(p.text, st); }, -1};
  hooked<int(int, off_t)> ftruncate{{"ftruncate", kind(fault_site::truncate)}, ::ftruncate, -1};
  hooked<int(int)> fdatasync{{"fdatasync", kind(fault_site::sync)}, ::fdatasync, -1};
  hooked<int(int)> fsync{{"fsync", kind(fault_site::sync_dir)}, ::fsync, -1};  // of directories
  hooked<int(int)> syncfs{{"syncfs", kind(fault_site::sync)}, ::syncfs, -1};
  hooked<int(int, off64_t, off64_t, unsigned)> sync_file_range{
      {"sync_file_range", 0}, ::sync_file_range, -1};
  hooked<int(path_arg, path_arg)> rename{
      {"rename", kind(fault_site::rename) | kind(fault_site::rename_refused)},
      [](path_arg from, path_arg to) { return ::rename(from.text, to.text); }, -1};
  hooked<int(int, path_arg, int, path_arg, unsigned)> renameat2{
      {"renameat2", kind(fault_site::rename)},
      [](int fd_from, path_arg from, int fd_to, path_arg to, unsigned flags) {
        return ::renameat2(fd_from, from.text, fd_to, to.text, flags);
      },
      -1};
  hooked<int(path_arg)> unlink{
      {"unlink", kind(fault_site::remove)}, [](path_arg p) { return ::unlink(p.text); }, -1};
  hooked<dir_stream*(path_arg)> opendir{{"opendir", kind(fault_site::list)}, open_dir_stream, nullptr};
  hooked<const char*(dir_stream*)> readdir{{"readdir", kind(fault_site::list)}, next_dir_name,
                                           nullptr};
  hooked<int(dir_stream*)> closedir{{"closedir", 0}, close_dir_stream, -1};
  hooked<int(int, int)> flock{{"flock", 0}, ::flock, -1};
  hooked<int(int, int, int)> fcntl{
      {"fcntl", 0}, [](int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }, -1};
  hooked<int(int, mode_t)> fchmod{{"fchmod", 0}, ::fchmod, -1};
  hooked<int(path_arg, int)> access{
      {"access", 0}, [](path_arg p, int how) { return ::access(p.text, how); }, -1};
  hooked<char*(path_arg, char*)> realpath{
      {"realpath", 0}, [](path_arg p, char* out) { return ::realpath(p.text, out); }, nullptr};
  hooked<char*(char*, size_t)> getcwd{{"getcwd", 0}, ::getcwd, nullptr};
  hooked<int(path_arg, struct statvfs*)> statvfs{
      {"statvfs", 0}, [](path_arg p, struct statvfs* st) { return ::statvfs(p.text, st); }, -1};
};
const posix_calls sys;

}  // namespace

long detail::fault_code(fault_site site) { return site == fault_site::rename_refused ? EPERM : EIO; }

void detail::set_host_error(long code) { errno = int(code); }

long detail::nul_path_code() { return EINVAL; }

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

file_id id_from(const struct stat& st) { return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}; }

}  // namespace

namespace {

// The look a lookup made last at a name that is there, kept for an open of
// the same name that comes next, with no other call to the host between:
// the open takes it as its own look before it opens.
struct last_look {
  std::string host;
  bool there = true;  // else the host said for sure that nothing has the name
  int gone = 0;       // and how it said it (errno)
  struct stat st;
  std::uint64_t calls = 0;  // detail::host_calls_made just after it
};
std::optional<last_look> looked_last;

// The last look at `host`, when nothing went to the host since.
const last_look* look_just_made(const std::string& host) {
  if (!looked_last || looked_last->calls != detail::host_calls_made || looked_last->host != host)
    return nullptr;
  return &*looked_last;
}

}  // namespace

bool detail::exists_as_written(const std::string& host) {
  struct stat st;
  if (sys.lstat(host, &st) != 0) return false;
  looked_last = last_look{host, true, 0, st, detail::host_calls_made};
  return true;
}

bool detail::surely_absent() { return errno == ENOENT || errno == ENOTDIR; }

namespace {

using detail::same_ignoring_case;

// Past this many names a directory is remembered for the run's lookups:
// a receive directory holds thousands, a data directory a handful.
constexpr std::size_t remembered_from = 4096;

std::optional<std::string> find_ignoring_case(const std::string& dir, const std::string& name) {
  return detail::find_ignoring_case(dir, name, remembered_from);
}


// The host's failure just now (errno), about `path`.
failure why(const std::string& path) {
  int e = errno ? errno : EIO;
  failure out{detail::absolute_path(path), std::strerror(e)};
  errno = e;  // for the caller to look at, whatever finding the path did
  return out;
}

file noted(int fd, const std::string& host) {
  if (fd < 0) return file(why(host));
  return file(fd, host_path_t(host));
}

file open_plain(const std::string& host, int flags, mode_t mode = 0) {
  if (host.empty()) {
    errno = ENOENT;
    return file(why(host));
  }
  return noted(sys.open(host, flags | O_CLOEXEC, mode), host);
}

// What a file of this mode is when it is not a regular file; null when it is.
const char* odd_kind(mode_t m) {
  if (S_ISREG(m)) return nullptr;
  if (S_ISDIR(m)) return "a directory, not a file";
  if (S_ISFIFO(m)) return "a FIFO, not a file";
  if (S_ISSOCK(m)) return "a socket, not a file";
  if (S_ISCHR(m) || S_ISBLK(m)) return "a device, not a file";
  return "not a regular file";
}

std::string real_path(const std::string& host) {
  char* real = sys.realpath(host.empty() ? path_arg(".") : path_arg(host), nullptr);
  if (!real) return "";
  std::string out = real;
  std::free(real);
  return out;
}

std::string odd_given(const host_path_t& host, const struct stat& lst);

// Opens a board file: never waiting (an open of a FIFO or a device can
// block for good), never through a link out of its directory, and only a
// regular file. -1 with `odd` saying what is there instead, or with errno.
// One look at the name before the open, and what the open gave after it.
// `looked`: what an lstat of the name just gave, when the caller made it.
int open_board_fd(const std::string& host, int flags, mode_t mode, std::string& odd,
                  file_id* seen = nullptr, const struct stat* looked = nullptr,
                  struct stat* after = nullptr) {
  struct stat st;
  bool missing = false;  // found so just now
  if (const last_look* last = looked ? nullptr : look_just_made(host)) {
    // Found missing just now: an open that would not make it fails alike,
    // and one that makes it makes it without a link (O_NOFOLLOW).
    if (!last->there && !(flags & O_CREAT)) {
      errno = last->gone;
      return -1;
    }
    if (last->there) looked = &last->st;
    missing = !last->there;
  }
  if (looked) st = *looked;
  bool there = looked || (!missing && !host.empty() && sys.lstat(host, &st) == 0);
  odd = there ? odd_given(host_path_t(host), st) : "";
  if (!odd.empty()) {
    errno = EINVAL;
    return -1;
  }
  bool link = there && S_ISLNK(st.st_mode);
  // A link within the directory is followed; anything else that turns into
  // a link meanwhile is not.
  int fd = sys.open(host, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW),
                  mode);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP || e == EISDIR || e == ENXIO || e == EOPNOTSUPP) odd = odd_board_file(host_path_t(host));
    if (odd.empty() && e == ELOOP && !link) odd = "a link out of its directory";
    errno = odd.empty() ? e : EINVAL;
    return -1;
  }
  if (sys.fstat(fd, &st) != 0) {
    int e = errno;
    sys.close(fd);
    errno = e;
    return -1;
  }
  if (const char* kind = odd_kind(st.st_mode)) {
    sys.close(fd);
    odd = kind;
    errno = EINVAL;
    return -1;
  }
  if (seen) *seen = id_from(st);
  if (after) *after = st;
  // Only a regular file gets here, and reads and writes of one never wait:
  // O_NONBLOCK changes nothing on it, so it stays.
  return fd;
}

file board_noted(int fd, const std::string& host, const std::string& odd) {
  if (fd < 0 && !odd.empty()) {
    file f(failure{detail::absolute_path(host), odd});
    errno = EINVAL;  // not there as a file, whatever finding the path did
    return f;
  }
  return noted(fd, host);
}

// The open's look kept in the file it opened.
void note_opened(file& f, const file_id& seen, const struct stat& st) {
  note_id(f, seen);
  opened_look::note(f, std::uint64_t(st.st_size), std::uint64_t(st.st_nlink));
}

file open_board_as(const std::string& host, int flags, mode_t mode = 0) {
  std::string odd;
  file_id seen;
  struct stat st;
  int fd = open_board_fd(host, flags, mode, odd, &seen, nullptr, &st);
  file f = board_noted(fd, host, odd);
  if (f.is_open()) note_opened(f, seen, st);
  return f;
}

// A board file this run made, that only this program writes: what stands
// there is the regular file the run made, so no look comes before the open.
// The open still refuses a link (O_NOFOLLOW), and its look after it anything
// but a regular file.
file open_own_as(const std::string& host, int flags) {
  struct stat made {};
  made.st_mode = S_IFREG;
  std::string odd;
  file_id seen;
  struct stat st;
  int fd = open_board_fd(host, flags, 0, odd, &seen, &made, &st);
  file f = board_noted(fd, host, odd);
  if (f.is_open()) note_opened(f, seen, st);
  return f;
}

}  // namespace

namespace {

// One name of a DOS path, found in the host directory `dir`: as written
// when it is there so, else its first match ignoring case. `found` says
// whether anything has the name.
std::string found_in(const std::string& dir, const std::string& name, bool& found) {
  std::string candidate = dir + name;
  found = true;
  if (name == "." || name == ".." || detail::exists_as_written(candidate)) return candidate;
  bool absent = detail::surely_absent();
  int gone = errno;
  auto match = disk::find_ignoring_case(dir, name);
  found = match.has_value();
  // Nothing has the name as written, nor another spelling of it: an open of
  // it that comes next finds it missing without asking again.
  if (!found && absent) looked_last = last_look{candidate, false, gone, {}, detail::host_calls_made};
  return match ? dir + *match : candidate;
}

// Where a DOS path's directory part ends (just past its last separator
// before a name), 0 when it has none.
std::size_t dir_end(std::string_view dos) {
  std::size_t end = dos.size();
  while (end > 0 && is_separator(dos[end - 1])) --end;  // a trailing one
  while (end > 0 && !is_separator(dos[end - 1])) --end;
  return end;
}

// A DOS directory ending in a separator as the host would name it were
// every name on its way there as written.
std::string as_written(std::string_view dos, bool absolute) {
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < dos.size();) {
    while (i < dos.size() && is_separator(dos[i])) ++i;
    std::size_t j = i;
    while (j < dos.size() && !is_separator(dos[j])) ++j;
    if (j > i) out += std::string(dos.substr(i, j - i)) + "/";
    i = j;
  }
  return out;
}

}  // namespace

std::string detail::host_path_text(std::string_view dos) {
  if (dos.size() >= 2 && dos[1] == ':' &&
      ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z')))
    dos.remove_prefix(2);
  bool absolute = !dos.empty() && is_separator(dos.front());
  bool trailing = !dos.empty() && is_separator(dos.back());

  std::string out = absolute ? "/" : "";
  size_t i = 0;
  // The directories found before, while a run keeps them.
  std::map<std::string, std::string>* known = detail::dirs_found();
  std::size_t dir_ends = dir_end(dos);
  if (known && trailing) {
    if (auto it = known->find(std::string(dos)); it != known->end()) return it->second;
    // A directory there as written is found with one look, whatever its depth.
    if (std::string whole = as_written(dos, absolute); detail::exists_as_written(whole)) {
      (*known)[std::string(dos)] = whole;
      return whole;
    }
  }
  if (known && dir_ends > 0) {
    std::string key(dos.substr(0, dir_ends));
    if (auto it = known->find(key); it != known->end()) {
      out = it->second;
      i = dir_ends;
    } else if (std::string whole = as_written(key, absolute); detail::exists_as_written(whole)) {
      // There as written: so is every directory on its way, whatever the depth.
      (*known)[key] = whole;
      out = whole;
      i = dir_ends;
    }
  }
  bool all_found = true;
  while (i < dos.size()) {
    while (i < dos.size() && is_separator(dos[i])) ++i;
    size_t j = i;
    while (j < dos.size() && !is_separator(dos[j])) ++j;
    if (j == i) break;
    bool found = false;
    out = found_in(out, std::string(dos.substr(i, j - i)), found);
    all_found = all_found && found;
    i = j;
    if (i < dos.size()) out += '/';
    // Each directory on the way, found, is kept by the text up to it.
    std::size_t next = j;
    while (next < dos.size() && is_separator(dos[next])) ++next;
    if (known && all_found && next > j) (*known)[std::string(dos.substr(0, next))] = out;
  }
  if (trailing && !out.empty() && out.back() != '/') out += '/';
  return out;
}

host_path_t host_path_at(const host_path_t& host_dir, std::string_view name) {
  // A prefix that is no directory (a setting without its '/') is joined as is.
  if (!host_dir.empty() && host_dir.str().back() != '/') return host_path(host_dir.str() + std::string(name));
  bool found = false;
  return host_path_t(found_in(host_dir.str(), std::string(name), found));
}

host_status status_at(const host_path_t& host_dir, std::string_view name, host_path_t& found) {
  const std::string& dir = host_dir.str();
  // A name holding a lower-case letter may not be the first of its spellings
  // in byte order, as host_path_at takes it; and a prefix that is no
  // directory is joined as is.
  bool upper = std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (!upper || name == "." || name == ".." || (!dir.empty() && dir.back() != '/')) {
    found = host_path_at(host_dir, name);
    return status(found);
  }
  // There as written (the look at it is the status itself), or else its
  // first match ignoring case: the name as written sorts first of all its
  // spellings, so a match that is not it means nothing is there so.
  found = host_path_t(dir + std::string(name));
  host_status st = status(found);
  if (st.state == host_status::present) return st;
  auto match = disk::find_ignoring_case(dir, std::string(name));
  if (!match || *match == name) return st;
  found = host_path_t(dir + *match);
  return status(found);
}

std::vector<host_path_t> host_paths_at(const host_path_t& host_dir,
                                       std::span<const std::string> names) {
  std::vector<host_path_t> out;
  if (!host_dir.empty() && host_dir.str().back() != '/') {
    for (const std::string& name : names) out.push_back(host_path_at(host_dir, name));
    return out;
  }
  // Each name's first match in byte order, ignoring case; one there as
  // written is itself.
  std::vector<std::optional<std::string>> best(names.size());
  bool read = detail::each_entry(host_dir.str(), [&](std::string_view entry) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (!same_ignoring_case(entry, names[k])) continue;
      if (entry == names[k] || !best[k] || (*best[k] != names[k] && entry < *best[k]))
        best[k] = std::string(entry);
    }
  });
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (!read) {
      out.push_back(host_path_at(host_dir, names[k]));
      continue;
    }
    out.push_back(join(host_dir, best[k].value_or(names[k])));
  }
  return out;
}

void file::close() {
  if (fd_ >= 0) sys.close(int(fd_));
  fd_ = -1;
}



// What the look at a name gave, for an open of it that comes next (as
// detail::exists_as_written keeps it).
void keep_look(const std::string& host, bool there, const struct stat& st) {
  int gone = errno;
  if (there || gone == ENOENT || gone == ENOTDIR)
    looked_last = last_look{host, there, gone, st, detail::host_calls_made};
  errno = gone;
}

std::string odd_board_file(const host_path_t& host) {
  struct stat st {};
  if (host.empty()) return "";
  bool there = sys.lstat(host, &st) == 0;
  keep_look(host.str(), there, st);
  if (!there) return "";
  return odd_given(host, st);
}

probed probe_at(const host_path_t& host_dir, std::string_view name) {
  const std::string& dir = host_dir.str();
  bool upper = std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (!upper || name == "." || name == ".." || (!dir.empty() && dir.back() != '/'))
    return probe(host_path_at(host_dir, name));
  // As status_at: the name as written sorts first of all its spellings.
  probed as = probe(host_path_t(dir + std::string(name)));
  if (as.state != probe_result::missing) return as;
  auto match = disk::find_ignoring_case(dir, std::string(name));
  if (!match || *match == name) return as;
  return probe(host_path_t(dir + *match));
}

file detail::open_board_at(const host_path_t& host_dir, std::string_view name) {
  const std::string& dir = host_dir.str();
  if (name == "." || name == ".." || (!dir.empty() && dir.back() != '/'))
    return detail::open_board(host_path_at(host_dir, name));
  // The look that finds the name as written is the open's own look.
  std::string as = dir + std::string(name);
  struct stat st;
  if (sys.lstat(as, &st) != 0) {
    auto match = disk::find_ignoring_case(dir, std::string(name));
    return detail::open_board(host_path_t(match ? dir + *match : as));
  }
  std::string odd;
  file_id seen;
  int fd = open_board_fd(as, O_RDONLY, 0, odd, &seen, &st);
  file f = board_noted(fd, as, odd);
  if (f.is_open()) note_id(f, seen);
  return f;
}

std::string odd_board_file_at(const host_path_t& host_dir, std::string_view name) {
  const std::string& dir = host_dir.str();
  if (name == "." || name == ".." || (!dir.empty() && dir.back() != '/'))
    return odd_board_file(host_path_at(host_dir, name));
  // The look that finds the name as written is the one that tells what it is.
  host_path_t as(dir + std::string(name));
  struct stat st {};
  bool there = sys.lstat(as, &st) == 0;
  keep_look(as.str(), there, st);
  if (there) return odd_given(as, st);
  auto match = disk::find_ignoring_case(dir, std::string(name));
  return match ? odd_board_file(host_path_t(dir + *match)) : "";  // nothing there
}

namespace {

// What odd_board_file says of a name whose lstat gave `st`.
std::string odd_given(const host_path_t& host, const struct stat& lst) {
  struct stat st = lst;
  if (S_ISLNK(st.st_mode)) {
    std::string target = real_path(host.str());
    if (target.empty()) return "a link that leads nowhere";
    // Its own directory by what it is, also when the link reaches it by
    // another path (a bind mount of it).
    if (!same_dir(host_path_t(detail::dir_part(target)), host_path_t(detail::dir_part(host.str()))))
      return "a link out of its directory";
    if (sys.stat(target, &st) != 0) return "";
  }
  const char* kind = odd_kind(st.st_mode);
  return kind ? kind : "";
}

}  // namespace

file detail::open_read(const host_path_t& host_path) {
  // Never waiting on a FIFO or a device; the caller looks at what it opened.
  file f = open_plain(host_path.str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  int flags = f.is_open() ? sys.fcntl(int(detail::raw(f)), F_GETFL, 0) : -1;
  if (flags != -1) sys.fcntl(int(detail::raw(f)), F_SETFL, flags & ~O_NONBLOCK);
  return f;
}

file detail::open_board(const host_path_t& host_path) { return open_board_as(host_path.str(), O_RDONLY); }

file detail::open_regular(const host_path_t& host_path) {
  file f = open_plain(host_path.str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!f.is_open()) return f;
  const char* odd = nullptr;
  struct stat st;
  if (sys.fstat(int(detail::raw(f)), &st) != 0) {
    odd = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    odd = "a directory, not a packet file";
  } else if (S_ISFIFO(st.st_mode)) {
    odd = "a FIFO, not a packet file";
  } else if (!S_ISREG(st.st_mode)) {
    odd = "a device or special file, not a packet file";
  }
  // The path as given: making it absolute would ask the host once more.
  if (odd) return file(failure{host_path.str(), odd});
  detail::note_size(f, std::uint64_t(st.st_size));
  return f;
}

probed probe(const host_path_t& host_path) {
  file f = open_plain(host_path.str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!f.is_open()) {
    // Nothing failed when there is no such file.
    if (errno == ENOENT || errno == ENOTDIR) return {probe_result::missing, std::nullopt};
    if (errno == EISDIR) return {probe_result::not_a_file, f.why()};
    return {probe_result::error, f.why()};
  }
  struct stat st;
  if (sys.fstat(int(detail::raw(f)), &st) != 0) return {probe_result::error, std::nullopt};
  return {S_ISREG(st.st_mode) ? probe_result::file : probe_result::not_a_file, std::nullopt};
}

host_status status(const host_path_t& host_path) {
  host_status out;
  struct stat st;
  if (sys.stat(host_path, &st) == 0) {
    out.state = host_status::present;
    out.id = id_from(st);
    out.size = std::uint64_t(st.st_size);
    out.directory = S_ISDIR(st.st_mode);
    out.regular = S_ISREG(st.st_mode);
    out.mode = unsigned(st.st_mode & 07777);
  } else {
    out.state = (errno == ENOENT || errno == ENOTDIR) ? host_status::missing : host_status::error;
  }
  return out;
}

file detail::open_appending(const host_path_t& host_path) {
  if (host_path.empty()) return file();
  const std::string& host = host_path.str();
  std::string odd;
  file_id seen;
  int fd = open_board_fd(host, O_RDWR | O_APPEND, 0, odd, &seen);
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    fd = open_board_fd(host, O_RDWR | O_APPEND | O_CREAT | O_EXCL, 0666, odd, &seen);
    created = fd >= 0;
    if (created) detail::note_entry(host);
  }
  file f = board_noted(fd, host, odd);
  if (f.is_open()) note_id(f, seen);
  if (created) detail::mark_created(f);
  return f;
}

file detail::open_update(const host_path_t& host_path) { return open_board_as(host_path.str(), O_RDWR); }

file detail::open_own(const host_path_t& host_path) { return open_own_as(host_path.str(), O_RDWR); }

file detail::create(const host_path_t& host_path) {
  if (host_path.empty()) return open_plain(host_path.str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  file f = open_board_as(host_path.str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (f.is_open()) detail::note_entry(host_path.str());
  return f;
}

file detail::create_temp(const host_path_t& host_path) {
  return noted(sys.open(host_path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666),
               host_path.str());
}

file detail::create_new(const host_path_t& host_path) {
  file f = detail::create_temp(host_path);
  if (f.is_open()) detail::note_entry(host_path.str());
  return f;
}


bool can_write(const host_path_t& host_path) {
  int fd = sys.open(host_path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  // A disk that fails says nothing of who may write: no refusal, and the
  // write itself will meet the failure.
  if (fd < 0) return errno == EIO;
  sys.close(fd);
  return true;
}

bool can_write_dir(const host_path_t& host_dir) {
  return sys.access(host_dir.empty() ? path_arg(".") : path_arg(host_dir), W_OK | X_OK) == 0;
}

bool can_replace(const host_path_t& host_path) {
  // In a sticky directory only the file's owner, the directory's owner or
  // root may rename over a file.
  struct stat dir, st;
  std::string d = detail::dir_part(host_path.str());
  if (sys.stat(d.empty() ? path_arg(".") : path_arg(d), &dir) != 0 || !(dir.st_mode & S_ISVTX)) return true;
  if (sys.lstat(host_path, &st) != 0) return true;
  uid_t me = ::geteuid();
  return me == 0 || st.st_uid == me || dir.st_uid == me;
}

result set_new_file_mode(file& f) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return set_mode(f, 0666 & ~unsigned(mask));
}

result set_mode(file& f, unsigned mode) {
  if (f.is_open() && sys.fchmod(int(detail::raw(f)), mode_t(mode)) == 0) return {};
  return why(f.path().str());
}

bool is_regular(const file& f) {
  struct stat st;
  return f.is_open() && sys.fstat(int(detail::raw(f)), &st) == 0 && S_ISREG(st.st_mode);
}

valued<std::uint64_t> length(const file& f) {
  struct stat st;
  if (!f.is_open() || sys.fstat(int(detail::raw(f)), &st) != 0) return std::nullopt;
  return std::uint64_t(st.st_size);
}

valued<std::size_t> detail::read_once(file& f, std::span<std::uint8_t> buf) {
  for (;;) {
    ssize_t n = sys.read(int(detail::raw(f)), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return why(f.path().str());
    return std::size_t(n);
  }
}

valued<std::size_t> detail::write_once(file& f, std::span<const std::uint8_t> data) {
  for (;;) {
    ssize_t n = sys.write(int(detail::raw(f)), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return why(f.path().str());
    return std::size_t(n);
  }
}

valued<file_id> id_of(const file& f) {
  if (f.is_open() && f.id_) return *f.id_;
  struct stat st;
  if (!f.is_open() || sys.fstat(int(detail::raw(f)), &st) != 0) return std::nullopt;
  return id_from(st);
}

valued<std::uint64_t> link_count(const file& f) {
  struct stat st;
  if (!f.is_open() || sys.fstat(int(detail::raw(f)), &st) != 0) return std::nullopt;
  return std::uint64_t(st.st_nlink);
}

valued<file_stamp> stamp_of(const file& f) {
  struct stat st;
  if (!f.is_open() || sys.fstat(int(detail::raw(f)), &st) != 0) return std::nullopt;
  return file_stamp{std::uint64_t(st.st_size),
                    std::int64_t(st.st_mtim.tv_sec) * 1000000000 + std::int64_t(st.st_mtim.tv_nsec)};
}

valued<std::uint64_t> detail::offset_now(file& f) {
  off_t at = sys.lseek(int(detail::raw(f)), 0, SEEK_CUR);
  if (at >= 0) return std::uint64_t(at);
  return why(f.path().str());
}

valued<std::uint64_t> seek_end(file& f) {
  off_t at = sys.lseek(int(detail::raw(f)), 0, SEEK_END);
  if (at < 0) return std::nullopt;
  return std::uint64_t(at);
}

result write_at(file& f, std::uint64_t pos, std::span<const std::uint8_t> data) {
  for (std::size_t done = 0; done < data.size();) {
    ssize_t n = sys.pwrite(int(detail::raw(f)), data.data() + done, data.size() - done,
                           off_t(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return why(f.path().str());
    done += std::size_t(n);
  }
  return {};
}

result seek(file& f, std::uint64_t pos) {
  if (sys.lseek(int(detail::raw(f)), off_t(pos), SEEK_SET) == off_t(pos)) return {};
  return why(f.path().str());
}

result truncate(file& f, std::uint64_t size) {
  if (sys.ftruncate(int(detail::raw(f)), off_t(size)) == 0) return {};
  return why(f.path().str());
}

result sync(file& f) {
  if (f.is_open() && sys.fdatasync(int(detail::raw(f))) == 0) return {};
  return why(f.path().str());
}

namespace {

// `fs_device`: the device of the file system synced whole, when it was.
result sync_files_of(const host_path_t& host_dir, std::span<const std::string> names,
                     std::vector<bool>& taken, std::optional<std::uint64_t>& fs_device) {
  // Each sync of a file ends with the disk flushing its cache, so many
  // small files cost many flushes. Past a few, the file system they are on
  // is synced once instead, which also reports any failure to write them.
  constexpr std::size_t one_flush_from = 8;
  fs_device.reset();
  if (names.size() >= one_flush_from) {
    int fd = sys.open(host_dir.empty() ? path_arg(".") : path_arg(host_dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    result ok;
    struct stat st;
    if (fd < 0 || sys.syncfs(fd) != 0) ok = why(host_dir.str());
    else if (sys.fstat(fd, &st) == 0) fs_device = std::uint64_t(st.st_dev);
    if (fd >= 0) sys.close(fd);
    taken.assign(names.size(), bool(ok));
    return ok;
  }
  result last;
  taken.clear();
  // The run's own files, written whole under its temporary names.
  for (const std::string& name : names) {
    file f = open_own_as(join(host_dir, name).str(), O_RDONLY);
    result r = sync(f);
    taken.push_back(bool(r));
    if (!r) last = r;
  }
  return last;
}

}  // namespace

result sync_files(const host_path_t& host_dir, std::span<const std::string> names,
                  std::vector<bool>& taken) {
  std::optional<std::uint64_t> fs_device;
  return sync_files_of(host_dir, names, taken, fs_device);
}

result sync_files(const host_path_t& host_dir, std::span<const std::string> names,
                  std::vector<bool>& taken, const host_path_t& along, result& along_taken) {
  std::optional<std::uint64_t> fs_device;
  result r = sync_files_of(host_dir, names, taken, fs_device);
  struct stat st;
  if (fs_device && sys.stat(along, &st) == 0 && std::uint64_t(st.st_dev) == *fs_device) {
    along_taken = {};
  } else {
    file f = open_own_as(along.str(), O_RDONLY);  // the run's record
    along_taken = sync(f);
  }
  return r;
}

void start_writeback(file& f, std::uint64_t from, std::uint64_t size) {
  if (f.is_open() && size > 0)
    sys.sync_file_range(int(detail::raw(f)), off64_t(from), off64_t(size), SYNC_FILE_RANGE_WRITE);
}

result sync_dir(const host_path_t& host_dir) {
  int fd = sys.open(host_dir.empty() ? path_arg(".") : path_arg(host_dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  result ok;
  if (fd < 0 || sys.fsync(fd) != 0) ok = why(host_dir.empty() ? "." : host_dir.str());
  if (fd >= 0) sys.close(fd);
  return ok;
}

std::string detail::absolute_path(const std::string& host_path) {
  if (!host_path.empty() && host_path[0] == '/') return host_path;
  std::string cwd;
  if (char* here = sys.getcwd(nullptr, 0)) {
    cwd = here;
    std::free(here);
  }
  if (cwd.empty()) return host_path;
  if (cwd.back() != '/') cwd += '/';
  return cwd + host_path;
}


valued<std::uint64_t> free_space(const host_path_t& host_dir) {
  std::string dir = host_dir.empty() ? "." : host_dir.str();
  struct statvfs st;
  if (sys.statvfs(dir, &st) != 0) return why(dir);
  // What an unprivileged writer may take: the blocks kept for root are not its.
  return std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize ? st.f_frsize : st.f_bsize);
}

result remove_noted(const host_path_t& host_path) {
  if (!host_path.empty() && sys.unlink(host_path) == 0) {
    detail::note_gone(host_path.str());
    return {};
  }
  return why(host_path.str());
}

result remove(const host_path_t& host_path) {
  // No look first: the unlink itself says when nothing had the name.
  if (host_path.empty() || sys.unlink(host_path) != 0) return result::failed();
  detail::note_gone(host_path.str());
  return {};
}

result rename(const host_path_t& from, const host_path_t& to) {
  if (sys.rename(from, to) == 0) {
    detail::note_gone(from.str());
    detail::note_entry(to.str());
    return {};
  }
  bool refused = errno == EPERM || errno == EACCES || errno == EBUSY;
  return result(why(to.str())).set_refused(refused);
}

renamed rename_new(const host_path_t& from, const host_path_t& to) {
  if (sys.renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
    detail::note_gone(from.str());
    detail::note_entry(to.str());
    return {rename_result::done, std::nullopt};
  }
  // EINVAL and ENOSYS: a file system or kernel that cannot promise not to
  // replace; but a path holding a NUL, refused with EINVAL too, is an error.
  bool nul = detail::holds_nul(path_arg(from)) || detail::holds_nul(path_arg(to));
  if (errno == EEXIST || (errno == EINVAL && !nul) || errno == ENOSYS)
    return {rename_result::taken, std::nullopt};
  return {rename_result::failed, why(to.str())};
}

bool detail::each_entry(const std::string& host_dir,
                        const std::function<void(std::string_view)>& use) {
  dir_stream* d = sys.opendir(host_dir.empty() ? path_arg(".") : path_arg(host_dir));
  if (!d) return false;
  for (;;) {
    errno = 0;  // the end and a failure both give no entry
    const char* e = sys.readdir(d);
    if (!e) break;
    std::string_view n = e;
    if (n != "." && n != "..") use(n);
  }
  bool whole = errno == 0;  // a listing cut short is no listing
  sys.closedir(d);
  return whole;
}

valued<std::vector<std::string>> entries(const host_path_t& host_dir) {
  std::vector<std::string> names;
  dir_stream* d = sys.opendir(host_dir.empty() ? path_arg(".") : path_arg(host_dir));
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR) return names;
    return std::nullopt;
  }
  bool whole = true;
  for (;;) {
    errno = 0;  // the end and a failure both give no entry
    const char* e = sys.readdir(d);
    if (!e) {
      whole = errno == 0;
      break;
    }
    std::string n = e;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  sys.closedir(d);
  if (!whole) return std::nullopt;
  return names;
}

namespace {

// Opens (or makes) the lock file; -1 with `odd` or errno when it cannot.
int open_lock_fd(const host_path_t& host, std::string& odd, file_id& seen) {
  int fd = open_board_fd(host.str(), O_RDWR | O_CREAT, 0666, odd, &seen);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // A lock file that is there can be locked through a read-only handle.
    int first = errno;
    fd = open_board_fd(host.str(), O_RDONLY, 0, odd, &seen);
    if (fd < 0 && odd.empty()) errno = first;
  }
  return fd;
}

int flock_now(int fd) {
  int rc;
  do rc = sys.flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

run_lock try_lock(const host_path_t& host) {
  run_lock lock;
  std::string odd;
  file_id seen;
  int fd = open_lock_fd(host, odd, seen);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    lock.state = lock_state::no_directory;
    return lock;
  }
  if (fd < 0) {
    lock.why = odd.empty() ? why(host.str()) : failure{detail::absolute_path(host.str()), odd};
    lock.state = lock_state::failed;
    return lock;
  }
  detail::note_entry(host.str());
  lock.f = file(fd, host);
  note_id(lock.f, seen);
  // Read-only, so that a directory the run may not write is locked too.
  host_path_t dir = dir_of(host);
  std::string dir_name = dir.empty() ? "." : dir.str();
  int dir_fd = sys.open(dir_name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (dir_fd >= 0) lock.dir = file(dir_fd, host_path_t(dir_name));
  lock.state = lock_state::busy;
  retry_lock(lock);
  return lock;
}

void retry_lock(run_lock& lock) {
  if (!lock.f.is_open()) return;
  // The directory first: a run that waits for it never locks a lock file
  // that another made anew after someone deleted the old one.
  if (lock.dir.is_open() && !lock.dir_locked) {
    if (flock_now(int(detail::raw(lock.dir))) == 0) {
      lock.dir_locked = true;
    } else if (errno == EWOULDBLOCK) {
      lock.state = lock_state::busy;
      return;
    } else {
      lock.dir.close();  // no such lock here: the file's alone holds
    }
  }
  host_path_t host = lock.f.path();
  // A file locked just as its name went to another (a clean-up, a run of an
  // older kind making it anew) is let go; the name's file is locked instead.
  for (int tries = 0;; ++tries) {
    if (flock_now(int(detail::raw(lock.f))) != 0) {
      lock.state = errno == EWOULDBLOCK ? lock_state::busy : lock_state::failed;
      if (lock.state == lock_state::failed) lock.why = why(host.str());
      return;
    }
    std::optional<file_id> held = id_of(lock.f);
    if (!held) {
      lock.why = why(host.str());
      lock.state = lock_state::failed;
      return;
    }
    lock.id = *held;
    // A name that cannot be looked at just now is taken as it is; one that
    // gives another file than the held one was taken over.
    struct stat named;
    bool looked = sys.stat(host, &named) == 0;
    bool gone = !looked ? errno == ENOENT || errno == ENOTDIR : id_from(named) != *held;
    if (!gone) {
      lock.state = lock_state::taken;
      if (looked) lock.size = std::uint64_t(named.st_size);
      return;
    }
    if (tries == 3) {  // the name keeps changing: the wait goes on
      lock.state = lock_state::busy;
      return;
    }
    std::string odd;
    file_id seen;
    int fd = open_lock_fd(host, odd, seen);
    if (fd < 0) {
      lock.why = odd.empty() ? why(host.str()) : failure{detail::absolute_path(host.str()), odd};
      lock.f = file();
      lock.state = lock_state::failed;
      return;
    }
    lock.f = file(fd, host);
    note_id(lock.f, seen);
  }
}

result still_locked(const run_lock& lock) {
  if (lock.state != lock_state::taken || !lock.f.is_open()) return {};
  struct stat named;
  if (sys.stat(lock.f.path(), &named) == 0) {
    if (id_from(named) == lock.id) return {};
    return failure{detail::absolute_path(lock.f.path().str()),
                   "replaced by another file while this run held it locked"};
  }
  if (errno == ENOENT || errno == ENOTDIR)
    return failure{detail::absolute_path(lock.f.path().str()),
                   "deleted while this run held it locked"};
  // The name cannot be looked at just now; the lock itself is still held.
  return {};
}

std::string stored_name(const host_path_t&, const std::string& name) { return name; }

bool keeps_drive_letters() { return false; }

std::string shown_path(const host_path_t& host_path) { return host_path.str(); }

const char* text_line_end() { return "\n"; }


}  // namespace disk
