// Power cuts: a run is traced (strace -yy -x: every call, paths and the
// bytes written), its file operations on the data and receive directories
// are read into a list, and for a point between any two of them a state a
// power cut can leave is built: everything a sync promised by then, and of
// the rest a random choice, op by op: a write kept, lost, or (an append)
// lost with the file's new size kept, as zeros, the way ext4 writes metadata
// before data; a truncate, create, rename or unlink kept or lost. A file
// sync (fsync, fdatasync) covers that file's data, a directory fsync that
// directory's entries, syncfs its own file system and sync everything;
// sync_file_range promises nothing. The two directories are on one file
// system, or on two.
//
// Each state is made of real files with the inode numbers the run's record
// may name: the run is started again and killed on entry to the call at
// that point (its unlinks made to succeed without happening, in the trace
// too, so every file it deleted is still at hand), then its files are put
// into the state's shape in place. One clean run follows, and a reader of
// its own checks it: every packet once in P0.NET, every file whole in the
// receive directory, nothing left behind, status 0 and no refusal.
//
// BRIMLET_POWERCUT_SEED picks the sample (printed with every failure);
// BRIMLET_POWERCUT_FULL=1 tries eight states at every point.
// Each test stops at its first state that fails.
#include <gtest/gtest.h>

#include "harness.h"

#ifndef _WIN32

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "oracle_packets.h"
#include "rules_fixture.h"

namespace {

namespace fs = std::filesystem;

enum class op_kind { create, write, trunc, rename, unlink, sync_file, sync_dir, sync_fs, sync_all, said_sent };

// One operation of the traced run on the data or receive directory. A
// directory is "data" or "rcv"; files are model inodes.
struct op {
  op_kind kind;
  std::string call;  // the system call, and which call of that name it was
  int nth = 0;
  int ino = -1;
  std::string dir, name, dir2, name2;
  std::uint64_t off = 0;
  std::string data;  // for a write; its size for a truncate is `off`
  int fs = 0;        // for sync_fs: which file system
};

struct traced_run {
  std::vector<op> ops;
  std::map<std::string, int> initial;  // "dir/name" -> inode
  std::vector<std::string> initial_content;
  int inodes = 0;
  // Where each inode is, on the disk of a run killed before op j: the
  // path it has there (unlinks do not happen), for j = 0..ops.size().
  std::vector<std::map<std::string, int>> real_before;
};

// ---- reading strace's lines ----

std::string unquote(const std::string& s) {
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'x') {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == 'r') out += '\r';
    else if (c == 'v') out += '\v';
    else if (c == 'f') out += '\f';
    else if (c >= '0' && c <= '7') {
      int v = 0, k = 0;
      while (k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') v = v * 8 + (s[i++] - '0'), ++k;
      --i;
      out += char(v);
    } else out += c;
  }
  return out;
}

// The arguments of a call, split at the top level.
std::vector<std::string> split_args(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      cur += c;
      if (c == '\\') cur += s[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '{' || c == '[' || c == '(' || c == '<') ++depth;
    else if (c == '}' || c == ']' || c == ')' || c == '>') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
      if (i + 1 < s.size() && s[i + 1] == ' ') ++i;
      continue;
    }
    cur += c;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// "3</a/b>" -> 3 and "/a/b".
std::pair<long, std::string> fd_arg(const std::string& a) {
  size_t lt = a.find('<');
  long fd = a.compare(0, 8, "AT_FDCWD") == 0 ? -100 : std::strtol(a.c_str(), nullptr, 10);
  if (lt == std::string::npos) return {fd, ""};
  return {fd, a.substr(lt + 1, a.rfind('>') - lt - 1)};
}

