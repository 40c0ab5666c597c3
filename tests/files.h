// Test helpers that need no other process: scratch directories, files, and
// packet files built and read back as the network software does. Every
// host's tests use them.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "packet/net_header.h"

// A time as UTC reads it.
std::tm utc_time(std::time_t when);

// A fresh directory, removed with everything in it when done.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string path;  // no trailing slash
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A program's path as a rules line can hold it, fields being separated by
// blanks: the program itself when its path has none (a clone in a folder
// with a blank in its name has them), else a copy of it in a temporary
// folder that lives as long as the test program.
std::string without_blanks(const std::string& program);

void write_file(const std::string& path, const std::string& bytes);
// Sets the file's time `seconds` back from now: a file the network software
// left there a while ago.
void backdate(const std::string& path, int seconds);
std::optional<std::string> read_file(const std::string& path);
bool exists(const std::string& path);
void make_dir(const std::string& path);
// What a run that changed nothing leaves on the board in `board` (the
// directory holding data/): P0.NET and EXTERNAL.NET byte for byte as they
// were, and no run record. `label` goes with every failure.
void expect_board_as_it_was(const std::string& board, const std::string& p0,
                            const std::string& external, const std::string& label = "");
// Entries of a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);
// Every file of `dir` and of its subdirectories `subdirs` ("data/", ...)
// with its bytes, one line each: two snapshots differ when any file changed.
std::string snapshot(const std::string& dir, const std::vector<std::string>& subdirs);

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
