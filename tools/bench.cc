// bench: times runs against the same jobs done by hand.
//
//   bench BRIMLET SCRATCH-DIR [MIB]
//
// For each workload it writes a seeded EXTERNAL.NET of MIB MiB (256 unless
// given) for node 2, with no P0.NET queued (the run hands EXTERNAL.NET over
// as P0.NET) or onto a queued P0.NET of 1 MiB (the run copies the packets
// onto it), then runs, in turn and five times over, the receive run,
// a plain copy (`cat EXTERNAL.NET >> P0.NET`) and a durable copy (the same
// followed by one fdatasync of P0.NET), each on a freshly prepared node with
// everything else synced first. It prints one line per workload: the receive
// run's throughput, its ratio to each copy (the copy's time over the run's,
// medians of the rounds, so 1.0 is as fast as the copy) and its peak RSS.
// A third reference adds the delete of EXTERNAL.NET to the durable copy: the
// least work a receive run must do. BENCH_LARGE_MIB=1024 runs the workloads
// once more at that size, handed over and onto a queued P0.NET. Then the
// peak RSS of receive
// runs over single huge packets.
//
// Then, over three rounds each (medians), each beside its reference:
// - many received files (BENCH_FILES, 100,000 unless given, and a quarter
//   and a half of it): 16-byte files for this node, against writing the same
//   files and syncing the file system once, and against writing each under a
//   temporary name and renaming it, then syncing once;
// - many files (BENCH_FILES) also show the time a file, which stays the
//   same while the run is linear in them;
// - one file and 100 files received into a receive directory of BENCH_NAMES
//   names (100,000 unless given): the time the names add to the run (against
//   the same run into an empty directory), against a lookup of one name
//   ignoring case by hand (`find -iname`), which reads the directory once;
//   and 100 packets for other nodes, which land nothing there, against the
//   same run into an empty directory;
// - BENCH_SENDS sends in a row (1,000 unless given), against appending the
//   same packet with `dd` and one fdatasync each time;
// - 100 files received under an exec rule that runs `true` for each, against
//   the same receive without the rule and 100 runs of `true` by hand.
// With a MIB under 256 the counts are scaled down with it (100 at least),
// for a quick run.
// First, the system calls of a receive of one file, counted by strace (when
// there is one), on a board shallow and ten directories deep.
// Then the flushes of a hand-over, each timed, beside the run and the job by
// hand.
// BENCH_ONLY=files,names,sends,hooks (or syscalls, copies, flushes, huge) runs only those parts.
//
// It asserts nothing; it is a measuring tool, not a test.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "packet/net_header.h"
#include "packet/packets.h"

namespace {

struct timing {
  double seconds = 0;
  long max_rss_kib = 0;
  int status = -1;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) die("write");
    done += size_t(n);
  }
}

void copy_file(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0) die("copy " + from);
  std::vector<char> buf(1 << 20);
  for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
    if (::write(out, buf.data(), size_t(n)) != n) die("copy " + to);
  ::close(in);
  ::close(out);
}

void run_shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) die(cmd);
}

// Runs argv in `dir` with stdout to `out` (appending) and times it whole.
timing timed(const std::vector<std::string>& argv, const std::string& dir, const std::string& out) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    int fd = ::open(out.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) ::_exit(127);
    ::dup2(fd, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage use {};
  ::wait4(pid, &status, 0, &use);
  timing t;
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.max_rss_kib = use.ru_maxrss;
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return t;
}

void append_packet(std::vector<std::uint8_t>& out, const net_header& h,
                   const std::vector<std::uint8_t>& text) {
  auto head = encode(h);
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), text.begin(), text.end());
}

// Writes `path` packet by packet, `next(n)` making the n-th, until `size`
// bytes are written, in pieces of a few MiB.
template <typename Make>
void write_packets(const std::string& path, std::uint64_t size, Make&& next) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) die(path);
  std::vector<std::uint8_t> chunk;
  std::uint64_t written = 0;
  for (unsigned n = 0; written + chunk.size() < size; ++n) {
    next(chunk, n);
    if (chunk.size() > (4u << 20)) {
      write_all(fd, chunk);
      written += chunk.size();
      chunk.clear();
    }
  }
  write_all(fd, chunk);
  ::close(fd);
}