std::string normal(std::string p) {
  for (size_t at; (at = p.find("//")) != std::string::npos;) p.erase(at, 1);
  for (size_t at; (at = p.find("/./")) != std::string::npos;) p.erase(at, 2);
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

struct fd_info {
  bool dir = false;
  std::string where;  // "data" or "rcv"
  int ino = -1;
  std::uint64_t off = 0;
  bool append = false;
};

// The directories whose files are modelled: the data and receive
// directories, and the hold and route directories of the board's rules (on
// the receive directory's file system when there are two).
const std::vector<std::string> modelled_dirs = {"data", "rcv", "held", "area"};

bool modelled(const std::string& root, const std::string& dir) {
  for (const std::string& d : modelled_dirs)
    if (dir == root + "/" + d) return true;
  return false;
}

// Reads the trace of a run in `root` into operations on the modelled directories.
traced_run read_trace(const std::string& root, const std::string& text,
                      const std::map<std::string, std::string>& initial_files) {
  traced_run t;
  std::map<std::string, int> live, real;  // the run's view, and the disk's
  std::vector<std::uint64_t> size;
  for (const auto& [path, bytes] : initial_files) {
    t.initial[path] = live[path] = real[path] = t.inodes++;
    t.initial_content.push_back(bytes);
    size.push_back(bytes.size());
  }
  std::map<long, fd_info> fds;
  std::map<std::string, int> count;
  auto ours = [&](const std::string& path, std::string& dir, std::string& name) {
    std::string p = normal(path);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return false;
    std::string parent = p.substr(0, slash);
    if (!modelled(root, parent)) return false;
    dir = parent.substr(root.size() + 1);
    name = p.substr(slash + 1);
    return true;
  };
  auto resolve = [&](const std::string& base, const std::string& quoted) {
    std::string n = unquote(quoted);
    return n.size() && n[0] == '/' ? n : base + "/" + n;
  };
  auto add = [&](op o) {
    t.real_before.push_back(real);
    t.ops.push_back(std::move(o));
  };
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t paren = line.find('(');
    if (line.empty() || line[0] == '+' || line[0] == '-' || paren == std::string::npos) continue;
    std::string call = line.substr(0, paren);
    int nth = ++count[call];
    // strace pads the result: "...)     = 0".
    size_t eq = line.rfind(" = ");
    if (eq == std::string::npos) continue;
    size_t close = line.find_last_not_of(' ', eq);
    if (close == std::string::npos || line[close] != ')' || close < paren) continue;
    std::vector<std::string> a = split_args(line.substr(paren + 1, close - paren - 1));
    std::string ret_text = line.substr(eq + 3);
    long ret = std::strtol(ret_text.c_str(), nullptr, 10);
    if (ret < 0) continue;
    op o;
    o.kind = op_kind::create;
    o.call = call;
    o.nth = nth;
    auto file_fd = [&](const std::string& arg) -> fd_info* {
      auto it = fds.find(fd_arg(arg).first);
      return it == fds.end() ? nullptr : &it->second;
    };
    if (call == "openat" && a.size() >= 3) {
      auto [dirfd, base] = fd_arg(a[0]);
      std::string path = ret_text.find('<') != std::string::npos ? fd_arg(ret_text).second
                                                                  : resolve(base, a[1]);
      std::string p = normal(path), dir, name;
      fd_info f;
      if (modelled(root, p)) {
        f.dir = true;
        f.where = p.substr(root.size() + 1);
        fds[ret] = f;
      } else if (ours(p, dir, name)) {
        std::string key = dir + "/" + name;
        f.where = dir;
        f.append = a[2].find("O_APPEND") != std::string::npos;
        if (!live.count(key)) {
          o.kind = op_kind::create;
          o.ino = t.inodes++;
          size.push_back(0);
          o.dir = dir;
          o.name = name;
          live[key] = o.ino;
          // On the disk, a name whose unlink did not happen is opened again.
          add(o);
          real[key] = o.ino;
        } else if (a[2].find("O_TRUNC") != std::string::npos && size[size_t(live[key])] > 0) {
          o.kind = op_kind::trunc;
          o.ino = live[key];
          o.off = 0;
          add(o);
          size[size_t(o.ino)] = 0;
        }
        f.ino = live[key];
        fds[ret] = f;
      } else {
        fds.erase(ret);
      }
    } else if ((call == "write" || call == "pwrite64") && a.size() >= 3) {
      std::string data = unquote(a[1]).substr(0, size_t(ret));
      if (fd_arg(a[0]).first == 1) {
        if (data.find("sent to node") != std::string::npos) {
          o.kind = op_kind::said_sent;
          add(o);
        }
        continue;
      }
      fd_info* f = file_fd(a[0]);
      if (!f || f->dir) continue;
      o.kind = op_kind::write;
      o.ino = f->ino;
      o.off = call == "pwrite64" ? std::stoull(a[3]) : f->append ? size[size_t(f->ino)] : f->off;
      o.data = data;
      if (call == "write") f->off = o.off + data.size();
      size[size_t(o.ino)] = std::max(size[size_t(o.ino)], o.off + data.size());
      add(o);
    } else if (call == "read") {
      if (fd_info* f = file_fd(a[0])) f->off += std::uint64_t(ret);
    } else if (call == "lseek") {
      if (fd_info* f = file_fd(a[0])) f->off = std::uint64_t(ret);
    } else if (call == "ftruncate" && a.size() >= 2) {
      fd_info* f = file_fd(a[0]);
      if (!f || f->dir) continue;
      o.kind = op_kind::trunc;
      o.ino = f->ino;
      o.off = std::stoull(a[1]);
      size[size_t(o.ino)] = o.off;
      add(o);
    } else if (call == "fsync" || call == "fdatasync" || call == "syncfs") {
      fd_info* f = file_fd(a[0]);
      if (!f) continue;
      o.kind = call == "syncfs" ? op_kind::sync_fs : f->dir ? op_kind::sync_dir : op_kind::sync_file;
      o.ino = f->ino;
      o.dir = f->where;
      add(o);
    } else if (call == "sync") {
      o.kind = op_kind::sync_all;
      add(o);
    } else if (call == "rename" || call == "renameat" || call == "renameat2") {
      std::string from, to;
      if (call == "rename") {
        from = resolve(root, a[0]);
        to = resolve(root, a[1]);
      } else {
        from = resolve(fd_arg(a[0]).second, a[1]);
        to = resolve(fd_arg(a[2]).second, a[3]);
      }
      if (!ours(from, o.dir, o.name) || !ours(to, o.dir2, o.name2)) continue;
      std::string src = o.dir + "/" + o.name, dst = o.dir2 + "/" + o.name2;
      if (!live.count(src)) continue;
      o.kind = op_kind::rename;
      o.ino = live[src];
      add(o);
      live.erase(src);
      live[dst] = o.ino;
      real.erase(src);
      real[dst] = o.ino;
    } else if (call == "unlink" || call == "unlinkat") {
      std::string path = call == "unlink" ? resolve(root, a[0]) : resolve(fd_arg(a[0]).second, a[1]);
      if (!ours(path, o.dir, o.name) || !live.count(o.dir + "/" + o.name)) continue;
      o.kind = op_kind::unlink;
      o.ino = live[o.dir + "/" + o.name];
      add(o);
      live.erase(o.dir + "/" + o.name);
    } else if (call == "close") {
      fds.erase(fd_arg(a[0]).first);
    }
  }
  t.real_before.push_back(real);
  return t;
}

