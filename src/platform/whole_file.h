// Reading a small file whole: the run record, the dupes record, the
// configuration. A read that fails is a failure, never the end of the file.
#pragma once

#include <cstdint>
#include <string>

namespace disk {

enum class whole_read { done, missing, failed, too_large };
// Reads the host file into `out`. `missing` only when there is no such file;
// `too_large` past `limit` bytes. A failure is noted as the seam's others are.
whole_read read_whole(const std::string& host_path, std::string& out,
                      std::uint64_t limit = 64 << 20);

}  // namespace disk