// Packets of 1 to 30 KiB of text, one in 50 a file packet for node 2.
void make_mixed(const std::string& path, std::uint64_t size) {
  std::mt19937_64 rng(20261222);
  write_packets(path, size, [&rng](std::vector<std::uint8_t>& chunk, unsigned n) {
    std::size_t len = 1024 + rng() % (29 * 1024);
    std::vector<std::uint8_t> text(len, std::uint8_t('a' + n % 26));
    net_header h;
    if (n % 50 == 7) {
      h = file_packet_header(2, 1, 1798761598, std::uint32_t(len - name_field_size));
      // Built up in place: "F" + ... trips a false -Wrestrict at -O3 (GCC 12).
      std::string name = "F";
      name += std::to_string(n);
      name += ".DAT";
      std::fill_n(text.begin(), name_field_size, 0);
      std::copy(name.begin(), name.end(), text.begin());
    } else {
      h.tonode = std::uint16_t(3 + n % 5);
      h.fromnode = 1;
      h.maintype = std::uint16_t(n % 3 == 0 ? MAIN_TYPE_MAIL : 1);
      h.length = std::uint32_t(len);
    }
    append_packet(chunk, h, text);
  });
}

// Packets of 100 bytes in all, for other nodes.
void make_small(const std::string& path, std::uint64_t size) {
  write_packets(path, size, [](std::vector<std::uint8_t>& chunk, unsigned n) {
    net_header h;
    h.tonode = std::uint16_t(3 + n % 5);
    h.fromnode = 1;
    h.maintype = 1;
    h.length = 100 - net_header_size;
    append_packet(chunk, h, std::vector<std::uint8_t>(h.length, 'm'));
  });
}

// One packet with a text of `size` bytes (sparse), for `to`.
void make_single(const std::string& path, std::uint16_t to, std::uint64_t size) {
  net_header h = file_packet_header(to, 1, 1798761598, std::uint32_t(size - name_field_size));
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> name(name_field_size, 0);
  std::string n = "HUGE.BIN";
  std::copy(n.begin(), n.end(), name.begin());
  append_packet(bytes, h, name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) die(path);
  write_all(fd, bytes);
  if (::ftruncate(fd, off_t(net_header_size + size)) != 0) die(path);
  ::close(fd);
}

// A header announcing 4 GiB, with a few bytes after it.
void make_liar(const std::string& path) {
  net_header h = file_packet_header(2, 1, 1798761598, 0xFFFFFFF0u);
  h.listlen = 0xFFFF;
  std::vector<std::uint8_t> bytes;
  append_packet(bytes, h, std::vector<std::uint8_t>(64, 'x'));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) die(path);
  write_all(fd, bytes);
  ::close(fd);
}

struct node_dir {
  std::string dir;
  std::string queued;  // P0.NET as it stands before each run; none when empty
  void prepare(const std::string& inbound) {
    run_shell("rm -rf '" + dir + "'");
    run_shell("mkdir -p '" + dir + "/data' '" + dir + "/rcv'");
    FILE* cfg = std::fopen((dir + "/BRIMLET.CFG").c_str(), "wb");
    if (!cfg) die("BRIMLET.CFG");
    std::fputs("Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n", cfg);
    std::fclose(cfg);
    copy_file(inbound, dir + "/data/EXTERNAL.NET");
    if (!queued.empty()) copy_file(queued, dir + "/data/P0.NET");
    ::sync();  // nothing of the preparation is left for the timed run to pay for
  }
};

