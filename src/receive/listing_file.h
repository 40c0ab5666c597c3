// The list file the board's rules name (`list FILES.BBS`): a line for each
// file a pass lands, in the list file of the directory it lands in, as DOS
// file lists show it: the name padded to 12 characters, the size, the date
// it was sent and who sent it, in code page 437 with CR LF. A pass adds its
// lines at its end, before its commit, recorded first, so that a pass undone
// takes them off again and a pass made again adds them once. The list file
// only ever grows: a file that replaces one listed by an earlier pass gets
// its line after the others, so the newest line of a name is the last; one
// landed and replaced within a pass has only its last line.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "platform/disk.h"
#include "receive/receive_run.h"

// The lines of the files landed in one directory, in order; a line taken
// out is left empty. `at`: where each name's line is, the name case folded.
struct dir_lines {
  disk::host_path_t dir;
  std::vector<std::string> lines;
  std::unordered_map<std::string, std::size_t> at;
};

struct listings {
  std::string name;  // the list file's name; empty: no list rule
  std::vector<dir_lines> dirs;
};

// Empty lines for the list rule in force, if any.
listings listings_of(const settings& s);

// One file's line: "NEWS.TXT          1234 12-31-25  from @7\r\n".
std::string listing_line(const std::string& stored, std::uint64_t size, std::uint32_t sendtime,
                         std::uint16_t fromnode);

// The line of a file landed at `target` (its directory's list takes it).
void list_landed(listings& l, const disk::host_path_t& target, const std::string& stored,
                 std::uint64_t size, std::uint32_t sendtime, std::uint16_t fromnode);

// Adds the lines to each directory's list file, appended and synced, each
// list file named in the record as it was before. Stops the run when one
// cannot be written.
outcome write_listings(listings& l, pass_record& record);
