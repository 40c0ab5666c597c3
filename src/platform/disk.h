// The one seam between the program and the host's file system.
//
// Every path the rest of the program holds is a DOS path, kept as the sysop
// wrote it. Only the functions here turn it into a host path: a drive letter
// is dropped, '\' and '/' both separate names, and a name that does not exist
// exactly as written is looked up in its directory without regard to case.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace disk {

// The host path a DOS path names. A name that exists exactly as written is
// taken as it is; otherwise the first entry of its directory, in byte order,
// that matches it case-insensitively; otherwise the name as written (so a file
// that is created gets its name as written).
std::string host_path(std::string_view dos_path);

// A host path reduced to what identifies the file it names: the directory
// resolved through the host (links, "." and ".."), the whole thing folded to
// lower case. Two DOS paths name the same file when their identities match.
std::string identity(std::string_view dos_path);

// An open file handle, closed when it goes out of scope.
class file {
 public:
  file() = default;
  explicit file(int fd) : fd_(fd) {}
  file(file&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  file& operator=(file&& other) noexcept;
  file(const file&) = delete;
  file& operator=(const file&) = delete;
  ~file() { close(); }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

// Opens for reading only.
file open_read(std::string_view dos_path);
// Opens for reading and writing, creating the file when it is missing and
// never truncating it; `created` tells whether this call made it, and `host`
// which host file it is.
file open_update(std::string_view dos_path, bool& created, std::string& host);
// Creates the file afresh for reading and writing, emptying one that exists.
file create(std::string_view dos_path);
// Creates a host file that must not exist yet.
file create_new_host(const std::string& host_path);

bool is_regular(const file& f);
std::optional<std::uint64_t> length(const file& f);

// Reads until `buf` is full or the file ends; the count read, -1 on error.
long long read(file& f, std::span<std::uint8_t> buf);
// Writes all of `data`; false when any of it could not be written.
bool write(file& f, std::span<const std::uint8_t> data);
bool write(file& f, std::string_view data);
std::optional<std::uint64_t> seek_end(file& f);
bool seek(file& f, std::uint64_t pos);
bool truncate(file& f, std::uint64_t size);

bool remove(std::string_view dos_path);
bool remove_host(const std::string& host_path);
bool rename_host(const std::string& from, const std::string& to);

}  // namespace disk
