/*
 * Reads a file into a string in 64 KiB pieces up to a caller's limit; only a `done` result means
 * `out` holds it all.
 */
#include "platform/whole_file.h"

#include <vector>

#include "platform/disk.h"
#include "platform/disk_host.h"

namespace disk {

whole read_whole(const host_path_t& host_path, std::string& out, std::uint64_t limit) {
  out.clear();
  file f = open(host_path, open_for::board);
  if (!f.is_open()) {
    // The open's own failure tells a missing file where the host can say so.
    if (detail::surely_absent() || status(host_path).state == host_status::missing)
      return {whole_read::missing, std::nullopt};
    return {whole_read::failed, f.why()};
  }
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    valued<std::size_t> n = read(f, buf);
    if (!n) return {whole_read::failed, n.why()};
    if (*n == 0) return {whole_read::done, std::nullopt};
    // Checked before appending, so `out` never exceeds `limit`: at 100000, a 65536-byte piece
    // fits, then 34465 more is refused.
    if (out.size() + std::uint64_t(*n) > limit) return {whole_read::too_large, std::nullopt};
    out.append(buf.begin(), buf.begin() + std::ptrdiff_t(*n));
    // A short piece counts as the end; a file of exactly 65536 bytes takes another read, returning
    // 0.
    if (*n < buf.size()) return {whole_read::done, std::nullopt};
  }
}

}  // namespace disk