// cat EXTERNAL.NET >> P0.NET, then one fdatasync of P0.NET; with `and_delete`
// EXTERNAL.NET is deleted after it too, the least a receive run must do.
double durable_copy(node_dir& node, bool and_delete) {
  auto start = std::chrono::steady_clock::now();
  timed({"cat", "data/EXTERNAL.NET"}, node.dir, "data/P0.NET");
  int fd = ::open((node.dir + "/data/P0.NET").c_str(), O_WRONLY);
  if (fd < 0 || ::fdatasync(fd) != 0) die("fdatasync");
  ::close(fd);
  if (and_delete && ::unlink((node.dir + "/data/EXTERNAL.NET").c_str()) != 0) die("unlink");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool wanted(const char* part) {
  const char* only = std::getenv("BENCH_ONLY");
  if (!only || !*only) return true;
  std::string list = std::string(",") + only + ",";
  return list.find(std::string(",") + part + ",") != std::string::npos;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uint64_t env_count(const char* name, std::uint64_t otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : otherwise;
}

void write_config(const std::string& dir, unsigned node) {
  FILE* cfg = std::fopen((dir + "/BRIMLET.CFG").c_str(), "wb");
  if (!cfg) die("BRIMLET.CFG");
  std::fprintf(cfg, "Node @%u\r\nData @data\\\r\nReceive @rcv\\\r\n", node);
  std::fclose(cfg);
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) die(path);
  write_all(fd, bytes);
  ::close(fd);
}

std::string file_name(const char* stem, unsigned n) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%05u.DAT", stem, n % 100000);
  // Past 99,999 the stem's last letter counts on.
  if (n >= 100000) name[std::strlen(stem) - 1] = char(name[std::strlen(stem) - 1] + n / 100000);
  return name;
}

// `count` file packets of 16 bytes for node 2, named F00000.DAT on.
std::vector<std::uint8_t> many_files(unsigned count) {
  std::vector<std::uint8_t> out;
  for (unsigned n = 0; n < count; ++n) {
    std::vector<std::uint8_t> text(name_field_size + 16, 'd');
    std::string name = file_name("F", n);
    std::fill_n(text.begin(), name_field_size, 0);
    std::copy(name.begin(), name.end(), text.begin());
    append_packet(out, file_packet_header(2, 1, 1798761598, 16), text);
  }
  return out;
}

// The same files written by hand into `dir`, and the file system synced once.
void write_files_by_hand(const std::string& dir, unsigned count) {
  std::vector<std::uint8_t> data(16, 'd');
  for (unsigned n = 0; n < count; ++n) write_bytes(dir + "/" + file_name("F", n), data);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0 || ::syncfs(fd) != 0) die("syncfs");
  ::close(fd);
}

// The same, each file written under a temporary name and renamed to its
// own, as a job by hand must to never show a file cut short, then one sync.
void write_files_whole_by_hand(const std::string& dir, unsigned count) {
  std::vector<std::uint8_t> data(16, 'd');
  for (unsigned n = 0; n < count; ++n) {
    std::string temp = dir + "/.by-hand-" + std::to_string(n) + ".tmp";
    write_bytes(temp, data);
    if (::rename(temp.c_str(), (dir + "/" + file_name("F", n)).c_str()) != 0) die(temp);
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0 || ::syncfs(fd) != 0) die("syncfs");
  ::close(fd);
}

// Empties a directory of many files faster than rm -rf of its parent would.
void empty_dir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ::unlink((dir + "/" + e->d_name).c_str());
  ::closedir(d);
}

struct ratio_line {
  double run = 0, reference = 0;  // medians, seconds
  long rss_kib = 0;
};

void print_ratio(const std::string& name, const ratio_line& r, const char* reference) {
  std::printf("%-33s %8.3f s  %.2fx %s (%.3f s)  peak RSS %.1f MiB\n", name.c_str(), r.run,
              r.run > 0 ? r.reference / r.run : 0.0, reference, r.reference,
              double(r.rss_kib) / 1024);
}

// `count` packets for node 2: file packets of 16 bytes named G0000000.DAT on
// (`ours`), or packets of 100 bytes for other nodes.
std::vector<std::uint8_t> packets_for(unsigned count, bool ours) {
  std::vector<std::uint8_t> out;
  for (unsigned n = 0; n < count; ++n) {
    if (!ours) {
      net_header h;
      h.tonode = std::uint16_t(3 + n % 5);
      h.fromnode = 1;
      h.maintype = 1;
      h.length = 100 - net_header_size;
      append_packet(out, h, std::vector<std::uint8_t>(h.length, 'm'));
      continue;
    }
    std::vector<std::uint8_t> text(name_field_size + 16, 'd');
    char name[16];
    std::snprintf(name, sizeof name, "G%07u.DAT", n);
    std::fill_n(text.begin(), name_field_size, 0);
    std::copy(name, name + std::strlen(name), text.begin());
    append_packet(out, file_packet_header(2, 1, 1798761598, 16), text);
  }
  return out;
}