// ---- the states a cut can leave ----

struct state {
  std::map<std::string, int> names;  // "dir/name" -> inode
  std::vector<std::string> content;
};

bool is_data_op(op_kind k) { return k == op_kind::write || k == op_kind::trunc; }

// Whether sync op `s` promises op `o`.
bool covers(const op& s, const op& o, bool two_fs, const std::vector<int>& home) {
  auto fs_of = [&](const std::string& dir) { return two_fs && dir != "data" ? 1 : 0; };
  switch (s.kind) {
    case op_kind::sync_all: return true;
    case op_kind::sync_file: return is_data_op(o.kind) && o.ino == s.ino;
    case op_kind::sync_dir:
      return !is_data_op(o.kind) && o.kind != op_kind::said_sent && (o.dir == s.dir || o.dir2 == s.dir);
    case op_kind::sync_fs:
      if (is_data_op(o.kind)) return fs_of(home[size_t(o.ino)] ? "rcv" : "data") == fs_of(s.dir);
      return o.kind != op_kind::said_sent && fs_of(o.dir) == fs_of(s.dir);
    default: return false;
  }
}

// The state after ops [0, upto): what the syncs before `upto` promise, and
// of the rest what `keep` chooses (0 kept, 1 lost, 2 lost but its size kept).
state cut_state(const traced_run& t, size_t upto, bool two_fs, const std::vector<int>& keep) {
  // Which directory each inode was made in, for syncfs.
  std::vector<int> home(size_t(t.inodes), 0);
  for (const auto& [path, ino] : t.initial) home[size_t(ino)] = path.compare(0, 5, "data/") != 0;
  for (const op& o : t.ops)
    if (o.kind == op_kind::create) home[size_t(o.ino)] = o.dir != "data";
  state s;
  s.names = t.initial;
  s.content = t.initial_content;
  s.content.resize(size_t(t.inodes));
  for (size_t j = 0; j < upto; ++j) {
    const op& o = t.ops[j];
    bool durable = false;
    for (size_t k = j + 1; k < upto && !durable; ++k) durable = covers(t.ops[k], o, two_fs, home);
    int choice = durable ? 0 : keep[j];
    if (choice == 1) continue;
    std::string& c = o.ino >= 0 ? s.content[size_t(o.ino)] : s.content[0];
    switch (o.kind) {
      case op_kind::create: s.names[o.dir + "/" + o.name] = o.ino; break;
      case op_kind::write:
        if (c.size() < o.off + o.data.size()) c.resize(size_t(o.off + o.data.size()), '\0');
        if (choice == 0) std::copy(o.data.begin(), o.data.end(), c.begin() + std::ptrdiff_t(o.off));
        break;
      case op_kind::trunc: c.resize(size_t(o.off), '\0'); break;
      case op_kind::rename: {
        auto it = s.names.find(o.dir + "/" + o.name);
        if (it != s.names.end() && it->second == o.ino) s.names.erase(it);
        s.names[o.dir2 + "/" + o.name2] = o.ino;
        break;
      }
      case op_kind::unlink: {
        auto it = s.names.find(o.dir + "/" + o.name);
        if (it != s.names.end() && it->second == o.ino) s.names.erase(it);
        break;
      }
      default: break;
    }
  }
  return s;
}

// ---- the scenarios ----

struct scenario {
  std::string name;
  std::vector<std::string> args;
  std::string cfg;
  std::map<std::string, std::string> files;  // "data/P0.NET" -> bytes, and the like
  std::map<std::string, std::string> outside;  // files beside the directories
  std::string p0_after;                         // what one clean run leaves in P0.NET
  std::map<std::string, std::string> rcv_after;
  std::vector<std::string> data_after;          // names in data/ but BRIMLET.LCK
  std::map<std::string, std::string> kept_after;  // data/ files whose bytes are known
  // Damaged inbound: a clean run that meets the damage itself ends with status 1.
  bool damaged = false;
  // Under an exec rule (in BRIMLET.RUL, outside): the files whose program
  // runs, each of which writes "NAME|R" to `calls` beside the directories
  // (or "NAME|FROM|R", FROM then part of the name here). The calls file is
  // not modelled: what a hook did stays done whatever the cut loses, as
  // when the program syncs what it writes.
  std::vector<std::string> hooked;
  // The board's rules in force (rules_fixture.h): BRIMLET.RUL, held/ and
  // area/, and what area/ holds after; P0.NET's mails (the receipts) are
  // compared without their time.
  std::string rules;
  std::map<std::string, held_file> held_after;
  std::map<std::string, std::string> area_after;
};

