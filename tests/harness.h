// Shared test helpers: scratch directories, running the built programs as a
// sysop would, and packet files built and read back as the network software
// does.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packet/net_header.h"

// The banner every brimlet run prints first.
extern const std::string banner;
extern const std::string closing;  // "\r\n\r\nNormal program termination."

// A fresh directory, removed with everything in it when done.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string path;  // no trailing slash
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::string& bytes);
std::optional<std::string> read_file(const std::string& path);
bool exists(const std::string& path);
void make_dir(const std::string& path);
// Entries of a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);
// Every file of `dir` and of its subdirectories `subdirs` ("data/", ...)
// with its bytes, one line each: two snapshots differ when any file changed.
std::string snapshot(const std::string& dir, const std::vector<std::string>& subdirs);

struct run_options {
  std::optional<rlim_t> fsize_limit;  // RLIMIT_FSIZE for the child, SIGXFSZ ignored
  std::optional<rlim_t> nofile_limit;  // RLIMIT_NOFILE for the child
  std::optional<rlim_t> memory_limit;  // RLIMIT_AS for the child
  std::string tz = "UTC";
  bool closed_stdout = false;  // standard output is a pipe nobody reads any more
  unsigned timeout_seconds = 0;  // the child is killed (SIGALRM) after this long
  std::optional<uid_t> as_user;  // run as this user (and group of the same number)
};

run_options file_size_limit(rlim_t bytes);
run_options open_file_limit(rlim_t files);
run_options memory_limit(rlim_t bytes);
run_options time_zone(const std::string& tz);

struct run_result {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

run_result run_program(const std::string& exe, const std::string& dir,
                       const std::vector<std::string>& args, const run_options& opt = {});
run_result run_brimlet(const std::string& dir, const std::vector<std::string>& args,
                       const run_options& opt = {});
// The brimlet under test: the one built here, or the one BRIMLET_UNDER_TEST
// names (to show that a test catches a fault in another build).
std::string brimlet_exe();
// The full path of a program on PATH; empty when there is none.
std::string find_program(const std::string& name);

// A program started and not yet waited for.
struct started {
  pid_t pid = -1;
  std::string out_path, err_path;
  std::shared_ptr<temp_dir> io;
};
started start_program(const std::string& exe, const std::string& dir,
                      const std::vector<std::string>& args, const run_options& opt = {});
run_result wait_program(started& p);

// One packet as the network software sees it.
struct packet {
  net_header h;
  std::vector<std::uint16_t> nodes;
  std::string text;
  bool operator==(const packet&) const = default;
};

// A header whose listlen and length match the packet.
packet make_packet(net_header h, std::string text, std::vector<std::uint16_t> nodes = {});
// A file packet as a sending node makes it.
packet file_packet(std::uint16_t to, std::uint16_t from, std::uint32_t sendtime,
                   const std::string& name_field, const std::string& data);

std::string packet_bytes(const std::vector<packet>& packets);
// The packets of a whole packet file; fails the test when it does not split
// into whole packets.
std::vector<packet> parse_packets(const std::string& bytes);

// A 13-byte name field holding `name`, zero-padded (cut when longer).
std::string name_field(const std::string& name);
