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

using detail::hooked;
using detail::kind;
using wpath_arg = detail::basic_path_arg<wchar_t>;

// Every call this seam makes to the host's files, one entry each, so that a
// test can fail any of them (fail_call, fail_host_call). The calls that turn
// text between UTF-8 and UTF-16, word an error or name this process cannot
// fail in a way a run would see, and are made directly.
struct win_calls {
  hooked<HANDLE(wpath_arg, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)> CreateFileW{
      {"CreateFileW", kind(fault_site::open)},
      [](wpath_arg p, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
         DWORD flags, HANDLE model) {
        return ::CreateFileW(p.text, access, share, security, disposition, flags, model);
      },
      INVALID_HANDLE_VALUE};
  hooked<BOOL(HANDLE)> CloseHandle{{"CloseHandle", 0}, ::CloseHandle, FALSE};
  hooked<BOOL(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)> ReadFile{
      {"ReadFile", kind(fault_site::read)}, ::ReadFile, FALSE};
  hooked<BOOL(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)> WriteFile{
      {"WriteFile", kind(fault_site::write)}, ::WriteFile, FALSE};
  hooked<BOOL(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD)> SetFilePointerEx{
      {"SetFilePointerEx", kind(fault_site::seek)}, ::SetFilePointerEx, FALSE};
  hooked<BOOL(HANDLE, PLARGE_INTEGER)> GetFileSizeEx{
      {"GetFileSizeEx", kind(fault_site::length)}, ::GetFileSizeEx, FALSE};
  hooked<BOOL(HANDLE)> SetEndOfFile{{"SetEndOfFile", kind(fault_site::truncate)}, ::SetEndOfFile, FALSE};
  hooked<BOOL(HANDLE)> FlushFileBuffers{
      {"FlushFileBuffers", kind(fault_site::sync)}, ::FlushFileBuffers, FALSE};
  // A rename that may replace, and one that may not.
  hooked<BOOL(wpath_arg, wpath_arg, DWORD)> MoveFileExW{
      {"MoveFileExW", kind(fault_site::rename) | kind(fault_site::rename_refused)},
      [](wpath_arg from, wpath_arg to, DWORD flags) { return ::MoveFileExW(from.text, to.text, flags); },
      FALSE};
  hooked<BOOL(wpath_arg, wpath_arg, LPPROGRESS_ROUTINE, LPVOID, DWORD)> MoveFileWithProgressW{
      {"MoveFileWithProgressW", kind(fault_site::rename)},
      [](wpath_arg from, wpath_arg to, LPPROGRESS_ROUTINE progress, LPVOID data, DWORD flags) {
        return ::MoveFileWithProgressW(from.text, to.text, progress, data, flags);
      },
      FALSE};
  hooked<BOOL(wpath_arg)> DeleteFileW{
      {"DeleteFileW", kind(fault_site::remove)}, [](wpath_arg p) { return ::DeleteFileW(p.text); },
      FALSE};
  hooked<HANDLE(wpath_arg, LPWIN32_FIND_DATAW)> FindFirstFileW{
      {"FindFirstFileW", kind(fault_site::list)},
      [](wpath_arg p, LPWIN32_FIND_DATAW found) { return ::FindFirstFileW(p.text, found); },
      INVALID_HANDLE_VALUE};
  hooked<BOOL(HANDLE, LPWIN32_FIND_DATAW)> FindNextFileW{
      {"FindNextFileW", kind(fault_site::list)}, ::FindNextFileW, FALSE};
  hooked<BOOL(HANDLE)> FindClose{{"FindClose", 0}, ::FindClose, FALSE};
  hooked<BOOL(HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED)> LockFileEx{
      {"LockFileEx", 0}, ::LockFileEx, FALSE};
  hooked<DWORD(wpath_arg)> GetFileAttributesW{
      {"GetFileAttributesW", 0}, [](wpath_arg p) { return ::GetFileAttributesW(p.text); },
      INVALID_FILE_ATTRIBUTES};
  hooked<BOOL(wpath_arg, GET_FILEEX_INFO_LEVELS, LPVOID)> GetFileAttributesExW{
      {"GetFileAttributesExW", 0},
      [](wpath_arg p, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
        return ::GetFileAttributesExW(p.text, level, info);
      },
      FALSE};
  hooked<BOOL(HANDLE, LPBY_HANDLE_FILE_INFORMATION)> GetFileInformationByHandle{
      {"GetFileInformationByHandle", 0}, ::GetFileInformationByHandle, FALSE};
  hooked<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)> GetFileInformationByHandleEx{
      {"GetFileInformationByHandleEx", 0}, ::GetFileInformationByHandleEx, FALSE};
  hooked<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)> SetFileInformationByHandle{
      {"SetFileInformationByHandle", 0}, ::SetFileInformationByHandle, FALSE};
  hooked<DWORD(HANDLE)> GetFileType{{"GetFileType", 0}, ::GetFileType, FILE_TYPE_UNKNOWN};
  hooked<DWORD(wpath_arg, DWORD, LPWSTR, LPWSTR*)> GetFullPathNameW{
      {"GetFullPathNameW", 0},
      [](wpath_arg p, DWORD size, LPWSTR out, LPWSTR* name) {
        return ::GetFullPathNameW(p.text, size, out, name);
      },
      0};
  hooked<DWORD(wpath_arg, LPWSTR, DWORD)> GetLongPathNameW{
      {"GetLongPathNameW", 0},
      [](wpath_arg p, LPWSTR out, DWORD size) { return ::GetLongPathNameW(p.text, out, size); }, 0};
  hooked<DWORD(HANDLE, LPWSTR, DWORD, DWORD)> GetFinalPathNameByHandleW{
      {"GetFinalPathNameByHandleW", 0}, ::GetFinalPathNameByHandleW, 0};
  hooked<BOOL(wpath_arg, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER)> GetDiskFreeSpaceExW{
      {"GetDiskFreeSpaceExW", 0},
      [](wpath_arg p, PULARGE_INTEGER avail, PULARGE_INTEGER total, PULARGE_INTEGER free) {
        return ::GetDiskFreeSpaceExW(p.text, avail, total, free);
      },
      FALSE};
};
const win_calls sys;

}  // namespace