// Into a receive directory of `names` names, against the same runs into an
// empty one: one file and 100 files (the time the names add, against a
// lookup of one name ignoring case by hand, `find -iname`, which reads the
// directory once), and 100 packets for other nodes (which land nothing, so
// should cost what they cost into an empty directory). False when a run
// failed.
bool into_many_names(const std::string& brimlet, const std::string& scratch,
                     const std::string& quiet, std::uint64_t names, int rounds) {
  const std::string nd = scratch + "/node";
  node_dir node{nd, ""};
  std::string full = scratch + "/full-rcv";
  run_shell("rm -rf '" + full + "' && mkdir -p '" + full + "'");
  std::vector<std::uint8_t> empty;
  for (std::uint64_t n = 0; n < names; ++n) write_bytes(full + "/" + file_name("N", unsigned(n)), empty);
  struct job {
    std::string what;
    std::vector<std::uint8_t> inbound;
    unsigned files;  // how many land
    std::vector<double> into_empty, into_full;
    long rss = 0;
  } jobs[] = {{"one file", packets_for(1, true), 1, {}, {}},
              {"100 files", packets_for(100, true), 100, {}, {}},
              {"100 packets for other nodes", packets_for(100, false), 0, {}, {}}};
  std::string inbound = scratch + "/names.net";
  std::vector<double> lookup;
  for (int r = 0; r < rounds; ++r) {
    for (job& j : jobs) {
      write_bytes(inbound, j.inbound);
      node.prepare(inbound);
      j.into_empty.push_back(timed({brimlet}, nd, quiet).seconds);
      node.prepare(inbound);
      run_shell("rmdir '" + nd + "/rcv' && mv '" + full + "' '" + nd + "/rcv'");
      ::sync();
      timing t = timed({brimlet}, nd, quiet);
      if (t.status != 0) {
        std::fprintf(stderr, "bench: a run into a full directory failed (status %d)\n", t.status);
        return false;
      }
      j.into_full.push_back(t.seconds);
      j.rss = std::max(j.rss, t.max_rss_kib);
      for (unsigned n = 0; n < j.files; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "G%07u.DAT", n);
        ::unlink((nd + "/rcv/" + name).c_str());
      }
      run_shell("mv '" + nd + "/rcv' '" + full + "'");
    }
    lookup.push_back(timed({"find", full, "-maxdepth", "1", "-iname", "g0000000.dat"}, scratch, quiet).seconds -
                     timed({"find", full, "-maxdepth", "0"}, scratch, quiet).seconds);
  }
  double by_hand = std::max(median(lookup), 1e-6);
  for (const job& j : jobs) {
    std::string name = j.what + " into " + std::to_string(names) + " names";
    double e = median(j.into_empty), f = median(j.into_full);
    if (j.files == 0) {
      std::printf("%-33s %8.3f s  %.2fx the same into an empty directory (%.3f s)  peak RSS %.1f MiB\n",
                  name.c_str(), f, e / f, e, double(j.rss) / 1024);
      continue;
    }
    double added = std::max(f - e, 1e-6);
    std::printf("%-33s %8.3f s added to %.3f s  %.2fx a lookup by hand (%.3f s)  peak RSS %.1f MiB\n",
                name.c_str(), added, e, by_hand / added, by_hand, double(j.rss) / 1024);
  }
  run_shell("rm -rf '" + full + "'");
  ::unlink(inbound.c_str());
  return true;
}

