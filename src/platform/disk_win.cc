// The seam on Windows: wide-character calls, 64-bit offsets, binary handles.
// Host paths are kept in UTF-8 with '/' between names (Windows takes both
// separators) and turned into UTF-16 at each call. A DOS path keeps its drive
// letter; names are found whatever their case by the file system itself.
#include "platform/disk.h"
#include "platform/disk_host.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace disk {

namespace {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return L"";
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return "";
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string slashed(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

HANDLE h(const file& f) { return reinterpret_cast<HANDLE>(detail::raw(f)); }

std::string error_text(DWORD e) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, e, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n ? narrow(std::wstring(text, n)) : "error " + std::to_string(e);
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
    out.pop_back();
  return out;
}

DWORD last_code = 0;

void note(const std::string& path) {
  last_code = ::GetLastError();
  detail::set_failure(absolute(path), error_text(last_code ? last_code : ERROR_GEN_FAILURE));
}

// A share that cannot be reached (\\server\share\ on a server that is
// gone or a share that is not there) is missing, as a directory would be.
bool missing_code(DWORD e) {
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_BAD_NETPATH ||
         e == ERROR_BAD_NET_NAME || e == ERROR_BAD_DEV_TYPE || e == ERROR_NETNAME_DELETED ||
         e == ERROR_NETWORK_UNREACHABLE || e == ERROR_HOST_UNREACHABLE;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

file open_with(const std::string& host, DWORD access, DWORD disposition, bool noted_on_failure = true) {
  HANDLE handle = ::CreateFileW(wide(host).c_str(), access, share_all, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE && detail::injected(fault_site::open)) {
    ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    ::SetLastError(ERROR_IO_DEVICE);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    if (noted_on_failure) note(host);
    return file();
  }
  return file(reinterpret_cast<std::intptr_t>(handle), host);
}

// Opens a board file (see odd_board_file): only a file on a disk, never
// through a link out of its directory; what is there instead is noted.
file open_board_with(const std::string& host, DWORD access, DWORD disposition,
                     bool noted_on_failure = true);

bool is_directory(const std::string& host) {
  DWORD a = ::GetFileAttributesW(wide(host).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<file_id> id_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return file_id{info.dwVolumeSerialNumber,
                 (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

bool detail::exists_as_written(const std::string& host) {
  return ::GetFileAttributesW(wide(host).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> detail::resolved_host_dir(const std::string& host_dir) {
  std::wstring dir = wide(host_dir.empty() ? "." : host_dir);
  wchar_t full[MAX_PATH * 4];
  DWORD n = ::GetFullPathNameW(dir.c_str(), DWORD(std::size(full)), full, nullptr);
  if (n == 0 || n >= std::size(full)) return std::nullopt;
  // 8.3 aliases (BRIMLE~1) resolved to the long names they stand for.
  wchar_t longer[MAX_PATH * 4];
  DWORD m = ::GetLongPathNameW(full, longer, DWORD(std::size(longer)));
  std::string resolved = slashed(narrow(m && m < std::size(longer) ? longer : full));
  if (resolved.empty() || resolved.back() != '/') resolved += '/';
  return folded(resolved);
}

std::string host_path(std::string_view dos) { return slashed(std::string(dos)); }

std::string odd_board_file(const std::string& host) {
  if (host.empty()) return "";
  DWORD a = ::GetFileAttributesW(wide(host).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return "";
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
    HANDLE link = ::CreateFileW(wide(host).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link == INVALID_HANDLE_VALUE) return "a link that leads nowhere";
    wchar_t target[MAX_PATH * 4];
    DWORD n = ::GetFinalPathNameByHandleW(link, target, DWORD(std::size(target)), 0);
    ::CloseHandle(link);
    if (n == 0 || n >= std::size(target)) return "a link that leads nowhere";
    std::string to = slashed(narrow(target));
    if (to.rfind("//?/UNC/", 0) == 0)
      to = "//" + to.substr(8);
    else if (to.rfind("//?/", 0) == 0)
      to = to.substr(4);
    auto dir = detail::resolved_host_dir(dir_of(host));
    if (!dir || detail::folded(dir_of(to)) != *dir) return "a link out of its directory";
    a = ::GetFileAttributesW(wide(to).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return "";
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) return "a directory, not a file";
  if (a & FILE_ATTRIBUTE_DEVICE) return "a device, not a file";
  return "";
}

bool keeps_drive_letters() { return true; }

std::string stored_name(const std::string& host_dir, const std::string& name) {
  std::string out = name;
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  wchar_t longer[MAX_PATH * 4];
  DWORD n = ::GetLongPathNameW(wide(host_dir + out).c_str(), longer, DWORD(std::size(longer)));
  if (n == 0 || n >= std::size(longer)) return out;
  std::string full = slashed(narrow(longer));
  return full.substr(full.rfind('/') + 1);
}

void file::close() {
  if (fd_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
  fd_ = -1;
}

file open_read(std::string_view dos_path) {
  std::string host = host_path(dos_path);
  // A directory opens for reading elsewhere and is then no file; here it
  // would be "access denied", which says nothing.
  if (is_directory(host)) return file();
  return open_with(host, GENERIC_READ, OPEN_EXISTING);
}

namespace {

file open_board_with(const std::string& host, DWORD access, DWORD disposition,
                     bool noted_on_failure) {
  std::string odd = odd_board_file(host);
  if (odd.empty()) {
    file f = open_with(host, access, disposition, noted_on_failure);
    if (!f.is_open() || ::GetFileType(h(f)) == FILE_TYPE_DISK) return f;
    odd = "a device, not a file";
  }
  ::SetLastError(ERROR_INVALID_FUNCTION);
  last_code = ERROR_INVALID_FUNCTION;
  detail::set_failure(absolute(host), odd);
  return file();
}

}  // namespace

file open_board_read(std::string_view dos_path) {
  return open_board_with(host_path(dos_path), GENERIC_READ, OPEN_EXISTING);
}

file open_read_host(const std::string& host_path) {
  return open_board_with(host_path, GENERIC_READ, OPEN_EXISTING);
}

regular_file open_regular(std::string_view dos_path) {
  regular_file out;
  std::string host = host_path(dos_path);
  if (is_directory(host)) {
    out.why = "a directory, not a packet file";
    return out;
  }
  file f = open_read_host(host);
  if (!f.is_open()) {
    out.why = error_text(last_code);
    return out;
  }
  if (::GetFileType(h(f)) != FILE_TYPE_DISK) {
    out.why = "a device or special file, not a packet file";
    return out;
  }
  auto size = length(f);
  out.size = size.value_or(0);
  out.f = std::move(f);
  return out;
}

std::string last_error() { return error_text(last_code); }

probe_result probe(std::string_view dos_path) {
  std::string host = host_path(dos_path);
  if (is_directory(host)) return probe_result::not_a_file;
  file f = open_with(host, GENERIC_READ, OPEN_EXISTING);
  if (!f.is_open()) {
    if (missing_code(last_code)) {
      detail::clear_failure();  // nothing failed: there is no such file
      return probe_result::missing;
    }
    return probe_result::error;
  }
  return ::GetFileType(h(f)) == FILE_TYPE_DISK ? probe_result::file : probe_result::not_a_file;
}

host_status status_host(const std::string& host_path) {
  host_status out;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(wide(host_path).c_str(), GetFileExInfoStandard, &data)) {
    out.state = missing_code(::GetLastError()) ? host_status::missing : host_status::error;
    return out;
  }
  out.state = host_status::present;
  out.directory = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  out.regular = !out.directory && !(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
  out.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  out.mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  HANDLE handle = ::CreateFileW(wide(host_path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    out.id = id_of_handle(handle).value_or(file_id{});
    ::CloseHandle(handle);
  }
  return out;
}

bool can_write_host(const std::string& host_path) {
  return open_with(host_path, GENERIC_WRITE, OPEN_EXISTING, false).is_open();
}

bool can_write_dir(const std::string& host_dir) {
  // The read-only attribute of a directory means nothing here; only making
  // a file in it, as a run does, tells whether a run could.
  std::string dir = host_dir.empty() ? "./" : host_dir;
  if (dir.back() != '/') dir += '/';
  std::string probe = dir + ".brimlet-check-" + std::to_string(::GetCurrentProcessId()) + ".tmp";
  HANDLE f = ::CreateFileW(wide(probe).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, share_all,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(f);
  return true;
}

bool can_replace_host(const std::string& host_path) {
  // A program that holds the file open without sharing its deletion keeps
  // any rename over it from taking.
  HANDLE f = ::CreateFileW(wide(host_path).c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return missing_code(::GetLastError());
  ::CloseHandle(f);
  return true;
}

bool set_mode(file&, unsigned) { return true; }  // no permission bits to carry over here

bool set_new_file_mode(file& f) {
  // A new file here has no attributes but the archive one: the read-only
  // attribute an old file had does not come along.
  FILE_BASIC_INFO info;
  if (!f.is_open() || !::GetFileInformationByHandleEx(h(f), FileBasicInfo, &info, sizeof info)) {
    note(f.path());
    return false;
  }
  if (!(info.FileAttributes & FILE_ATTRIBUTE_READONLY)) return true;
  info.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
  if (::SetFileInformationByHandle(h(f), FileBasicInfo, &info, sizeof info)) return true;
  note(f.path());
  return false;
}

// Writes through a handle that may only append land at the end of the file
// as it is then, each one whole, whoever else appends: the host does the
// moving to the end and the write in one.
constexpr DWORD append_only = FILE_GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE;

opened open_appending(std::string_view dos_path) {
  opened out;
  out.host = host_path(dos_path);
  std::string odd = odd_board_file(out.host);
  if (!odd.empty()) {
    open_board_with(out.host, append_only, OPEN_EXISTING);  // notes what is there
    return out;
  }
  out.f = open_board_with(out.host, append_only, OPEN_EXISTING, false);
  if (!out.f.is_open() && missing_code(::GetLastError())) {
    out.f = open_board_with(out.host, append_only, CREATE_NEW, false);
    out.created = out.f.is_open();
  }
  if (!out.f.is_open() && odd_board_file(out.host).empty()) note(out.host);
  return out;
}

file open_update_host(const std::string& host_path) {
  return open_board_with(host_path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
}

file create(std::string_view dos_path) {
  return open_board_with(host_path(dos_path), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
}

file create_new_host(const std::string& host_path) {
  return open_with(host_path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
}

bool is_regular(const file& f) { return f.is_open() && ::GetFileType(h(f)) == FILE_TYPE_DISK; }

std::optional<std::uint64_t> length(const file& f) {
  LARGE_INTEGER size;
  if (!f.is_open() || !::GetFileSizeEx(h(f), &size)) return std::nullopt;
  return std::uint64_t(size.QuadPart);
}

std::optional<file_id> id_of(const file& f) {
  if (!f.is_open()) return std::nullopt;
  return id_of_handle(h(f));
}

std::optional<std::uint64_t> link_count(const file& f) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!f.is_open() || !::GetFileInformationByHandle(h(f), &info)) return std::nullopt;
  return std::uint64_t(info.nNumberOfLinks);
}

long long read(file& f, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    DWORD want = DWORD(std::min<std::size_t>(buf.size() - got, 1u << 30)), n = 0;
    if (detail::injected(fault_site::read) ? (::SetLastError(ERROR_IO_DEVICE), true)
                                           : !::ReadFile(h(f), buf.data() + got, want, &n, nullptr)) {
      note(f.path());
      return -1;
    }
    if (n == 0) break;
    got += n;
  }
  return (long long)got;
}

namespace {

// One WriteFile of what is left of `data`: how much it took, -1 (noted) on
// a failure.
long long write_once(file& f, std::span<const std::uint8_t> data) {
  DWORD want = DWORD(std::min<std::size_t>(data.size(), 1u << 30)), n = 0;
  if (detail::injected(fault_site::write)
          ? (::SetLastError(ERROR_IO_DEVICE), true)
          : (!::WriteFile(h(f), data.data(), want, &n, nullptr) || n == 0)) {
    note(f.path());
    return -1;
  }
  return (long long)n;
}

}  // namespace

bool write(file& f, std::span<const std::uint8_t> data) {
  for (std::size_t done = 0; done < data.size();) {
    long long n = write_once(f, data.subspan(done));
    if (n < 0) return false;
    done += std::size_t(n);
  }
  return true;
}

bool write(file& f, std::string_view data) {
  return write(f, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

bool append(file& f, std::span<const std::uint8_t> data, append_trace& trace) {
  // The handle may only append (open_appending): each write lands at the
  // end, and the file pointer then stands just past it.
  for (std::size_t done = 0; done < data.size();) {
    long long n = write_once(f, data.subspan(done));
    if (n < 0) return false;
    done += std::size_t(n);
    LARGE_INTEGER zero{}, at{};
    if (!::SetFilePointerEx(h(f), zero, &at, FILE_CURRENT)) {
      note(f.path());
      return false;
    }
    if (std::uint64_t(at.QuadPart) - std::uint64_t(n) != trace.end) trace.contiguous = false;
    trace.end = std::uint64_t(at.QuadPart);
  }
  return true;
}

std::optional<std::uint64_t> seek_end(file& f) {
  LARGE_INTEGER zero{}, at{};
  if (!::SetFilePointerEx(h(f), zero, &at, FILE_END)) {
    note(f.path());
    return std::nullopt;
  }
  return std::uint64_t(at.QuadPart);
}

bool seek(file& f, std::uint64_t pos) {
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(pos);
  if (::SetFilePointerEx(h(f), to, nullptr, FILE_BEGIN)) return true;
  note(f.path());
  return false;
}

bool truncate(file& f, std::uint64_t size) {
  if (detail::injected(fault_site::truncate)) {
    ::SetLastError(ERROR_IO_DEVICE);
  } else if (seek(f, size) && ::SetEndOfFile(h(f))) {
    return true;
  } else if (::GetLastError() == ERROR_ACCESS_DENIED) {
    // A handle that may only append cannot cut: a second one, to the same
    // file, does it.
    file cutter = open_with(f.path(), GENERIC_WRITE, OPEN_EXISTING);
    auto mine = id_of(f), its = id_of(cutter);
    if (cutter.is_open() && mine && its && *mine == *its && seek(cutter, size) &&
        ::SetEndOfFile(h(cutter)))
      return true;
    if (cutter.is_open() && !(mine && its && *mine == *its)) ::SetLastError(ERROR_FILE_NOT_FOUND);
  }
  note(f.path());
  return false;
}

bool sync(file& f) {
  if (detail::injected(fault_site::sync))
    ::SetLastError(ERROR_IO_DEVICE);
  else if (f.is_open() && ::FlushFileBuffers(h(f)))
    return true;
  note(f.path());
  return false;
}

std::vector<bool> sync_files(const std::string& host_dir, std::span<const std::string> names) {
  std::vector<bool> ok;
  for (const std::string& name : names) {
    file f = open_update_host(host_dir + name);
    ok.push_back(sync(f));
  }
  return ok;
}

void start_writeback(file&, std::uint64_t, std::uint64_t) {}

// Names on NTFS are journaled with the renames that make them
// (MOVEFILE_WRITE_THROUGH), so a directory has nothing of its own to flush.
bool sync_dir(const std::string&) { return true; }

std::string absolute(const std::string& host_path) {
  wchar_t full[MAX_PATH * 4];
  DWORD n = ::GetFullPathNameW(wide(host_path.empty() ? "." : host_path).c_str(),
                               DWORD(std::size(full)), full, nullptr);
  if (n == 0 || n >= std::size(full)) return host_path;
  // An existing file's name as the file system spells it.
  wchar_t longer[MAX_PATH * 4];
  DWORD m = ::GetLongPathNameW(full, longer, DWORD(std::size(longer)));
  std::string out = slashed(narrow(m && m < std::size(longer) ? longer : full));
  if (!host_path.empty() && host_path.back() == '/' && out.back() != '/') out += '/';
  return out;
}

bool remove(std::string_view dos_path) {
  return ::DeleteFileW(wide(host_path(dos_path)).c_str()) != 0;
}

bool remove_noted(std::string_view dos_path) {
  std::string host = host_path(dos_path);
  if (detail::injected(fault_site::remove))
    ::SetLastError(ERROR_IO_DEVICE);
  else if (::DeleteFileW(wide(host).c_str()))
    return true;
  note(host);
  return false;
}

bool remove_host(const std::string& host_path) {
  return ::DeleteFileW(wide(host_path).c_str()) != 0;
}

namespace {
bool refused_by_target = false;
}  // namespace

bool rename_host(const std::string& from, const std::string& to) {
  if (detail::injected(fault_site::rename))
    ::SetLastError(ERROR_IO_DEVICE);
  else if (detail::injected(fault_site::rename_refused))
    ::SetLastError(ERROR_SHARING_VIOLATION);
  else if (::MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  DWORD e = ::GetLastError();
  refused_by_target = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ||
                      e == ERROR_LOCK_VIOLATION || e == ERROR_USER_MAPPED_FILE;
  note(to);
  return false;
}

bool target_refused_rename() { return refused_by_target; }

rename_result rename_new_host(const std::string& from, const std::string& to) {
  if (detail::injected(fault_site::rename))
    ::SetLastError(ERROR_IO_DEVICE);
  else if (::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
    return rename_result::done;
  DWORD e = ::GetLastError();
  if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return rename_result::taken;
  note(to);
  return rename_result::failed;
}

bool detail::each_entry(const std::string& host_dir,
                        const std::function<void(std::string_view)>& use) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(wide((host_dir.empty() ? "./" : host_dir) + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    std::string n = narrow(found.cFileName);
    if (n != "." && n != "..") use(n);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return true;
}

std::vector<std::string> entries(const std::string& host_dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(wide((host_dir.empty() ? "./" : host_dir) + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string n = narrow(found.cFileName);
    if (n != "." && n != "..") names.push_back(std::move(n));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

run_lock try_lock(std::string_view dos_path) {
  run_lock lock;
  std::string host = host_path(dos_path);
  if (!odd_board_file(host).empty()) {
    open_board_with(host, GENERIC_READ, OPEN_EXISTING);  // notes what is there
    lock.state = lock_state::failed;
    return lock;
  }
  lock.f = open_board_with(host, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, false);
  if (!lock.f.is_open()) {
    DWORD e = ::GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && missing_code(e)) {
      lock.state = lock_state::no_directory;
      return lock;
    }
    lock.f = open_board_with(host, GENERIC_READ, OPEN_EXISTING, false);
    if (!lock.f.is_open()) {
      ::SetLastError(e);
      note(host);
      lock.state = lock_state::failed;
      return lock;
    }
  }
  lock.state = lock_state::busy;
  retry_lock(lock);
  return lock;
}

void retry_lock(run_lock& lock) {
  if (!lock.f.is_open()) return;
  OVERLAPPED whole{};
  if (::LockFileEx(h(lock.f), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &whole)) {
    lock.state = lock_state::taken;
  } else if (::GetLastError() == ERROR_LOCK_VIOLATION) {
    lock.state = lock_state::busy;
  } else {
    note(lock.f.path());
    lock.state = lock_state::failed;
  }
}

}  // namespace disk