std::string done_marked(const std::string& bytes, unsigned thisnode) {
  std::string out;
  for (oracle::wire_packet p : oracle::split(bytes).packets) {
    if (p.is_file() && p.tonode == thisnode) p.bytes[8] = p.bytes[9] = char(0xFF);
    out += p.bytes;
  }
  return out;
}

const std::uint32_t sent_time = 1798761598;

scenario receive_scenario(bool queued, bool dupes, bool damaged = false) {
  scenario sc;
  sc.name = std::string("receive") + (queued ? " onto a queued P0.NET" : " with no P0.NET") +
            (dupes ? ", --dupes" : "");
  sc.args = {"/F"};
  if (dupes) sc.args.push_back("--dupes");
  sc.cfg = "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n";
  std::string old = packet_bytes({file_packet(8, 2, 1, "OLD.TXT", "already queued")});
  std::string in = packet_bytes({file_packet(2, 1, sent_time, "HELLO.TXT", "Hello, node 2!\r\n"),
                                 file_packet(3, 1, sent_time, "THEIRS.TXT", "not for us"),
                                 file_packet(2, 4, sent_time, "DATA.BIN", std::string(9000, 'd')),
                                 file_packet(2, 6, sent_time, "EMPTY.DAT", "")});
  sc.files["data/EXTERNAL.NET"] = in;
  if (damaged) {
    // A file packet whose text runs past the end of EXTERNAL.NET.
    std::string cut = packet_bytes({file_packet(2, 3, sent_time, "CUT.TXT", std::string(5000, 'c'))}).substr(0, 140);
    sc.name += ", damaged inbound";
    sc.damaged = true;
    sc.files["data/EXTERNAL.NET"] += cut;
    sc.kept_after["EXTERNAL.B01"] = cut;
  }
  if (queued) sc.files["data/P0.NET"] = old;
  sc.p0_after = (queued ? old : "") + done_marked(in, 2);
  sc.rcv_after = {{"DATA.BIN", std::string(9000, 'd')}, {"EMPTY.DAT", ""}, {"HELLO.TXT", "Hello, node 2!\r\n"}};
  sc.data_after = {"LOCAL.NET", "P0.NET"};
  if (dupes) sc.data_after.insert(sc.data_after.begin(), "BRIMLET.DUP");
  if (damaged) sc.data_after.insert(sc.data_after.begin(), "EXTERNAL.B01");
  return sc;
}

// The copying pass with `options`, its packets written to P0.NET in
// several writes (a packet of half the pass's buffer goes out on its own),
// so that a power cut can lose some of them and keep others. Under --keep
// a HELLO.TXT of the sysop's is there.
scenario copying_scenario(const std::vector<std::string>& options) {
  scenario sc = receive_scenario(true, false);
  sc.name = "the copying pass";
  for (const std::string& o : options) {
    sc.args.push_back(o);
    sc.name += " " + o;
  }
  std::string old = sc.files["data/P0.NET"];
  std::string in = packet_bytes({file_packet(2, 1, sent_time, "HELLO.TXT", "Hello, node 2!\r\n"),
                                 file_packet(3, 1, sent_time, "THEIRS.TXT", "not for us"),
                                 file_packet(2, 4, sent_time, "BIG.BIN", std::string(600000, 'b')),
                                 file_packet(2, 4, sent_time, "DATA.BIN", std::string(9000, 'd')),
                                 file_packet(2, 6, sent_time, "EMPTY.DAT", "")});
  sc.files["data/EXTERNAL.NET"] = in;
  sc.p0_after = old + done_marked(in, 2);
  sc.rcv_after = {{"BIG.BIN", std::string(600000, 'b')}, {"DATA.BIN", std::string(9000, 'd')},
                  {"EMPTY.DAT", ""}, {"HELLO.TXT", "Hello, node 2!\r\n"}};
  if (std::find(options.begin(), options.end(), "--keep") != options.end()) {
    sc.files["rcv/HELLO.TXT"] = "The sysop's own hello\r\n";
    sc.rcv_after["HELLO.TXT"] = "The sysop's own hello\r\n";
    sc.rcv_after["HELLO.001"] = "Hello, node 2!\r\n";
  }
  if (std::find(options.begin(), options.end(), "--dupes") != options.end())
    sc.data_after.insert(sc.data_after.begin(), "BRIMLET.DUP");
  return sc;
}