// 100 files received with a hook each (`exec true %n`), against the same
// receive without the rule plus 100 runs of `true` by hand, each waited
// for. False when a run failed.
bool hooked_files(const std::string& brimlet, const std::string& scratch, const std::string& quiet,
                  int rounds) {
  node_dir node{scratch + "/node", ""};
  std::string inbound = scratch + "/hooks.net";
  write_bytes(inbound, packets_for(100, true));
  std::vector<double> hooked, plain, by_hand;
  long rss = 0;
  for (int r = 0; r < rounds; ++r) {
    node.prepare(inbound);
    const std::string rule = "exec true %n\r\n";
    write_bytes(node.dir + "/BRIMLET.RUL", std::vector<std::uint8_t>(rule.begin(), rule.end()));
    ::sync();
    timing t = timed({brimlet}, node.dir, quiet);
    if (t.status != 0) {
      std::fprintf(stderr, "bench: a receive with hooks failed (status %d)\n", t.status);
      return false;
    }
    hooked.push_back(t.seconds);
    rss = std::max(rss, t.max_rss_kib);
    node.prepare(inbound);
    plain.push_back(timed({brimlet}, node.dir, quiet).seconds);
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < 100; ++n) timed({"true"}, node.dir, quiet);
    by_hand.push_back(seconds_since(start));
  }
  ratio_line line{median(hooked), median(plain) + median(by_hand), rss};
  print_ratio("100 files, a hook each", line, "the receive and 100 runs of true by hand");
  run_shell("rm -rf '" + node.dir + "'");
  ::unlink(inbound.c_str());
  return true;
}

}  // namespace

// The calls strace -c counted in `summary`: all of them, and the stats and
// readlinks among them; -1 when there is no summary.
void count_calls(const std::string& summary, long& total, long& stats) {
  total = stats = -1;
  FILE* in = std::fopen(summary.c_str(), "r");
  if (!in) return;
  total = stats = 0;
  char line[512];
  while (std::fgets(line, sizeof line, in)) {
    // "% time, seconds, usecs/call, calls, [errors,] syscall"
    std::vector<std::string> f;
    for (char* w = std::strtok(line, " \t\n"); w; w = std::strtok(nullptr, " \t\n")) f.push_back(w);
    if (f.size() < 5 || f[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    long calls = std::strtol(f[3].c_str(), nullptr, 10);
    if (f.back() == "total")
      total = calls;
    else if (f.back().find("stat") != std::string::npos || f.back().find("readlink") != std::string::npos)
      stats += calls;
  }
  std::fclose(in);
}

// The system calls of a receive of one file, on a board whose directory lies
// shallow and ten deep, named in BRIMLET.CFG by absolute paths: 182 calls,
// 39 of them stats, at either depth (212 and 44 with /F), where they were 214
// and 61 (249 and 71 with /F) before the run's own files were opened without
// a look first, and 243 and 86 (281 and 99 with /F) before the directories
// were read without a stat of their own and each of the network software's
// files took one look a use.
void one_file_calls(const std::string& brimlet, const std::string& scratch, const std::string& quiet) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    std::printf("syscalls, one-file receive: skipped (no strace)\n");
    return;
  }
  std::vector<std::uint8_t> text(name_field_size + 5, 'h');
  std::fill_n(text.begin(), name_field_size, 0);
  std::string name = "HELLO.TXT";
  std::copy(name.begin(), name.end(), text.begin());
  std::vector<std::uint8_t> one;
  append_packet(one, file_packet_header(2, 1, 1798761598, 5), text);
  for (const char* under : {"sc/b", "sc/1/2/3/4/5/6/7/8/9/b"}) {
    std::string board = scratch + "/" + under;
    run_shell("rm -rf '" + scratch + "/sc' && mkdir -p '" + board + "'");
    FILE* cfg = std::fopen((board + "/BRIMLET.CFG").c_str(), "wb");
    if (!cfg) die("BRIMLET.CFG");
    std::fprintf(cfg, "Node @2\r\nData @%s/\r\nReceive @%s/\r\n", board.c_str(), board.c_str());
    std::fclose(cfg);
    write_bytes(board + "/EXTERNAL.NET", one);
    std::string summary = scratch + "/calls.txt";
    timing t = timed({"strace", "-f", "-c", "-o", summary, brimlet}, board, quiet);
    long total = -1, stats = -1;
    if (t.status == 0) count_calls(summary, total, stats);
    std::printf("syscalls, one-file receive (%s): %ld (limit 250), stats+readlinks: %ld (limit 40)\n",
                under, total, stats);
    ::unlink(summary.c_str());
  }
  run_shell("rm -rf '" + scratch + "/sc'");
}

