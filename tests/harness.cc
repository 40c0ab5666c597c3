#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "packet/coding.h"

const std::string banner =
    "\r\n\r\n"
    "                    BRIMLET - version 1.10 released 05/19/91\r\n"   // 20 blanks
    "                              Written by Quillmoor\r\n"             // 30 blanks
    "                     Another Presentation of the Vellamore\r\n";   // 21 blanks
const std::string closing = "\r\n\r\nNormal program termination.";

temp_dir::temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/brimlet-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) std::abort();
  path = tmpl;
}

temp_dir::~temp_dir() {
  // Tests may leave a file immutable or a directory unwritable behind.
  std::string cmd = "chattr -R -i '" + path + "' 2>/dev/null; chmod -R u+rwx '" + path +
                    "' 2>/dev/null; rm -rf '" + path + "'";
  if (std::system(cmd.c_str()) != 0) {
  }
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  ASSERT_TRUE(f.good()) << "cannot write " << path;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0777), 0) << path; }

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string snapshot(const std::string& dir, const std::vector<std::string>& subdirs) {
  std::string out;
  std::vector<std::string> all = {""};
  all.insert(all.end(), subdirs.begin(), subdirs.end());
  for (const std::string& sub : all)
    for (const std::string& n : list_dir(dir + "/" + sub))
      out += sub + n + "=" + read_file(dir + "/" + sub + n).value_or("<dir>") + "\n";
  return out;
}

run_options file_size_limit(rlim_t bytes) {
  run_options opt;
  opt.fsize_limit = bytes;
  return opt;
}

run_options open_file_limit(rlim_t files) {
  run_options opt;
  opt.nofile_limit = files;
  return opt;
}

run_options memory_limit(rlim_t bytes) {
  run_options opt;
  opt.memory_limit = bytes;
  return opt;
}

run_options time_zone(const std::string& tz) {
  run_options opt;
  opt.tz = tz;
  return opt;
}

started start_program(const std::string& exe, const std::string& dir,
                      const std::vector<std::string>& args, const run_options& opt) {
  started p;
  p.io = std::make_shared<temp_dir>();
  p.out_path = *p.io / "out";
  p.err_path = *p.io / "err";
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(p.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(p.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (opt.closed_stdout) {
      int ends[2];
      if (::pipe(ends) != 0) ::_exit(127);
      ::close(ends[0]);
      ::dup2(ends[1], 1);
      ::signal(SIGPIPE, SIG_DFL);  // as a shell leaves it
    }
    // The program gets the standard handles and nothing else of ours.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::setenv("TZ", opt.tz.c_str(), 1);
    if (opt.fsize_limit) ::signal(SIGXFSZ, SIG_IGN);
    auto limit = [](int resource, std::optional<rlim_t> value) {
      if (!value) return;
      struct rlimit lim = {*value, *value};
      if (::setrlimit(resource, &lim) != 0) ::_exit(126);
    };
    limit(RLIMIT_FSIZE, opt.fsize_limit);
    limit(RLIMIT_NOFILE, opt.nofile_limit);
    limit(RLIMIT_AS, opt.memory_limit);
    if (opt.timeout_seconds) ::alarm(opt.timeout_seconds);
    if (opt.as_user && (::setgid(gid_t(*opt.as_user)) != 0 || ::setuid(*opt.as_user) != 0))
      ::_exit(125);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  p.pid = pid;
  return p;
}

run_result wait_program(started& p) {
  run_result r;
  int wstatus = 0;
  if (p.pid > 0 && ::waitpid(p.pid, &wstatus, 0) == p.pid && WIFEXITED(wstatus))
    r.status = WEXITSTATUS(wstatus);
  p.pid = -1;
  r.out = read_file(p.out_path).value_or("");
  r.err = read_file(p.err_path).value_or("");
  return r;
}

run_result run_program(const std::string& exe, const std::string& dir,
                       const std::vector<std::string>& args, const run_options& opt) {
  started p = start_program(exe, dir, args, opt);
  return wait_program(p);
}

std::string brimlet_exe() {
  const char* other = std::getenv("BRIMLET_UNDER_TEST");
  return other && *other ? other : BRIMLET_EXE;
}

run_result run_brimlet(const std::string& dir, const std::vector<std::string>& args,
                       const run_options& opt) {
  return run_program(brimlet_exe(), dir, args, opt);
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    std::string candidate = dirs.substr(at, colon - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = colon + 1;
  }
  return "";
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
  return make_packet(h, name_field(name) + data);
}

std::string packet_bytes(const std::vector<packet>& packets) {
  std::string out;
  for (const packet& p : packets) {
    auto head = encode(p.h);
    out.append(head.begin(), head.end());
    for (std::uint16_t n : p.nodes) {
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