// A receive under the board's rules: the fixture's packets after the plain
// receive's, the sysop's files they clash with in the receive directory;
// after them in P0.NET the receipts, and a list line and a hook for each
// landed file.
scenario rules_scenario() {
  scenario sc = receive_scenario(true, false);
  sc.name = "receive under the board's rules";
  rules_fixture f = board_rules_fixture(2, sent_time);
  std::vector<board_file> files = {
      {1, "HELLO.TXT", "Hello, node 2!\r\n", "rcv", "HELLO.TXT", "received"},
      {4, "DATA.BIN", std::string(9000, 'd'), "rcv", "DATA.BIN", "received"},
      {6, "EMPTY.DAT", "", "rcv", "EMPTY.DAT", "received"},
  };
  files.insert(files.end(), f.files.begin(), f.files.end());
  sc.rules = f.rules;
  sc.held_after = f.held_after;
  sc.files["data/EXTERNAL.NET"] += packet_bytes(f.inbound);
  sc.p0_after += packet_bytes(rules_passed_on(f)) + packet_bytes(receipts(files, 2));
  for (const auto& [name, bytes] : f.rcv_before) sc.files["rcv/" + name] = bytes;
  for (const auto& [name, bytes] : f.rcv_after) sc.rcv_after[name] = bytes;
  sc.rcv_after[list_name] = listing(files, "rcv", sent_time);
  sc.area_after = f.area_after;
  sc.area_after[list_name] = listing(files, "area", sent_time);
  sc.hooked = hook_keys(files);
  return sc;
}

scenario send_scenario(bool queued) {
  scenario sc;
  sc.name = queued ? "send onto a queued P0.NET" : "send with no P0.NET";
  sc.args = {"NEWS.TXT", "/N2"};
  sc.cfg = "Node @1\r\nData @data\\\r\nReceive @rcv\\\r\n";
  if (queued) sc.files["data/P0.NET"] = packet_bytes({file_packet(8, 1, 1, "OLD.TXT", "already queued")});
  sc.outside["NEWS.TXT"] = "News of the day\r\n";
  sc.p0_after = queued ? sc.files["data/P0.NET"] : "";  // and the sent packet, checked apart
  sc.data_after = {"P0.NET"};
  return sc;
}

void setup(const std::string& root, const scenario& sc) {
  std::error_code ec;
  fs::remove_all(root + "/data", ec);
  fs::remove_all(root + "/rcv", ec);
  fs::remove_all(root + "/held", ec);
  fs::remove_all(root + "/area", ec);
  make_dir(root + "/data");
  make_dir(root + "/rcv");
  std::remove((root + "/calls").c_str());
  write_file(root + "/BRIMLET.CFG", sc.cfg);
  if (!sc.rules.empty()) {
    write_file(root + "/BRIMLET.RUL", sc.rules);
    make_dir(root + "/held");
    make_dir(root + "/area");
  }
  for (const auto& [name, bytes] : sc.outside) write_file(root + "/" + name, bytes);
  for (const auto& [name, bytes] : sc.files) write_file(root + "/" + name, bytes);
  // Damaged inbound the network software left a while ago: no writer is at
  // work on it, and a run sets the damage aside without waiting for one.
  if (sc.damaged) backdate(root + "/data/EXTERNAL.NET", 3600);
}

// The run under strace, its unlinks made to succeed without happening, and
// killed on entry to `kill_at` when given.
run_result traced(const std::string& root, const scenario& sc, const std::string& trace_to,
                  const op* kill_at) {
  std::vector<std::string> a = {"-qq", "-yy", "-x", "-s", "100000000", "-o", trace_to,
                                "-e", "inject=unlink,unlinkat:retval=0"};
  if (kill_at) {
    if (kill_at->call == "unlink" || kill_at->call == "unlinkat") return {};
    a.insert(a.end(), {"-e", "inject=" + kill_at->call + ":signal=KILL:when=" + std::to_string(kill_at->nth)});
  }
  a.push_back(brimlet_exe());
  a.insert(a.end(), sc.args.begin(), sc.args.end());
  run_result r = run_program(find_program("strace"), root, a);
  // A kill at a wait leaves the hook running on: its line lands before
  // the state is shaped and the clean run starts.
  wait_for_orphans();
  return r;
}

// Puts the files of a killed run into the shape of `s`, keeping each inode
// that the state still has where the run left it.
void shape(const std::string& root, const std::map<std::string, int>& real, const state& s) {
  std::string hold = root + "/hold";
  make_dir(hold);
  for (const auto& [path, ino] : real)
    if (exists(root + "/" + path))
      fs::rename(root + "/" + path, hold + "/" + std::to_string(ino));
  for (const std::string& dir : modelled_dirs)
    if (exists(root + "/" + dir))
      for (const std::string& name : list_dir(root + "/" + dir)) fs::remove(root + "/" + dir + "/" + name);
  for (const auto& [path, ino] : s.names) {
    std::string kept = hold + "/" + std::to_string(ino);
    if (exists(kept)) fs::rename(kept, root + "/" + path);
    write_file(root + "/" + path, s.content[size_t(ino)]);  // in place: the inode stays
  }
  fs::remove_all(hold);
}

