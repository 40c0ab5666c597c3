// Reading a small file whole: the run record, the dupes record, the
// configuration. A read that fails is a failure, never the end of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/disk.h"

namespace disk {

enum class whole_read { done, missing, failed, too_large };
using whole = stated<whole_read, whole_read::failed>;  // why: of `failed`, when the host said
// Reads the host file into `out`. `missing` only when there is no such file;
// `too_large` past `limit` bytes.
whole read_whole(const host_path_t& host_path, std::string& out, std::uint64_t limit = 64 << 20);

}  // namespace disk
