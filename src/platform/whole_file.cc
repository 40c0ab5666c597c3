#include "platform/whole_file.h"

#include <vector>

#include "platform/disk.h"

namespace disk {

whole_read read_whole(const std::string& host_path, std::string& out, std::uint64_t limit) {
  out.clear();
  file f = open_read_host(host_path);
  if (!f.is_open()) {
    if (status_host(host_path).state == host_status::missing) {
      take_failure();
      return whole_read::missing;
    }
    return whole_read::failed;
  }
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    long long n = read(f, buf);
    if (n < 0) return whole_read::failed;
    if (n == 0) return whole_read::done;
    if (out.size() + std::uint64_t(n) > limit) return whole_read::too_large;
    out.append(buf.begin(), buf.begin() + n);
    if (std::size_t(n) < buf.size()) return whole_read::done;
  }
}

}  // namespace disk