// What one clean run must leave, judged without the code under test.
void check_after(const std::string& root, const scenario& sc, const run_result& clean,
                 const std::string& where) {
  bool met_damage = sc.damaged && clean.status == 1 && clean.out.find("is kept as") != std::string::npos;
  EXPECT_TRUE(clean.status == 0 || met_damage) << where << "status " << clean.status << clean.out;
  EXPECT_EQ(clean.out.find("Nothing was changed"), std::string::npos) << where << clean.out;
  std::string p0 = read_file(root + "/data/P0.NET").value_or("");
  oracle::split_file got = oracle::split(p0);
  EXPECT_FALSE(got.cut) << where << ": P0.NET ends in a packet cut short at " << got.whole;
  if (sc.rcv_after.empty() && sc.args.size() == 2) {
    // The send: the old packets, then the sent one exactly once.
    size_t old = sc.p0_after.size();
    EXPECT_TRUE(p0.compare(0, old, sc.p0_after) == 0) << where << ": P0.NET lost what it held";
    oracle::split_file sent = oracle::split(p0.size() > old ? p0.substr(old) : "");
    long news = std::count_if(sent.packets.begin(), sent.packets.end(), [&](const oracle::wire_packet& p) {
      return p.is_file() && p.name() == "NEWS.TXT" && p.data() == sc.outside.at("NEWS.TXT");
    });
    EXPECT_EQ(sent.packets.size(), 1u) << where << ": after what P0.NET held stand " << sent.packets.size()
                                       << " packets, " << news << " of them the sent file; P0.NET is "
                                       << p0.size() << " bytes";
    if (sent.packets.size() == 1) {
      EXPECT_EQ(sent.packets[0].data(), sc.outside.at("NEWS.TXT")) << where;
    }
  } else {
    EXPECT_EQ(got.packets.size(), oracle::split(sc.p0_after).packets.size())
        << where << ": packets in P0.NET";
    bool same = sc.rules.empty() ? p0 == sc.p0_after
                                 : !got.cut && timeless(p0) == timeless(sc.p0_after);
    EXPECT_TRUE(same) << where << ": P0.NET is not every packet once, " << p0.size()
                      << " bytes for " << sc.p0_after.size();
  }
  std::vector<std::string> names;
  for (const auto& [name, bytes] : sc.rcv_after) {
    names.push_back(name);
    EXPECT_TRUE(read_file(root + "/rcv/" + name) == bytes) << where << ": rcv/" << name << " is not whole";
  }
  EXPECT_EQ(list_dir(root + "/rcv"), names) << where;
  std::vector<std::string> data = list_dir(root + "/data");
  std::erase(data, "BRIMLET.LCK");
  std::erase(data, "BRIMLET.SNT");
  // The report mail is lost when the cut came between the pass and the
  // mail, as after a kill there; what LOCAL.NET holds is whole packets.
  std::vector<std::string> want = sc.data_after;
  if (!exists(root + "/data/LOCAL.NET")) std::erase(want, "LOCAL.NET");
  EXPECT_FALSE(oracle::split(read_file(root + "/data/LOCAL.NET").value_or("")).cut)
      << where << ": LOCAL.NET ends in a packet cut short";
  EXPECT_EQ(data, want) << where;
  for (const auto& [name, bytes] : sc.kept_after)
    EXPECT_TRUE(read_file(root + "/data/" + name) == bytes) << where << ": data/" << name << " is not the damaged rest";
  if (!sc.rules.empty()) {
    EXPECT_EQ(held_differences(root, sc.held_after), "") << where;
    std::vector<std::string> area;
    for (const auto& [name, bytes] : sc.area_after) {
      area.push_back(name);
      EXPECT_TRUE(read_file(root + "/area/" + name) == bytes) << where << ": area/" << name << " is not whole";
    }
    EXPECT_EQ(list_dir(root + "/area"), area) << where;
  }
}

std::uint64_t env_number(const char* name, std::uint64_t otherwise) {
  const char* s = std::getenv(name);
  return s && *s ? std::strtoull(s, nullptr, 10) : otherwise;
}

// Whether op `o` writes to inode `ino`.
bool writes_to(const op& o, int ino) { return o.kind == op_kind::write && o.ino == ino; }

// Whether op `s` makes what was written to `ino` durable.
bool syncs(const op& s, int ino) {
  return (s.kind == op_kind::sync_file && s.ino == ino) || s.kind == op_kind::sync_fs ||
         s.kind == op_kind::sync_all;
}

// Points where P0.NET holds unsynced appends: after its first write, up to
// its sync (the points `power_cuts` tries with `appends_as_zeros`).
std::vector<size_t> unsynced_append_points(const traced_run& t) {
  std::vector<size_t> out;
  auto p0 = t.initial.find("data/P0.NET");
  if (p0 == t.initial.end()) return out;
  size_t j = 0;
  while (j < t.ops.size() && !writes_to(t.ops[j], p0->second)) ++j;
  for (++j; j <= t.ops.size(); ++j) {
    out.push_back(j);
    if (j < t.ops.size() && syncs(t.ops[j], p0->second)) break;
  }
  return out;
}

