#include "platform/disk.h"
#include "platform/disk_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace disk {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

file_id id_from(const struct stat& st) { return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}; }

}  // namespace

bool detail::exists_as_written(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0;
}

namespace {

using detail::folded;
using detail::same_ignoring_case;

// Past this many names a directory is remembered for the run's lookups:
// a receive directory holds thousands, a data directory a handful.
constexpr std::size_t remembered_from = 4096;

std::optional<std::string> find_ignoring_case(const std::string& dir, const std::string& name) {
  return detail::find_ignoring_case(dir, name, remembered_from);
}


std::string absolute_path(const std::string& host_path);

void note(const std::string& path) {
  int e = errno ? errno : EIO;
  detail::set_failure(absolute_path(path), std::strerror(e));
}

file noted(int fd, const std::string& host) {
  if (fd >= 0 && detail::injected(fault_site::open)) {
    ::close(fd);
    fd = -1;
    errno = EIO;
  }
  if (fd < 0) note(host);
  return file(fd, host);
}

file open_mapped(std::string_view dos_path, int flags, mode_t mode = 0) {
  std::string host = host_path(dos_path);
  if (host.empty()) {
    errno = ENOENT;
    note(std::string(dos_path));
    return file();
  }
  return noted(::open(host.c_str(), flags | O_CLOEXEC, mode), host);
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
  char* real = ::realpath(host.empty() ? "." : host.c_str(), nullptr);
  if (!real) return "";
  std::string out = real;
  std::free(real);
  return out;
}

// Opens a board file: never waiting (an open of a FIFO or a device can
// block for good), never through a link out of its directory, and only a
// regular file. -1 with `odd` saying what is there instead, or with errno.
int open_board_fd(const std::string& host, int flags, mode_t mode, std::string& odd) {
  odd = odd_board_file(host);
  if (!odd.empty()) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  bool link = ::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  // A link within the directory is followed; anything else that turns into
  // a link meanwhile is not.
  int fd = ::open(host.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW),
                  mode);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP || e == EISDIR || e == ENXIO || e == EOPNOTSUPP) odd = odd_board_file(host);
    if (odd.empty() && e == ELOOP && !link) odd = "a link out of its directory";
    errno = odd.empty() ? e : EINVAL;
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (const char* kind = odd_kind(st.st_mode)) {
    ::close(fd);
    odd = kind;
    errno = EINVAL;
    return -1;
  }
  // Flags that cannot be read are not written back: all bits set would
  // turn on O_APPEND and the like.
  int now = ::fcntl(fd, F_GETFL);
  if (now != -1) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}

file board_noted(int fd, const std::string& host, const std::string& odd) {
  if (fd < 0 && !odd.empty()) {
    detail::set_failure(absolute(host), odd);
    return file();
  }
  return noted(fd, host);
}

file open_board(const std::string& host, int flags, mode_t mode = 0) {
  std::string odd;
  int fd = open_board_fd(host, flags, mode, odd);
  return board_noted(fd, host, odd);
}

}  // namespace

std::string host_path(std::string_view dos) {
  if (dos.size() >= 2 && dos[1] == ':' &&
      ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z')))
    dos.remove_prefix(2);
  bool absolute = !dos.empty() && is_separator(dos.front());
  bool trailing = !dos.empty() && is_separator(dos.back());

  std::string out = absolute ? "/" : "";
  size_t i = 0;
  while (i < dos.size()) {
    while (i < dos.size() && is_separator(dos[i])) ++i;
    size_t j = i;
    while (j < dos.size() && !is_separator(dos[j])) ++j;
    if (j == i) break;
    std::string name(dos.substr(i, j - i));
    i = j;

    std::string dir = out;
    std::string candidate = out + name;
    if (name != "." && name != ".." && !detail::exists_as_written(candidate)) {
      if (auto match = find_ignoring_case(dir, name)) candidate = dir + *match;
    }
    out = candidate;
    if (i < dos.size()) out += '/';
  }
  if (trailing && !out.empty() && out.back() != '/') out += '/';
  return out;
}











void file::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}



std::string odd_board_file(const std::string& host) {
  struct stat st;
  if (host.empty() || ::lstat(host.c_str(), &st) != 0) return "";
  if (S_ISLNK(st.st_mode)) {
    std::string target = real_path(host);
    if (target.empty()) return "a link that leads nowhere";
    std::string dir = real_path(dir_of(host));
    if (dir.empty() || dir_of(target) != (dir.back() == '/' ? dir : dir + "/"))
      return "a link out of its directory";
    if (::stat(target.c_str(), &st) != 0) return "";
  }
  const char* kind = odd_kind(st.st_mode);
  return kind ? kind : "";
}

