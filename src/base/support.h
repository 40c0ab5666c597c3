// Small routines the whole program shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

// A zeroed buffer of n + 1 bytes. When the memory cannot be had the run stops
// with "Not enough memory, needed <n> bytes".
std::vector<std::uint8_t> malloca(std::uint64_t n);

// The part of `path` after its last '\', ':' or '/'; the whole path if none.
std::string stripfn(std::string_view path);

// Whether `path` opens for reading as a file; a directory counts as absent.
bool exist(std::string_view path);
// The same, with why not when the host said.
bool exist(std::string_view path, std::optional<disk::failure>& why);

// Appends '\' unless `dir` already ends with one.
void checkslash(std::string& dir);

// Writes `text` and CR LF in one write. A failed write is not reported.
bool alf(disk::file& fd, std::string_view text);