// `appends_as_zeros`: only states where P0.NET's unsynced appends are lost
// with its size kept (all of them, or some: the others kept), everything
// else kept, at points where there are such appends.
// Each landed file's program ran to its end in the killed run or the clean
// one: once with %r 0 at most, and a second time only with %r 1 (its first
// end not on the disk yet when the power went).
void check_hooks(const std::string& root, const scenario& sc, const std::string& where) {
  std::map<std::string, std::vector<std::string>> seen;
  std::istringstream lines(read_file(root + "/calls").value_or(""));
  for (std::string l; std::getline(lines, l);) {
    std::size_t bar = l.rfind('|');
    seen[l.substr(0, bar)].push_back(l.substr(bar + 1));
  }
  for (const std::string& n : sc.hooked) {
    const std::vector<std::string>& r = seen[n];
    EXPECT_TRUE(r.size() == 1 || (r.size() == 2 && r[1] == "1"))
        << where << ": " << n << "'s hook ran " << r.size() << " times";
    seen.erase(n);
  }
  EXPECT_TRUE(seen.empty()) << where << ": a hook for " << (seen.empty() ? "" : seen.begin()->first);
}

void power_cuts(const scenario& sc, bool two_fs, size_t states, bool appends_as_zeros = false) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own calls would be replayed too";
#endif
  if (find_program("strace").empty()) GTEST_SKIP() << "strace is not installed";
  adopt_orphans();
  std::uint64_t seed = env_number("BRIMLET_POWERCUT_SEED", 16);
  bool full = env_number("BRIMLET_POWERCUT_FULL", 0) == 1;
  // BRIMLET_POWERCUT_KEPT_ONLY=1 tries only the states that keep everything,
  // which are those a kill leaves: a check of the replay itself.
  bool kept_only = env_number("BRIMLET_POWERCUT_KEPT_ONLY", 0) == 1;
  temp_dir root, io;
  setup(root.path, sc);
  std::map<std::string, std::string> initial = sc.files;
  run_result first = traced(root.path, sc, io / "trace", nullptr);
  ASSERT_EQ(first.status, sc.damaged ? 1 : 0) << first.out << first.err;
  traced_run t = read_trace(root.path, read_file(io / "trace").value_or(""), initial);
  ASSERT_GT(t.ops.size(), 5u) << "too few file operations traced";

  // The points: before each operation, and after the last.
  std::mt19937_64 rng(seed);
  // Each point with 0 all lost, 1 all kept, 2 random, 3 appends as zeros.
  std::vector<std::pair<size_t, int>> tries;
  if (appends_as_zeros) {
    for (size_t j : unsynced_append_points(t))
      for (int k = 0; k < (full ? 8 : 3); ++k) tries.push_back({j, 3});
    ASSERT_GT(tries.size(), 3u) << "P0.NET is never appended to unsynced";
  } else {
    for (size_t j = 0; j <= t.ops.size(); ++j)
      for (int k = 0; k < (full ? 8 : 3); ++k)
        if (!kept_only || k == 1) tries.push_back({j, std::min(k, 2)});
  }
  if (!full) {
    std::shuffle(tries.begin(), tries.end(), rng);
    tries.resize(std::min(tries.size(), states));
    std::sort(tries.begin(), tries.end());
  }
  size_t tried = 0;
  // The tries of other processes are passed over once their draws are made,
  // so each try is the same whichever process makes it. Appends lost as
  // zeros draw after the replay too: their tries are shared out by row.
  sweep_shard shard = appends_as_zeros ? sweep_shard{} : this_sweep_shard();
  for (size_t i = 0; i < tries.size(); ++i) {
    auto [j, how] = tries[i];
    std::vector<int> keep(t.ops.size(), how == 1 ? 0 : 1);
    if (how == 2)
      for (size_t k = 0; k < keep.size(); ++k) {
        keep[k] = int(rng() % 3);
        if (keep[k] == 2 && t.ops[k].kind != op_kind::write) keep[k] = int(rng() % 2);
      }
    if (!shard.mine(i)) continue;
    // A kill on an unlink cannot be injected beside the rule that skips
    // them: the point after it stands for it.
    size_t at = j;
    while (at < t.ops.size() && (t.ops[at].call == "unlink" || t.ops[at].call == "unlinkat")) ++at;
    // The state stands for a power cut and for the storage lost without a
    // restart alike: a send's record names no boot. One an older build
    // wrote named its boot, and is tried as read in the same boot and after
    // a restart too.
    std::string boot = this_boot().empty() ? "0f0e0d0c-0b0a-0908-0706-050403020100" : this_boot();
    const std::vector<std::pair<std::string, std::string>> variants = {
        {"", ""}, {boot, ", its record as an older build wrote it"},
        {std::string(boot.size(), '0'), ", its record as an older build wrote it, after a restart"}};
    for (const auto& [older, told] : variants) {
      setup(root.path, sc);
      traced(root.path, sc, io / "replay", at < t.ops.size() ? &t.ops[at] : nullptr);
      // The bytes the state holds are those of this run (its record names
      // its own files), so the run killed at the point is read again.
      traced_run r = read_trace(root.path, read_file(io / "replay").value_or(""), initial);
      size_t upto = std::min(at, r.ops.size());
      keep.resize(std::max(keep.size(), r.ops.size()), 1);
      if (how == 3) {
        // Of this run's own appends to P0.NET, some or all lost as zeros.
        int p0 = r.initial.at("data/P0.NET");
        std::vector<size_t> appends;
        for (size_t k = 0; k < r.ops.size(); ++k) {
          keep[k] = 0;
          if (k < upto && writes_to(r.ops[k], p0)) appends.push_back(k);
        }
        for (size_t k : appends) keep[k] = rng() % 2 ? 2 : 0;
        if (!appends.empty() && std::none_of(appends.begin(), appends.end(), [&](size_t k) { return keep[k] == 2; }))
          keep[appends[rng() % appends.size()]] = 2;
      }
      state s = cut_state(r, upto, two_fs, keep);
      shape(root.path, r.real_before[upto], s);
      std::optional<std::string> lock = read_file(root.path + "/data/BRIMLET.LCK");
      if (!older.empty()) {
        std::string rewritten = lock ? lock_of_an_older_build(*lock, older) : "";
        if (rewritten.empty() || rewritten == *lock) continue;  // no send's record there
        write_file(root.path + "/data/BRIMLET.LCK", rewritten);
      }
      bool said_sent = false;
      for (size_t k = 0; k < at; ++k) said_sent = said_sent || t.ops[k].kind == op_kind::said_sent;
      run_result clean = run_brimlet(root.path, said_sent ? std::vector<std::string>{} : sc.args);
      std::string where = sc.name + (two_fs ? ", two file systems" : ", one file system") +
                          ", cut before " + (at < t.ops.size() ? t.ops[at].call + " #" + std::to_string(t.ops[at].nth) : "the end") +
                          (how == 0   ? " with nothing unsynced kept"
                           : how == 1 ? " with everything kept"
                           : how == 2 ? " with a random part kept"
                                      : " with appends to P0.NET as zeros, the rest kept") +
                          told + " (BRIMLET_POWERCUT_SEED=" + std::to_string(seed) + ")\n";
      check_after(root.path, sc, clean, where);
      if (!sc.hooked.empty()) check_hooks(root.path, sc, where);
      ++tried;
      if (testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(tried, 10u);
}

}  // namespace

TEST(PowerCut, ReceiveOntoQueuedP0TwoFileSystemsWithDupes) {
  power_cuts(receive_scenario(true, true), true, 60);
}

TEST(PowerCut, ReceiveWithAHookForEachLandedFile) {
  scenario sc = receive_scenario(true, false);
  sc.name += ", a hook for each landed file";
  sc.outside["BRIMLET.RUL"] = "exec " + without_blanks(HOOK_PROBE_EXE) + " calls ok %n %r\n";
  sc.hooked = {"HELLO.TXT", "DATA.BIN", "EMPTY.DAT"};
  power_cuts(sc, true, 60);
}

TEST(PowerCut, ReceiveOntoQueuedP0OneFileSystem) {
  power_cuts(receive_scenario(true, false), false, 60);
}

TEST(PowerCut, ReceiveWithNoP0TwoFileSystems) {
  power_cuts(receive_scenario(false, false), true, 60);
}

TEST(PowerCut, ReceiveDamagedInboundTwoFileSystems) {
  power_cuts(receive_scenario(true, false, true), true, 60);
}

// The copying pass cut while P0.NET's appends were not yet synced, the
// size of the file on the disk and its new data zeros, in whole or in part.
TEST(PowerCut, CopyingPassWithItsAppendsLostAsZeros) {
  struct row {
    std::vector<std::string> options;
    bool two_fs;
  };
  const std::vector<row> rows = {
      {{}, false}, {{}, true}, {{"--keep"}, false}, {{"--dupes"}, true}, {{"--keep", "--dupes"}, true},
  };
  // Shared out by row: each row's tries draw from the run they replay.
  sweep_shard shard = this_sweep_shard();
  for (size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    if (!shard.mine(i)) continue;
    power_cuts(copying_scenario(r.options), r.two_fs, 12, true);
    if (testing::Test::HasFailure() || testing::Test::IsSkipped()) return;
  }
}

// The board's rules in force: each held file and its text once, whole, no
// file of a refused sender received, every packet once.
TEST(PowerCut, ReceiveUnderTheBoardsRulesTwoFileSystems) {
  power_cuts(rules_scenario(), true, 60);
}

TEST(PowerCut, SendOntoQueuedP0) {
  power_cuts(send_scenario(true), false, 40);
}

TEST(PowerCut, SendWithNoP0) {
  power_cuts(send_scenario(false), false, 40);
}

TEST(PowerCut, SendWithTheLockFileKeepingAnEarlierSend) {
  // The lock file as an earlier send leaves it: its mark, its record
  // cleared. The record and the mark are then written in place.
  scenario sc = send_scenario(true);
  sc.name += ", the lock file used before";
  std::string lock(2048, '\0');
  lock.replace(512, 21, "BRIMLET SENT 1234567\n");
  lock.replace(1536, 20, "ata/P0.NET 1 2049 33");  // the old record's tail
  sc.files["data/BRIMLET.LCK"] = lock;
  power_cuts(sc, false, 40);
}

#else

TEST(PowerCut, ReplaysATracedRun) {
  GTEST_SKIP() << "POSIX only: the run is traced and killed with strace";
}

#endif
