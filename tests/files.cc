/*
 * Sets up scratch directories for tests and reads back what a run left in them. The file helpers
 * take UTF-8 strings and convert them through native() before they touch the disk. Packets go from
 * file_packet through make_packet to packet_bytes, and parse_packets undoes that last step. A
 * failed write or a bad packet file is reported to the running test, while a missing file comes
 * back as an empty optional for the caller to judge.
 */
#include "files.h"

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "packet/coding.h"

namespace fs = std::filesystem;

namespace {

// Paths here are UTF-8, whatever the host's narrow code page.
fs::path native(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string utf8_of(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

std::tm utc_time(std::time_t when) {
  std::tm t{};
#ifdef _WIN32
  // Windows takes the result first and the time second, gmtime_r the other way round. Both fill
  // the caller's own tm, so a later call cannot overwrite an earlier result.
  gmtime_s(&t, &when);
#else
  gmtime_r(&when, &t);
#endif
  return t;
}

temp_dir::temp_dir() {
  const char* base = std::getenv("TMPDIR");
  fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 rng(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path dir = root / ("brimlet-test-" + std::to_string(rng() % 1000000000));
    std::error_code ec;
    // create_directory gives false when the name is already taken, so another run's directory is
    // not adopted as fresh: the loop draws a new number. After 100 failures the constructor
    // aborts.
    if (fs::create_directory(dir, ec)) {
      path = utf8_of(dir.generic_u8string());
      return;
    }
  }
  std::abort();
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing, which in a destructor would end the
  // program.
  fs::remove_all(native(path), ec);
#ifndef _WIN32
  // Tests may leave a file immutable or a directory unwritable behind: only
  // then are the tools asked to lift that, which costs a shell each time.
  if (ec || fs::exists(native(path), ec)) {
    std::string cmd = "chattr -R -i '" + path + "' 2>/dev/null; chmod -R u+rwx '" + path +
                      "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
    }
    fs::remove_all(native(path), ec);
  }
#endif
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(native(path), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  ASSERT_TRUE(f.good()) << "cannot write " << path;
}

void backdate(const std::string& path, int seconds) {
  std::error_code ec;
  fs::last_write_time(native(path), fs::file_time_type::clock::now() - std::chrono::seconds(seconds),
                      ec);
  ASSERT_FALSE(ec) << "cannot set the time of " << path << ": " << ec.message();
}

void expect_board_as_it_was(const std::string& board, const std::string& p0,
                            const std::string& external, const std::string& label) {
  // Compared whole but told by size: a packet file may hold megabytes.
  for (const auto& [name, was] : {std::pair<std::string, const std::string&>{"P0.NET", p0},
                                  {"EXTERNAL.NET", external}}) {
    std::optional<std::string> now = read_file(board + "/data/" + name);
    EXPECT_TRUE(now == was) << label << (label.empty() ? "" : ": ") << name << " holds "
                            << (now ? std::to_string(now->size()) + " bytes" : "nothing")
                            << " instead of the " << was.size() << " it held";
  }
  EXPECT_FALSE(exists(board + "/data/BRIMLET.JNL")) << label << (label.empty() ? "" : ": ")
                                                    << "a run record is left";
}

std::optional<std::string> read_file(const std::string& path) {
  std::error_code ec;
  // Some hosts open a directory as a stream without complaint, so it is turned away first;
  // snapshot() counts on nullopt here.
  if (fs::is_directory(native(path), ec)) return std::nullopt;
  std::ifstream f(native(path), std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  // An empty file inserts no characters, which sets failbit on s, but s.str() is still "": empty
  // stays distinct from missing.
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as existing.
  return fs::symlink_status(native(path), ec).type() != fs::file_type::not_found && !ec;
}

void make_dir(const std::string& path) {
  std::error_code ec;
  ASSERT_TRUE(fs::create_directory(native(path), ec)) << path;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that cannot be opened gives an empty list and no failure. Iteration order is
  // unspecified, hence the sort.
  for (const auto& e : fs::directory_iterator(native(path), ec))
    names.push_back(utf8_of(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// Each entry of subdirs must end in a slash, as names are joined to it directly: "data/" and
// "P0.NET" give "data/P0.NET=" and the bytes. The empty entry covers dir itself, where a
// subdirectory shows as "<dir>" and is not entered.
std::string snapshot(const std::string& dir, const std::vector<std::string>& subdirs) {
  std::string out;
  std::vector<std::string> all = {""};
  all.insert(all.end(), subdirs.begin(), subdirs.end());
  for (const std::string& sub : all)
    for (const std::string& n : list_dir(dir + "/" + sub))
      out += sub + n + "=" + read_file(dir + "/" + sub + n).value_or("<dir>") + "\n";
  return out;
}

packet make_packet(net_header h, std::string text, std::vector<std::uint16_t> nodes) {
  h.listlen = std::uint16_t(nodes.size());
  h.length = std::uint32_t(text.size());
  return packet{h, std::move(nodes), std::move(text)};
}

std::string name_field(const std::string& name) {
  std::string field = name.substr(0, 13);
  field.resize(13, '\0');
  return field;
}

packet file_packet(std::uint16_t to, std::uint16_t from, std::uint32_t sendtime,
                   const std::string& name, const std::string& data) {
  net_header h;
  h.tonode = to;
  h.fromnode = from;
  h.fromuser = 1;
  h.maintype = MAIN_TYPE_FILE;
  h.minortype = MINOR_TYPE_FILE;
  h.sendtime = sendtime;
  // The name field opens the text and counts in length: 2 bytes of data make a length of 15.
  return make_packet(h, name_field(name) + data);
}

std::string packet_bytes(const std::vector<packet>& packets) {
  std::string out;
  for (const packet& p : packets) {
    auto head = encode(p.h);
    out.append(head.begin(), head.end());
    for (std::uint16_t n : p.nodes) {
      // Node numbers go low byte first: 0x0102 is written as 02 01.
      out += char(n & 0xFF);
      out += char(n >> 8);
    }
    out += p.text;
  }
  return out;
}

std::vector<packet> parse_packets(const std::string& bytes) {
  std::vector<packet> packets;
  std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size());
  // Both size checks come before the reads they guard, as a span must not be read past its end. A
  // failure keeps the packets already split; empty input gives an empty list and no failure.
  while (!rest.empty()) {
    if (rest.size() < net_header_size) {
      ADD_FAILURE() << rest.size() << " trailing bytes, shorter than a header";
      break;
    }
    packet p;
    p.h = decode(rest.first<net_header_size>());
    rest = rest.subspan(net_header_size);
    if (rest.size() < body_size(p.h)) {
      ADD_FAILURE() << "packet cut short";
      break;
    }
    for (std::size_t i = 0; i < p.h.listlen; ++i) p.nodes.push_back(get_u16(rest.subspan(2 * i)));
    p.text.assign(rest.begin() + 2 * p.h.listlen, rest.begin() + std::ptrdiff_t(body_size(p.h)));
    rest = rest.subspan(std::size_t(body_size(p.h)));
    packets.push_back(std::move(p));
  }
  return packets;
}

std::string without_blanks(const std::string& program) {
  if (program.find(' ') == std::string::npos) return program;
  // Made at the first call that needs a copy and removed at exit; later calls reuse a copy already
  // there.
  static temp_dir copies;
  std::string copy = copies / fs::path(program).filename().string();
  if (!fs::exists(copy)) {
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
  }
  return copy;
}