// The flushes of a hand-over (no P0.NET queued) over 100-byte packets, each
// timed by strace (-T, with only those calls traced), beside the same run
// untraced and the job by hand: what keeping each packet passed on exactly
// once costs the hand-over, flush by flush (medians of the rounds).
void hand_over_flushes(const std::string& brimlet, const std::string& scratch,
                       const std::string& quiet, std::uint64_t mib, int rounds) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    std::printf("flushes of a hand-over: skipped (no strace)\n");
    return;
  }
  std::string inbound = scratch + "/flush.net";
  make_small(inbound, mib << 20);
  node_dir node{scratch + "/node", ""};
  std::string trace = scratch + "/flushes.txt";
  std::vector<std::string> names;  // each flush: the call and its file's last name
  std::vector<std::vector<double>> each;
  std::vector<double> run, by_hand, sum;
  for (int r = 0; r < rounds; ++r) {
    node.prepare(inbound);
    run.push_back(timed({brimlet}, node.dir, quiet).seconds);
    node.prepare(inbound);
    by_hand.push_back(durable_copy(node, true));
    node.prepare(inbound);
    timed({"strace", "-f", "--seccomp-bpf", "-y", "-T", "-e", "trace=fsync,fdatasync,syncfs", "-o",
           trace, brimlet},
          node.dir, quiet);
    FILE* in = std::fopen(trace.c_str(), "r");
    if (!in) die(trace);
    char line[1024];
    std::size_t k = 0;
    double total = 0;
    while (std::fgets(line, sizeof line, in)) {
      // "PID fdatasync(7</path/BRIMLET.JN$>) = 0 <0.001118>"
      std::string l = line;
      std::size_t open = l.find('('), fd_end = l.find(">)"), took = l.rfind('<');
      if (open == std::string::npos || fd_end == std::string::npos || took == std::string::npos) continue;
      std::size_t call_from = l.rfind(' ', open);
      std::string call = l.substr(call_from == std::string::npos ? 0 : call_from + 1,
                                  open - (call_from == std::string::npos ? 0 : call_from + 1));
      std::string file = l.substr(0, fd_end);
      file = file.substr(file.rfind('/') + 1);
      double seconds = std::strtod(l.c_str() + took + 1, nullptr);
      if (k == names.size()) {
        names.push_back(call + " " + file);
        each.emplace_back();
      }
      each[k++].push_back(seconds);
      total += seconds;
    }
    std::fclose(in);
    sum.push_back(total);
  }
  double rt = median(run), hand = median(by_hand), flushes = median(sum);
  std::printf("hand-over, %llu MiB of 100-byte packets %8.3f s  %.2fx durable copy and delete (%.3f s)\n",
              (unsigned long long)mib, rt, hand / rt, hand);
  std::printf("  its %zu flushes %.1f ms:", names.size(), flushes * 1e3);
  for (std::size_t k = 0; k < names.size(); ++k)
    std::printf("%s %s %.2f ms", k ? "," : "", names[k].c_str(), median(each[k]) * 1e3);
  std::printf("\n  the run less its flushes %.3f s, %.2fx the job by hand; at 3x the run takes %.3f s\n",
              rt - flushes, rt > flushes ? hand / (rt - flushes) : 0.0, hand / 3);
  run_shell("rm -rf '" + node.dir + "'");
  ::unlink(inbound.c_str());
  ::unlink(trace.c_str());
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench BRIMLET SCRATCH-DIR [MIB]\n");
    return 2;
  }
  // Freed buffers go back to the system at once: a run's peak RSS counts the
  // memory of the process it was forked from.
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 64 * 1024);
  char* exe = ::realpath(argv[1], nullptr);
  if (!exe) die(argv[1]);
  std::string brimlet = exe;  // the runs start in the node's directory
  std::free(exe);
  std::uint64_t mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256;
  if (mib == 0) mib = 1;
  const int rounds = 5;
  run_shell(std::string("mkdir -p '") + argv[2] + "'");
  char* dir = ::realpath(argv[2], nullptr);
  if (!dir) die(argv[2]);
  std::string scratch = dir;
  std::free(dir);
  node_dir node{scratch + "/node", ""};
  std::string quiet = scratch + "/runs.out";
  std::printf("bench: %llu MiB of inbound packets per workload, %d rounds, medians\n",
              (unsigned long long)mib, rounds);

  if (wanted("syscalls")) one_file_calls(brimlet, scratch, quiet);

  const std::string queued = scratch + "/queued.net";
  make_small(queued, 1 << 20);
  struct workload {
    const char* name;
    void (*make)(const std::string&, std::uint64_t);
    bool onto_queued;
  } workloads[] = {{"mixed 1-30 KiB, 1 in 50 ours", make_mixed, false},
                   {"100-byte packets", make_small, false},
                   {"the same mixed, P0.NET queued", make_mixed, true},
                   {"the same 100-byte, P0.NET queued", make_small, true}};
  std::uint64_t large_mib = env_count("BENCH_LARGE_MIB", 0);
  struct sized {
    const workload* w;
    std::uint64_t mib;
  };
  std::vector<sized> runs;
  for (const workload& w : workloads) runs.push_back({&w, mib});
  if (large_mib)
    for (const workload& w : workloads) runs.push_back({&w, large_mib});
  if (!wanted("copies")) runs.clear();
  for (const sized& sz : runs) {
    const workload& w = *sz.w;
    std::string inbound = scratch + "/inbound.net";
    w.make(inbound, sz.mib << 20);
    node.queued = w.onto_queued ? queued : "";
    struct stat st;
    if (::stat(inbound.c_str(), &st) != 0) die(inbound);
    std::vector<double> recv, plain, durable, whole_job;
    long rss = 0;
    for (int r = 0; r < rounds; ++r) {
      node.prepare(inbound);
      timing t = timed({brimlet}, node.dir, quiet);
      if (t.status != 0) {
        std::fprintf(stderr, "bench: the receive run failed (status %d)\n", t.status);
        return 1;
      }
      recv.push_back(t.seconds);
      rss = std::max(rss, t.max_rss_kib);

      node.prepare(inbound);
      plain.push_back(timed({"cat", "data/EXTERNAL.NET"}, node.dir, "data/P0.NET").seconds);
      node.prepare(inbound);
      durable.push_back(durable_copy(node, false));
      node.prepare(inbound);
      whole_job.push_back(durable_copy(node, true));
    }
    double rt = median(recv);
    std::string name = w.name;
    if (sz.mib != mib) name += ", " + std::to_string(sz.mib) + " MiB";
    std::printf(
        "%-33s %7.1f MiB/s  %.2fx plain copy  %.2fx durable copy  %.2fx durable copy and "
        "delete  peak RSS %.1f MiB\n",
        name.c_str(), double(st.st_size) / (1 << 20) / rt, median(plain) / rt,
        median(durable) / rt, median(whole_job) / rt, double(rss) / 1024);
  }

  if (wanted("flushes")) hand_over_flushes(brimlet, scratch, quiet, mib, rounds);

  struct single {
    const char* name;
    void (*make)(const std::string&);
  } singles[] = {
      {"one 200 MiB packet passed on", [](const std::string& p) { make_single(p, 3, 200u << 20); }},
      {"one 200 MiB file for us", [](const std::string& p) { make_single(p, 2, 200u << 20); }},
      {"a header announcing 4 GiB", make_liar},
  };
  node.queued.clear();
  for (const single& s : singles) {
    if (!wanted("huge")) break;
    std::string inbound = scratch + "/inbound.net";
    s.make(inbound);
    node.prepare(inbound);
    timing t = timed({brimlet}, node.dir, quiet);
    std::printf("%-33s peak RSS %.1f MiB (status %d)\n", s.name, double(t.max_rss_kib) / 1024,
                t.status);
  }
  run_shell("rm -rf '" + node.dir + "' '" + scratch + "/inbound.net' '" + queued + "'");

  // Counts scaled down with a small MIB, for a quick run.
  auto scaled = [mib](std::uint64_t full) {
    return mib >= 256 ? full : std::max<std::uint64_t>(full * mib / 256, 100);
  };
  const int few = 3;
  const std::string nd = scratch + "/node";

  // Many received files, against writing them and syncing once.
  std::uint64_t files = env_count("BENCH_FILES", scaled(100000));
  for (std::uint64_t count : {files / 4, files / 2, files}) {
    if (count == 0 || !wanted("files")) continue;
    std::string inbound = scratch + "/files.net";
    write_bytes(inbound, many_files(unsigned(count)));
    std::vector<double> run, by_hand, whole_by_hand;
    ratio_line line;
    for (int r = 0; r < few; ++r) {
      empty_dir(nd + "/rcv");
      node.prepare(inbound);
      timing t = timed({brimlet}, nd, quiet);
      if (t.status != 0) {
        std::fprintf(stderr, "bench: the receive run of many files failed (status %d)\n", t.status);
        return 1;
      }
      run.push_back(t.seconds);
      line.rss_kib = std::max(line.rss_kib, t.max_rss_kib);
      empty_dir(nd + "/rcv");
      node.prepare(inbound);
      auto start = std::chrono::steady_clock::now();
      write_files_by_hand(nd + "/rcv", unsigned(count));
      by_hand.push_back(seconds_since(start));
      empty_dir(nd + "/rcv");
      start = std::chrono::steady_clock::now();
      write_files_whole_by_hand(nd + "/rcv", unsigned(count));
      whole_by_hand.push_back(seconds_since(start));
    }
    line.run = median(run);
    line.reference = median(by_hand);
    // The time a file, so that a count four times another shows whether
    // the run stays linear.
    char each[48];
    std::snprintf(each, sizeof each, " files, %.0f us each", line.run / double(count) * 1e6);
    print_ratio(std::to_string(count) + each, line, "writing them, one sync");
    ratio_line whole = line;
    whole.reference = median(whole_by_hand);
    print_ratio("  the same", whole, "writing each whole (a temporary name, renamed), one sync");
    empty_dir(nd + "/rcv");
    ::unlink(inbound.c_str());
  }

  // One file, 100 files and 100 packets for other nodes into a receive
  // directory of many names.
  std::uint64_t names = env_count("BENCH_NAMES", scaled(100000));
  if (wanted("names") && !into_many_names(brimlet, scratch, quiet, names, few)) return 1;

  // Sends in a row, against an append and one fdatasync each.
  std::uint64_t sends = env_count("BENCH_SENDS", scaled(1000));
  if (wanted("sends")) {
    std::vector<double> send_runs, appends;
    long rss = 0;
    std::string packet = scratch + "/one-packet";
    for (int r = 0; r < few; ++r) {
      run_shell("rm -rf '" + nd + "' && mkdir -p '" + nd + "/data' '" + nd + "/rcv'");
      write_config(nd, 1);
      write_bytes(nd + "/NEWS.TXT", std::vector<std::uint8_t>(16, 'n'));
      ::sync();
      auto start = std::chrono::steady_clock::now();
      for (std::uint64_t n = 0; n < sends; ++n) {
        timing t = timed({brimlet, "NEWS.TXT", "/N2"}, nd, quiet);
        if (t.status != 0) {
          std::fprintf(stderr, "bench: a send failed (status %d)\n", t.status);
          return 1;
        }
        rss = std::max(rss, t.max_rss_kib);
      }
      send_runs.push_back(seconds_since(start) / double(sends));
      {
        // One packet as the send made it.
        int in = ::open((nd + "/data/P0.NET").c_str(), O_RDONLY);
        std::vector<std::uint8_t> first(net_header_size + name_field_size + 16);
        if (in < 0 || ::read(in, first.data(), first.size()) != ssize_t(first.size())) die("P0.NET");
        ::close(in);
        write_bytes(packet, first);
      }
      ::unlink((nd + "/data/P0.NET").c_str());
      ::sync();
      start = std::chrono::steady_clock::now();
      for (std::uint64_t n = 0; n < sends; ++n)
        timed({"dd", "if=" + packet, "of=data/P0.NET", "oflag=append", "conv=notrunc,fdatasync",
               "status=none"},
              nd, quiet);
      appends.push_back(seconds_since(start) / double(sends));
    }
    ratio_line line{median(send_runs), median(appends), rss};
    std::printf("%-33s %8.2f ms a send  %.2fx an append and one fdatasync (%.2f ms)  peak RSS %.1f MiB\n",
                (std::to_string(sends) + " sends in a row").c_str(), line.run * 1e3,
                line.reference / line.run, line.reference * 1e3, double(rss) / 1024);
    run_shell("rm -rf '" + nd + "' '" + packet + "'");
  }
  if (wanted("hooks") && !hooked_files(brimlet, scratch, quiet, few)) return 1;
  return 0;
}