long detail::fault_code(fault_site site) {
  return site == fault_site::rename_refused ? ERROR_SHARING_VIOLATION : ERROR_IO_DEVICE;
}

void detail::set_host_error(long code) { ::SetLastError(DWORD(code)); }

long detail::nul_path_code() { return ERROR_INVALID_NAME; }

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

// The host's failure just now (the thread's last error), about `path`.
failure why(const std::string& path) {
  DWORD code = ::GetLastError();
  failure out{detail::absolute_path(path), error_text(code ? code : ERROR_GEN_FAILURE)};
  ::SetLastError(code);  // for the caller to look at, whatever finding the path did
  return out;
}

// A share that cannot be reached (\\server\share\ on a server that is
// gone or a share that is not there) is missing, as a directory would be.
bool missing_code(DWORD e) {
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_BAD_NETPATH ||
         e == ERROR_BAD_NET_NAME || e == ERROR_BAD_DEV_TYPE || e == ERROR_NETNAME_DELETED ||
         e == ERROR_NETWORK_UNREACHABLE || e == ERROR_HOST_UNREACHABLE;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

file open_with(const std::string& host, DWORD access, DWORD disposition, bool noted_on_failure = true,
               DWORD share = share_all) {
  HANDLE handle = sys.CreateFileW(wide(host), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (noted_on_failure) return file(why(host));
    return file();
  }
  return file(reinterpret_cast<std::intptr_t>(handle), host_path_t(host));
}

// Opens a board file (see odd_board_file): only a file on a disk, never
// through a link out of its directory; what is there instead is its failure.
file open_board_with(const std::string& host, DWORD access, DWORD disposition,
                     bool noted_on_failure = true, DWORD share = share_all);

bool is_directory(const std::string& host) {
  DWORD a = sys.GetFileAttributesW(wide(host));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<file_id> id_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!sys.GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return file_id{info.dwVolumeSerialNumber,
                 (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

bool detail::exists_as_written(const std::string& host) {
  return sys.GetFileAttributesW(wide(host)) != INVALID_FILE_ATTRIBUTES;
}

// The file's status is asked of the host again here.
bool detail::surely_absent() { return false; }

std::string detail::host_path_text(std::string_view dos) { return slashed(std::string(dos)); }

// The file system finds a name whatever its case: nothing to look up.
host_path_t host_path_at(const host_path_t& host_dir, std::string_view name) {
  return host_path_t(host_dir.str() + slashed(std::string(name)));
}

host_status status_at(const host_path_t& host_dir, std::string_view name, host_path_t& found) {
  found = host_path_at(host_dir, name);
  return status(found);
}

std::vector<host_path_t> host_paths_at(const host_path_t& host_dir,
                                       std::span<const std::string> names) {
  std::vector<host_path_t> out;
  for (const std::string& name : names) out.push_back(host_path_at(host_dir, name));
  return out;
}

probed probe_at(const host_path_t& host_dir, std::string_view name) {
  return probe(host_path_at(host_dir, name));
}

file detail::open_board_at(const host_path_t& host_dir, std::string_view name) {
  return detail::open_board(host_path_at(host_dir, name));
}

std::string odd_board_file_at(const host_path_t& host_dir, std::string_view name) {
  return odd_board_file(host_path_at(host_dir, name));
}

std::string odd_board_file(const host_path_t& host) {
  if (host.empty()) return "";
  DWORD a = sys.GetFileAttributesW(wide(host.str()));
  if (a == INVALID_FILE_ATTRIBUTES) return "";
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
    HANDLE link = sys.CreateFileW(wide(host.str()), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link == INVALID_HANDLE_VALUE) return "a link that leads nowhere";
    wchar_t target[MAX_PATH * 4];
    DWORD n = sys.GetFinalPathNameByHandleW(link, target, DWORD(std::size(target)), 0);
    sys.CloseHandle(link);
    if (n == 0 || n >= std::size(target)) return "a link that leads nowhere";
    std::string to = slashed(narrow(target));
    if (to.rfind("//?/UNC/", 0) == 0)
      to = "//" + to.substr(8);
    else if (to.rfind("//?/", 0) == 0)
      to = to.substr(4);
    // Its own directory by what it is, also when the link reaches it by
    // another path.
    if (!same_dir(host_path_t(detail::dir_part(to)), host_path_t(detail::dir_part(host.str()))))
      return "a link out of its directory";
    a = sys.GetFileAttributesW(wide(to));
    if (a == INVALID_FILE_ATTRIBUTES) return "";
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) return "a directory, not a file";
  if (a & FILE_ATTRIBUTE_DEVICE) return "a device, not a file";
  return "";
}

bool keeps_drive_letters() { return true; }

std::string shown_path(const host_path_t& host_path) {
  std::string out = host_path.str();
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

const char* text_line_end() { return "\r\n"; }

std::string stored_name(const host_path_t& host_dir, const std::string& name) {
  std::string out = name;
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  wchar_t longer[MAX_PATH * 4];
  DWORD n = sys.GetLongPathNameW(wide(host_dir.str() + out), longer, DWORD(std::size(longer)));
  if (n == 0 || n >= std::size(longer)) return out;
  std::string full = slashed(narrow(longer));
  return full.substr(full.rfind('/') + 1);
}

void file::close() {
  if (fd_ >= 0) sys.CloseHandle(reinterpret_cast<HANDLE>(fd_));
  fd_ = -1;
}

file detail::open_read(const host_path_t& host) {
  // A directory opens for reading elsewhere and is then no file; here it
  // would be "access denied", which says nothing.
  if (is_directory(host.str())) return file();
  return open_with(host.str(), GENERIC_READ, OPEN_EXISTING);
}

namespace {

file open_board_with(const std::string& host, DWORD access, DWORD disposition,
                     bool noted_on_failure, DWORD share) {
  std::string odd = odd_board_file(host_path_t(host));
  if (odd.empty()) {
    file f = open_with(host, access, disposition, noted_on_failure, share);
    if (!f.is_open() || sys.GetFileType(h(f)) == FILE_TYPE_DISK) return f;
    odd = "a device, not a file";
  }
  file out(failure{detail::absolute_path(host), odd});
  ::SetLastError(ERROR_INVALID_FUNCTION);
  return out;
}

}  // namespace

file detail::open_board(const host_path_t& host_path) {
  return open_board_with(host_path.str(), GENERIC_READ, OPEN_EXISTING);
}

file detail::open_regular(const host_path_t& host) {
  // The path as given: making it absolute would ask the host once more.
  if (is_directory(host.str())) return file(failure{host.str(), "a directory, not a packet file"});
  file f = detail::open_board(host);
  if (!f.is_open()) return file(failure{host.str(), error_text(::GetLastError())});
  if (sys.GetFileType(h(f)) != FILE_TYPE_DISK)
    return file(failure{host.str(), "a device or special file, not a packet file"});
  auto size = length(f);
  detail::note_size(f, size.value_or(0));
  return f;
}

probed probe(const host_path_t& host) {
  if (is_directory(host.str())) return {probe_result::not_a_file, std::nullopt};
  file f = open_with(host.str(), GENERIC_READ, OPEN_EXISTING);
  if (!f.is_open()) {
    // Nothing failed when there is no such file.
    if (missing_code(::GetLastError())) return {probe_result::missing, std::nullopt};
    return {probe_result::error, f.why()};
  }
  return {sys.GetFileType(h(f)) == FILE_TYPE_DISK ? probe_result::file : probe_result::not_a_file,
          std::nullopt};
}

host_status status(const host_path_t& host_path) {
  host_status out;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!sys.GetFileAttributesExW(wide(host_path.str()), GetFileExInfoStandard, &data)) {
    out.state = missing_code(::GetLastError()) ? host_status::missing : host_status::error;
    return out;
  }
  out.state = host_status::present;
  out.directory = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  out.regular = !out.directory && !(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
  out.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  out.mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  HANDLE handle = sys.CreateFileW(wide(host_path.str()), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    out.id = id_of_handle(handle).value_or(file_id{});
    sys.CloseHandle(handle);
  }
  return out;
}

bool can_write(const host_path_t& host_path) {
  return open_with(host_path.str(), GENERIC_WRITE, OPEN_EXISTING, false).is_open();
}

bool can_write_dir(const host_path_t& host_dir) {
  // The read-only attribute of a directory means nothing here; only making
  // a file in it, as a run does, tells whether a run could.
  std::string dir = host_dir.empty() ? "./" : host_dir.str();
  if (dir.back() != '/') dir += '/';
  std::string probe = dir + ".brimlet-check-" + std::to_string(::GetCurrentProcessId()) + ".tmp";
  HANDLE f = sys.CreateFileW(wide(probe), GENERIC_READ | GENERIC_WRITE | DELETE, share_all,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  sys.CloseHandle(f);
  return true;
}

bool can_replace(const host_path_t& host_path) {
  // A program that holds the file open without sharing its deletion keeps
  // any rename over it from taking.
  HANDLE f = sys.CreateFileW(wide(host_path.str()), DELETE, share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return missing_code(::GetLastError());
  sys.CloseHandle(f);
  return true;
}

result set_mode(file&, unsigned) { return {}; }  // no permission bits to carry over here

result set_new_file_mode(file& f) {
  // A new file here has no attributes but the archive one: the read-only
  // attribute an old file had does not come along.
  FILE_BASIC_INFO info;
  if (!f.is_open() || !sys.GetFileInformationByHandleEx(h(f), FileBasicInfo, &info, sizeof info))
    return why(f.path().str());
  if (!(info.FileAttributes & FILE_ATTRIBUTE_READONLY)) return {};
  info.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
  if (sys.SetFileInformationByHandle(h(f), FileBasicInfo, &info, sizeof info)) return {};
  return why(f.path().str());
}

// Writes through a handle that may only append land at the end of the file
// as it is then, each one whole, whoever else appends: the host does the
// moving to the end and the write in one.
constexpr DWORD append_only = FILE_GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE;

file detail::open_appending(const host_path_t& host_path) {
  const std::string& host = host_path.str();
  std::string odd = odd_board_file(host_path);
  if (!odd.empty()) return open_board_with(host, append_only, OPEN_EXISTING);  // says what is there
  file f = open_board_with(host, append_only, OPEN_EXISTING, false);
  if (!f.is_open() && missing_code(::GetLastError())) {
    f = open_board_with(host, append_only, CREATE_NEW, false);
    if (f.is_open()) detail::mark_created(f);
  }
  if (!f.is_open() && odd_board_file(host_path).empty()) f = file(why(host));
  return f;
}

file detail::open_update(const host_path_t& host_path) {
  return open_board_with(host_path.str(), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
}

file detail::open_own(const host_path_t& host_path) { return detail::open_update(host_path); }

file detail::create(const host_path_t& host_path) {
  return open_board_with(host_path.str(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
}

file detail::create_new(const host_path_t& host_path) {
  return open_with(host_path.str(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
}

file detail::create_temp(const host_path_t& host_path) { return detail::create_new(host_path); }

bool is_regular(const file& f) { return f.is_open() && sys.GetFileType(h(f)) == FILE_TYPE_DISK; }

valued<std::uint64_t> length(const file& f) {
  LARGE_INTEGER size;
  if (!f.is_open() || !sys.GetFileSizeEx(h(f), &size)) return std::nullopt;
  return std::uint64_t(size.QuadPart);
}

valued<file_id> id_of(const file& f) {
  if (!f.is_open()) return std::nullopt;
  if (auto id = id_of_handle(h(f))) return *id;
  return std::nullopt;
}

valued<std::uint64_t> link_count(const file& f) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!f.is_open() || !sys.GetFileInformationByHandle(h(f), &info)) return std::nullopt;
  return std::uint64_t(info.nNumberOfLinks);
}

// A file's write time here may lag behind writes through a handle still
// open (NTFS may keep it until the handle closes), so it cannot tell that
// no writer is at work: the receive always gives one its wait.
valued<file_stamp> stamp_of(const file&) { return std::nullopt; }

valued<std::size_t> detail::read_once(file& f, std::span<std::uint8_t> buf) {
  DWORD want = DWORD(std::min<std::size_t>(buf.size(), 1u << 30)), n = 0;
  if (!sys.ReadFile(h(f), buf.data(), want, &n, nullptr)) return why(f.path().str());
  return std::size_t(n);
}

valued<std::size_t> detail::write_once(file& f, std::span<const std::uint8_t> data) {
  DWORD want = DWORD(std::min<std::size_t>(data.size(), 1u << 30)), n = 0;
  if (!sys.WriteFile(h(f), data.data(), want, &n, nullptr) || n == 0) return why(f.path().str());
  return std::size_t(n);
}

// The handle of a packet file may only append (open_for::appending): each write
// lands at the end, and the file pointer then stands just past it.
valued<std::uint64_t> detail::offset_now(file& f) {
  LARGE_INTEGER zero{}, at{};
  if (sys.SetFilePointerEx(h(f), zero, &at, FILE_CURRENT)) return std::uint64_t(at.QuadPart);
  return why(f.path().str());
}

valued<std::uint64_t> seek_end(file& f) {
  LARGE_INTEGER zero{}, at{};
  if (!sys.SetFilePointerEx(h(f), zero, &at, FILE_END)) return why(f.path().str());
  return std::uint64_t(at.QuadPart);
}

result write_at(file& f, std::uint64_t pos, std::span<const std::uint8_t> data) {
  if (result r = seek(f, pos); !r) return r;
  return write(f, data);
}

result seek(file& f, std::uint64_t pos) {
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(pos);
  if (sys.SetFilePointerEx(h(f), to, nullptr, FILE_BEGIN)) return {};
  return why(f.path().str());
}

result truncate(file& f, std::uint64_t size) {
  if (seek(f, size) && sys.SetEndOfFile(h(f))) {
    return {};
  } else if (::GetLastError() == ERROR_ACCESS_DENIED) {
    // A handle that may only append cannot cut: a second one, to the same
    // file, does it.
    file cutter = open_with(f.path().str(), GENERIC_WRITE, OPEN_EXISTING);
    auto mine = id_of(f), its = id_of(cutter);
    if (cutter.is_open() && mine && its && *mine == *its && seek(cutter, size) &&
        sys.SetEndOfFile(h(cutter)))
      return {};
    if (cutter.is_open() && !(mine && its && *mine == *its)) ::SetLastError(ERROR_FILE_NOT_FOUND);
  }
  return why(f.path().str());
}

result sync(file& f) {
  if (f.is_open() && sys.FlushFileBuffers(h(f))) return {};
  return why(f.path().str());
}

result sync_files(const host_path_t& host_dir, std::span<const std::string> names,
                  std::vector<bool>& taken) {
  result last;
  taken.clear();
  for (const std::string& name : names) {
    file f = detail::open_update(join(host_dir, name));
    result r = sync(f);
    taken.push_back(bool(r));
    if (!r) last = r;
  }
  return last;
}

result sync_files(const host_path_t& host_dir, std::span<const std::string> names,
                  std::vector<bool>& taken, const host_path_t& along, result& along_taken) {
  result r = sync_files(host_dir, names, taken);
  file f = detail::open_update(along);
  along_taken = sync(f);
  return r;
}

void start_writeback(file&, std::uint64_t, std::uint64_t) {}

// Names on NTFS are journaled with the renames that make them
// (MOVEFILE_WRITE_THROUGH), so a directory has nothing of its own to flush.
result sync_dir(const host_path_t&) { return {}; }

valued<std::uint64_t> free_space(const host_path_t& host_dir) {
  std::string dir = host_dir.empty() ? "." : host_dir.str();
  // What this user may take, its quota counted.
  ULARGE_INTEGER avail;
  if (!sys.GetDiskFreeSpaceExW(wide(dir), &avail, nullptr, nullptr)) return why(dir);
  return std::uint64_t(avail.QuadPart);
}

std::string detail::absolute_path(const std::string& host_path) {
  wchar_t full[MAX_PATH * 4];
  DWORD n = sys.GetFullPathNameW(wide(host_path.empty() ? "." : host_path),
                               DWORD(std::size(full)), full, nullptr);
  if (n == 0 || n >= std::size(full)) return host_path;
  // An existing file's name as the file system spells it.
  wchar_t longer[MAX_PATH * 4];
  DWORD m = sys.GetLongPathNameW(full, longer, DWORD(std::size(longer)));
  std::string out = slashed(narrow(m && m < std::size(longer) ? longer : full));
  if (!host_path.empty() && host_path.back() == '/' && out.back() != '/') out += '/';
  return out;
}

result remove_noted(const host_path_t& host) {
  if (sys.DeleteFileW(wide(host.str()))) return {};
  return why(host.str());
}

result remove(const host_path_t& host_path) {
  // No look first: the delete itself says when nothing had the name.
  if (!host_path.empty() && sys.DeleteFileW(wide(host_path.str()))) return {};
  return result::failed();
}

result rename(const host_path_t& from, const host_path_t& to) {
  if (sys.MoveFileExW(wide(from.str()), wide(to.str()),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return {};
  DWORD e = ::GetLastError();
  bool refused = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ||
                 e == ERROR_LOCK_VIOLATION || e == ERROR_USER_MAPPED_FILE;
  return result(why(to.str())).set_refused(refused);
}

renamed rename_new(const host_path_t& from, const host_path_t& to) {
  if (sys.MoveFileWithProgressW(wide(from.str()), wide(to.str()), nullptr, nullptr,
                                MOVEFILE_WRITE_THROUGH))
    return {rename_result::done, std::nullopt};
  DWORD e = ::GetLastError();
  if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return {rename_result::taken, std::nullopt};
  return {rename_result::failed, why(to.str())};
}

bool detail::each_entry(const std::string& host_dir,
                        const std::function<void(std::string_view)>& use) {
  WIN32_FIND_DATAW found;
  HANDLE search = sys.FindFirstFileW(wide((host_dir.empty() ? "./" : host_dir) + "*"), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool whole = true;  // a listing cut short is no listing
  do {
    std::string n = narrow(found.cFileName);
    if (n != "." && n != "..") use(n);
    if (!sys.FindNextFileW(search, &found)) {
      whole = ::GetLastError() == ERROR_NO_MORE_FILES;
      break;
    }
  } while (true);
  sys.FindClose(search);
  return whole;
}

valued<std::vector<std::string>> entries(const host_path_t& host_dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = sys.FindFirstFileW(wide((host_dir.empty() ? "./" : host_dir.str()) + "*"), &found);
  if (search == INVALID_HANDLE_VALUE) {
    if (missing_code(::GetLastError())) return names;
    return std::nullopt;
  }
  bool whole = true;
  do {
    std::string n = narrow(found.cFileName);
    if (n != "." && n != "..") names.push_back(std::move(n));
    if (!sys.FindNextFileW(search, &found)) {
      whole = ::GetLastError() == ERROR_NO_MORE_FILES;
      break;
    }
  } while (true);
  sys.FindClose(search);
  if (!whole) return std::nullopt;
  return names;
}

run_lock try_lock(const host_path_t& host) {
  run_lock lock;
  if (!odd_board_file(host).empty()) {
    lock.why = open_board_with(host.str(), GENERIC_READ, OPEN_EXISTING).why();  // what is there
    lock.state = lock_state::failed;
    return lock;
  }
  // Held open without FILE_SHARE_DELETE: while the run has it, nobody can
  // delete, rename or replace the lock file, so its name stays the file the
  // run locked (still_locked needs no call here).
  constexpr DWORD kept_name = FILE_SHARE_READ | FILE_SHARE_WRITE;
  lock.f = open_board_with(host.str(), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, false, kept_name);
  if (!lock.f.is_open()) {
    DWORD e = ::GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && missing_code(e)) {
      lock.state = lock_state::no_directory;
      return lock;
    }
    lock.f = open_board_with(host.str(), GENERIC_READ, OPEN_EXISTING, false, kept_name);
    if (!lock.f.is_open()) {
      ::SetLastError(e);
      lock.why = why(host.str());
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
  if (sys.LockFileEx(h(lock.f), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &whole)) {
    lock.state = lock_state::taken;
  } else if (::GetLastError() == ERROR_LOCK_VIOLATION) {
    lock.state = lock_state::busy;
  } else {
    lock.why = why(lock.f.path().str());
    lock.state = lock_state::failed;
  }
}

result still_locked(const run_lock&) { return {}; }

}  // namespace disk