file open_read(std::string_view dos_path) {
  // Never waiting on a FIFO or a device; the caller looks at what it opened.
  file f = open_mapped(dos_path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  int flags = f.is_open() ? ::fcntl(detail::raw(f), F_GETFL) : -1;
  if (flags != -1) ::fcntl(detail::raw(f), F_SETFL, flags & ~O_NONBLOCK);
  return f;
}

file open_board_read(std::string_view dos_path) {
  std::string host = host_path(dos_path);
  if (host.empty()) return open_mapped(dos_path, O_RDONLY);
  return open_board(host, O_RDONLY);
}

file open_read_host(const std::string& host_path) { return open_board(host_path, O_RDONLY); }

regular_file open_regular(std::string_view dos_path) {
  regular_file out;
  file f = open_mapped(dos_path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!f.is_open()) {
    out.why = last_error();
    return out;
  }
  struct stat st;
  if (::fstat(detail::raw(f), &st) != 0) {
    out.why = last_error();
  } else if (S_ISDIR(st.st_mode)) {
    out.why = "a directory, not a packet file";
  } else if (S_ISFIFO(st.st_mode)) {
    out.why = "a FIFO, not a packet file";
  } else if (!S_ISREG(st.st_mode)) {
    out.why = "a device or special file, not a packet file";
  } else {
    out.f = std::move(f);
    out.size = std::uint64_t(st.st_size);
  }
  return out;
}

std::string last_error() { return std::strerror(errno); }

probe_result probe(std::string_view dos_path) {
  file f = open_mapped(dos_path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!f.is_open()) {
    if (errno == ENOENT || errno == ENOTDIR) {
      detail::clear_failure();  // nothing failed: there is no such file
      return probe_result::missing;
    }
    if (errno == EISDIR) return probe_result::not_a_file;
    return probe_result::error;
  }
  struct stat st;
  if (::fstat(detail::raw(f), &st) != 0) return probe_result::error;
  return S_ISREG(st.st_mode) ? probe_result::file : probe_result::not_a_file;
}

host_status status_host(const std::string& host_path) {
  host_status out;
  struct stat st;
  if (::stat(host_path.c_str(), &st) == 0) {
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

opened open_appending(std::string_view dos_path) {
  opened out;
  out.host = host_path(dos_path);
  if (out.host.empty()) return out;
  std::string odd;
  int fd = open_board_fd(out.host, O_RDWR | O_APPEND, 0, odd);
  if (fd < 0 && errno == ENOENT) {
    fd = open_board_fd(out.host, O_RDWR | O_APPEND | O_CREAT | O_EXCL, 0666, odd);
    out.created = fd >= 0;
    if (out.created) detail::note_entry(out.host);
  }
  out.f = board_noted(fd, out.host, odd);
  return out;
}

file open_update_host(const std::string& host_path) { return open_board(host_path, O_RDWR); }

file create(std::string_view dos_path) {
  std::string host = host_path(dos_path);
  if (host.empty()) return open_mapped(dos_path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  file f = open_board(host, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (f.is_open()) detail::note_entry(host);
  return f;
}

file create_new_host(const std::string& host_path) {
  file f = noted(::open(host_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666),
                 host_path);
  if (f.is_open()) detail::note_entry(host_path);
  return f;
}


bool can_write_host(const std::string& host_path) {
  int fd = ::open(host_path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool can_write_dir(const std::string& host_dir) {
  return ::access(host_dir.empty() ? "." : host_dir.c_str(), W_OK | X_OK) == 0;
}

bool can_replace_host(const std::string& host_path) {
  // In a sticky directory only the file's owner, the directory's owner or
  // root may rename over a file.
  struct stat dir, st;
  std::string d = dir_of(host_path);
  if (::stat(d.empty() ? "." : d.c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX)) return true;
  if (::lstat(host_path.c_str(), &st) != 0) return true;
  uid_t me = ::geteuid();
  return me == 0 || st.st_uid == me || dir.st_uid == me;
}

bool set_new_file_mode(file& f) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return set_mode(f, 0666 & ~unsigned(mask));
}

bool set_mode(file& f, unsigned mode) {
  if (f.is_open() && ::fchmod(detail::raw(f), mode_t(mode)) == 0) return true;
  note(f.path());
  return false;
}

bool is_regular(const file& f) {
  struct stat st;
  return f.is_open() && ::fstat(detail::raw(f), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::uint64_t> length(const file& f) {
  struct stat st;
  if (!f.is_open() || ::fstat(detail::raw(f), &st) != 0) return std::nullopt;
  return std::uint64_t(st.st_size);
}

long long read(file& f, std::span<std::uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = detail::injected(fault_site::read) ? (errno = EIO, -1)
                                                   : ::read(int(detail::raw(f)), buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      note(f.path());
      return -1;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return (long long)got;
}

namespace {

// One write call, retried on a signal; what it wrote, or -1 (noted).
ssize_t write_once(file& f, std::span<const std::uint8_t> data) {
  for (;;) {
    ssize_t n = detail::injected(fault_site::write) ? (errno = EIO, -1)
                                                    : ::write(int(detail::raw(f)), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) note(f.path());
    return n <= 0 ? -1 : n;
  }
}

}  // namespace

bool write(file& f, std::span<const std::uint8_t> data) {
  for (size_t done = 0; done < data.size();) {
    ssize_t n = write_once(f, data.subspan(done));
    if (n < 0) return false;
    done += size_t(n);
  }
  return true;
}

bool write(file& f, std::string_view data) {
  return write(f, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::optional<file_id> id_of(const file& f) {
  struct stat st;
  if (!f.is_open() || ::fstat(detail::raw(f), &st) != 0) return std::nullopt;
  return id_from(st);
}

std::optional<std::uint64_t> link_count(const file& f) {
  struct stat st;
  if (!f.is_open() || ::fstat(detail::raw(f), &st) != 0) return std::nullopt;
  return std::uint64_t(st.st_nlink);
}

bool append(file& f, std::span<const std::uint8_t> data, append_trace& trace) {
  for (size_t done = 0; done < data.size();) {
    ssize_t n = write_once(f, data.subspan(done));
    if (n < 0) return false;
    done += size_t(n);
    // After an appending write the offset stands just past what it wrote.
    off_t at = ::lseek(detail::raw(f), 0, SEEK_CUR);
    if (at < 0) {
      note(f.path());
      return false;
    }
    if (std::uint64_t(at) - std::uint64_t(n) != trace.end) trace.contiguous = false;
    trace.end = std::uint64_t(at);
  }
  return true;
}

std::optional<std::uint64_t> seek_end(file& f) {
  off_t at = ::lseek(detail::raw(f), 0, SEEK_END);
  if (at < 0) return std::nullopt;
  return std::uint64_t(at);
}

bool seek(file& f, std::uint64_t pos) {
  if (::lseek(detail::raw(f), off_t(pos), SEEK_SET) == off_t(pos)) return true;
  note(f.path());
  return false;
}

bool truncate(file& f, std::uint64_t size) {
  if (detail::injected(fault_site::truncate))
    errno = EIO;
  else if (::ftruncate(int(detail::raw(f)), off_t(size)) == 0)
    return true;
  note(f.path());
  return false;
}

bool sync(file& f) {
  if (detail::injected(fault_site::sync))
    errno = EIO;
  else if (f.is_open() && ::fdatasync(int(detail::raw(f))) == 0)
    return true;
  note(f.path());
  return false;
}

std::vector<bool> sync_files(const std::string& host_dir, std::span<const std::string> names) {
  // Each sync of a file ends with the disk flushing its cache, so many
  // small files cost many flushes. Past a few, the file system they are on
  // is synced once instead, which also reports any failure to write them.
  constexpr std::size_t one_flush_from = 8;
  if (names.size() >= one_flush_from) {
    int fd = ::open(host_dir.empty() ? "." : host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0 && ::syncfs(fd) == 0;
    if (!ok) note(host_dir);
    if (fd >= 0) ::close(fd);
    return std::vector<bool>(names.size(), ok);
  }
  std::vector<bool> ok;
  for (const std::string& name : names) {
    file f = open_read_host(host_dir + name);
    ok.push_back(sync(f));
  }
  return ok;
}

void start_writeback(file& f, std::uint64_t from, std::uint64_t size) {
  if (f.is_open() && size > 0)
    ::sync_file_range(detail::raw(f), off64_t(from), off64_t(size), SYNC_FILE_RANGE_WRITE);
}

bool sync_dir(const std::string& host_dir) {
  int fd = ::open(host_dir.empty() ? "." : host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (!ok) note(host_dir.empty() ? "." : host_dir);
  if (fd >= 0) ::close(fd);
  return ok;
}

namespace {

std::string absolute_path(const std::string& host_path) { return absolute(host_path); }

}  // namespace

std::string absolute(const std::string& host_path) {
  if (!host_path.empty() && host_path[0] == '/') return host_path;
  std::string cwd;
  if (char* here = ::getcwd(nullptr, 0)) {
    cwd = here;
    std::free(here);
  }
  if (cwd.empty()) return host_path;
  if (cwd.back() != '/') cwd += '/';
  return cwd + host_path;
}


bool remove(std::string_view dos_path) {
  std::string host = host_path(dos_path);
  if (host.empty() || ::unlink(host.c_str()) != 0) return false;
  detail::note_gone(host);
  return true;
}

bool remove_noted(std::string_view dos_path) {
  std::string host = host_path(dos_path);
  if (detail::injected(fault_site::remove))
    errno = EIO;
  else if (!host.empty() && ::unlink(host.c_str()) == 0) {
    detail::note_gone(host);
    return true;
  }
  note(host.empty() ? std::string(dos_path) : host);
  return false;
}

bool remove_host(const std::string& host_path) {
  if (::unlink(host_path.c_str()) != 0) return false;
  detail::note_gone(host_path);
  return true;
}

namespace {
bool refused_by_target = false;
}  // namespace

bool rename_host(const std::string& from, const std::string& to) {
  if (detail::injected(fault_site::rename))
    errno = EIO;
  else if (detail::injected(fault_site::rename_refused))
    errno = EPERM;
  else if (::rename(from.c_str(), to.c_str()) == 0) {
    detail::note_gone(from);
    detail::note_entry(to);
    return true;
  }
  refused_by_target = errno == EPERM || errno == EACCES || errno == EBUSY;
  note(to);
  return false;
}

bool target_refused_rename() { return refused_by_target; }

rename_result rename_new_host(const std::string& from, const std::string& to) {
  if (detail::injected(fault_site::rename))
    errno = EIO;
  else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    detail::note_gone(from);
    detail::note_entry(to);
    return rename_result::done;
  }
  // EINVAL and ENOSYS: a file system or kernel that cannot promise not to replace.
  if (errno == EEXIST || errno == EINVAL || errno == ENOSYS) return rename_result::taken;
  note(to);
  return rename_result::failed;
}

bool detail::each_entry(const std::string& host_dir,
                        const std::function<void(std::string_view)>& use) {
  DIR* d = ::opendir(host_dir.empty() ? "." : host_dir.c_str());
  if (!d) return false;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") use(n);
  }
  ::closedir(d);
  return true;
}

std::vector<std::string> entries(const std::string& host_dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(host_dir.empty() ? "." : host_dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  return names;
}

run_lock try_lock(std::string_view dos_path) {
  run_lock lock;
  std::string host = host_path(dos_path);
  std::string odd;
  int fd = open_board_fd(host, O_RDWR | O_CREAT, 0666, odd);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    lock.state = lock_state::no_directory;
    return lock;
  }
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // A lock file that is there can be locked through a read-only handle.
    int first = errno;
    fd = open_board_fd(host, O_RDONLY, 0, odd);
    if (fd < 0 && odd.empty()) errno = first;
  }
  if (fd < 0) {
    if (!odd.empty())
      detail::set_failure(absolute(host), odd);
    else
      note(host);
    lock.state = lock_state::failed;
    return lock;
  }
  detail::note_entry(host);
  lock.f = file(fd, host);
  lock.state = lock_state::busy;
  retry_lock(lock);
  return lock;
}

void retry_lock(run_lock& lock) {
  if (!lock.f.is_open()) return;
  int rc;
  do rc = ::flock(detail::raw(lock.f), LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0)
    lock.state = lock_state::taken;
  else
    lock.state = errno == EWOULDBLOCK ? lock_state::busy : lock_state::failed;
  if (lock.state == lock_state::failed) note(lock.f.path());
}

std::string stored_name(const std::string&, const std::string& name) { return name; }

bool keeps_drive_letters() { return false; }

std::optional<std::string> detail::resolved_host_dir(const std::string& host_dir) {
  char* real = ::realpath(host_dir.empty() ? "." : host_dir.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string resolved = real;
  std::free(real);
  if (resolved.empty() || resolved.back() != '/') resolved += '/';
  return folded(resolved);
}


}  // namespace disk
