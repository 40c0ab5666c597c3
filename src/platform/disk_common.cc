// The part of the seam that is the same on every host: names compared
// without regard to case, the index of a directory, file identities and the
// failure the last call left.
#include "platform/disk.h"
#include "platform/disk_host.h"

#include <vector>

namespace disk {

using detail::fold;
using detail::folded;
using detail::same_ignoring_case;

namespace {

std::optional<failure> last;

struct planned_fault {
  fault_site site;
  int countdown;
};
std::vector<planned_fault> faults;

}  // namespace

void fail_call(fault_site site, int nth) { faults.push_back({site, nth}); }

void clear_faults() { faults.clear(); }

bool detail::injected(fault_site site) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->site == site && --it->countdown == 0) {
      faults.erase(it);
      return true;
    }
  }
  return false;
}

namespace detail {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

std::string folded(std::string s) {
  for (char& c : s) c = fold(c);
  return s;
}

void set_failure(const std::string& path, const std::string& reason) { last = failure{path, reason}; }

void clear_failure() { last.reset(); }

}  // namespace detail

std::string identity(std::string_view dos_path) {
  if (auto exact = exact_identity(dos_path)) return *exact;
  return folded(host_path(dos_path));
}

std::optional<std::string> exact_identity(std::string_view dos_path) {
  std::string host = host_path(dos_path);
  auto dir = detail::resolved_host_dir(dir_of(host));
  if (!dir) return std::nullopt;
  return *dir + folded(host.substr(dir_of(host).size()));
}

std::optional<std::string> identity_dir(std::string_view dos_dir) {
  return detail::resolved_host_dir(host_path(dos_dir));
}

namespace {

void load(dir_index& index) {
  if (index.loaded) return;
  index.loaded = true;
  for (const std::string& entry : entries(index.dir)) note_created(index, entry);
}

}  // namespace

dir_index index_of(std::string dir_host) {
  dir_index index;
  index.dir = std::move(dir_host);
  return index;
}

std::string host_path_in(dir_index& index, const std::string& name) {
  // A prefix that is no directory (a setting without its '\') is joined as is.
  if (!index.dir.empty() && index.dir.back() != '/') return host_path(index.dir + name);
  std::string exact = index.dir + name;
  if (detail::exists_as_written(exact)) return exact;
  load(index);
  auto it = index.by_folded.find(folded(name));
  return it == index.by_folded.end() ? exact : index.dir + it->second;
}

bool known_in(dir_index& index, const std::string& name) {
  if (!index.dir.empty() && index.dir.back() != '/') return false;
  load(index);
  return index.by_folded.count(folded(name)) > 0;
}

void note_created(dir_index& index, const std::string& name) {
  if (!index.dir.empty() && index.dir.back() != '/') return;
  load(index);
  auto [it, fresh] = index.by_folded.emplace(folded(name), name);
  if (!fresh && name < it->second) it->second = name;
}

std::intptr_t detail::raw(const file& f) { return f.fd_; }

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

std::optional<failure> take_failure() {
  std::optional<failure> out = std::move(last);
  last.reset();
  return out;
}

void keep_failure(std::optional<failure> f) { last = std::move(f); }

void remove_every_case(std::string_view dos_path) {
  std::string host = host_path(dos_path);
  std::string dir = dir_of(host);
  std::string name = host.substr(dir.size());
  for (const std::string& entry : entries(dir))
    if (same_ignoring_case(entry, name)) remove_host(dir + entry);
}

std::string dir_of(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  return slash == std::string::npos ? "" : host_path.substr(0, slash + 1);
}

std::string fold_case(std::string s) { return folded(std::move(s)); }

}  // namespace disk
