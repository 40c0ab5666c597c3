/*
 * Turns each kind of board file into its name, its directory and its path on the host, all from
 * one table. paths_of resolves the fixed names once, and while a run_paths object stands,
 * `current` keeps the result for the lookups by file or by DOS path. Lookups given settings use it
 * only while those settings are the ones it was made from, and otherwise build the path afresh.
 * Files that the network software writes too are looked for again at each use, as they can change
 * during a run.
 */
#include "packet/board.h"

#include <algorithm>
#include <optional>

#include "base/console.h"
#include "platform/disk.h"

namespace board {

namespace {

// Received files go into the receive directory beside the report and their
// own temporary files; the data directory holds what the network software
// and this program share.
constexpr entry table[] = {
    {file::report, "BRIMLET.TMP", dir::receive, writer::program, shape::name, use::receive,
     false, false},
    {file::temp, ".brimlet-", dir::receive, writer::program, shape::prefix, use::receive, false,
     false},
    {file::received, "", dir::receive, writer::program, shape::any, use::receive, true, false},

    {file::outbound, "P0.NET", dir::data, writer::both, shape::name, use::every_run, false, true},
    {file::inbound, "EXTERNAL.NET", dir::data, writer::network_software, shape::name,
     use::receive, false, true},
    {file::local, "LOCAL.NET", dir::data, writer::both, shape::name, use::receive_mail, false,
     true},
    {file::record, "BRIMLET.JNL", dir::data, writer::program, shape::name, use::every_run, false,
     true},
    {file::record_temp, "BRIMLET.JN$", dir::data, writer::program, shape::name, use::every_run,
     false, false},
    {file::claimed, "BRIMLET.INB", dir::data, writer::program, shape::name, use::receive, false,
     false},
    {file::sent_notes, "BRIMLET.SNT", dir::data, writer::program, shape::name, use::every_run,
     false, false},
    {file::lock, "BRIMLET.LCK", dir::data, writer::program, shape::name, use::every_run, false,
     true},
    {file::dupes, "BRIMLET.DUP", dir::data, writer::program, shape::name, use::receive_dupes,
     false, true},
    {file::dupes_temp, "BRIMLET.DU$", dir::data, writer::program, shape::name,
     use::receive_dupes, false, false},
    {file::dupes_damaged, "BRIMLET.DBD", dir::data, writer::program, shape::name,
     use::receive_dupes, false, false},
    {file::set_aside, "EXTERNAL.Bnn", dir::data, writer::program, shape::numbered, use::receive,
     false, false},
    {file::hooks, "BRIMLET.HOK", dir::data, writer::program, shape::name, use::receive, false,
     false},
    {file::hooks_temp, "BRIMLET.HO$", dir::data, writer::program, shape::name, use::receive,
     false, false},

    {file::config, "BRIMLET.CFG", dir::option, writer::nobody, shape::name, use::every_run, false,
     false, &settings::config},
    {file::log, "", dir::option, writer::program, shape::name, use::named, false, true,
     &settings::logfile},
    // Never a received file's, rules or none: a sender's rules file would
    // choose what the board runs.
    {file::rules, "BRIMLET.RUL", dir::option, writer::nobody, shape::name, use::receive, false,
     false, &settings::rulesfile},
};

// Compares with the characters themselves, so neither the locale nor a negative char matters.
bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::span<const entry> entries() { return table; }

// A new value of `file` needs its row in the table: the search result is dereferenced as it is.
const entry& entry_of(file f) {
  return *std::find_if(std::begin(table), std::end(table), [f](const entry& e) { return e.id == f; });
}

// The directory is put before the name with no separator added, so the setting must bring its own.
// A numbered name has its last two characters replaced: with 7, EXTERNAL.Bnn becomes EXTERNAL.B07,
// while 0 leaves the "nn" standing. An option file gets its bare table name.
std::string path_in(file f, const std::string& datadir, const std::string& rcvdir, int number) {
  const entry& e = entry_of(f);
  std::string name = e.name;
  if (e.form == shape::numbered && number > 0)
    name = name.substr(0, name.size() - 2) + strf("%02d", number);
  switch (e.where) {
    case dir::receive:
      return rcvdir + name;
    case dir::data:
      return datadir + name;
    case dir::option:
      break;
  }
  return name;
}

// For an option file the setting is the whole path, and it may be empty, as when no log is named.
std::string path(file f, const settings& s, int number) {
  const entry& e = entry_of(f);
  if (e.option) return s.*e.option;
  return path_in(f, s.datadir, s.rcvdir, number);
}

namespace {

// Whether a directory setting is a directory (empty, or ending in a
// separator) that names can be found in, rather than a bare prefix.
bool is_dir_prefix(const std::string& dos) {
  // The test for empty comes first, since back() must not be called on an empty string.
  return dos.empty() || dos.back() == '\\' || dos.back() == '/';
}

// True for files another program writes as well. A host path found earlier is not reused for them,
// even when it was spelt as in the table.
bool looked_for_each_use(const entry& e) {
  return e.writes == writer::network_software || e.writes == writer::both;
}

// An option entry would get the data directory here, so callers rule those out first.
const std::string& dir_setting(const paths& p, const entry& e) {
  return e.where == dir::receive ? p.rcvdir : p.datadir;
}

const disk::host_path_t& dir_host(const paths& p, const entry& e) {
  return e.where == dir::receive ? p.rcv_host : p.data_host;
}

// The host paths of the fixed names one directory holds (of the settings
// in `where`, all one directory), from one read of it.
void find_in(paths& p, std::initializer_list<dir> where) {
  // `in` and `names` run in step: the same index means the same file in both, and in `found`
  // below.
  std::vector<const entry*> in;
  std::vector<std::string> names;
  for (const entry& e : table) {
    if (std::find(where.begin(), where.end(), e.where) == where.end() || e.form != shape::name)
      continue;
    // The receive directory's own names (the report) are made under their
    // name as written, so that a large receive directory is not read for them.
    if (e.where == dir::receive) {
      std::string dos = dir_setting(p, e) + e.name;
      p.files.push_back({e.id, dos, disk::host_path_as_named(dos), true});
      continue;
    }
    in.push_back(&e);
    names.emplace_back(e.name);
  }
  if (in.empty()) return;
  // Names in the receive directory were dealt with in the loop, so what is left is all in the data
  // directory and the first entry's setting holds for every one.
  const entry& first = *in.front();
  std::vector<disk::host_path_t> found;
  // With a bare prefix as the setting there is no directory to read, `found` stays empty and each
  // name is resolved below as a whole path.
  if (is_dir_prefix(dir_setting(p, first))) found = disk::host_paths_at(dir_host(p, first), names);
  for (std::size_t k = 0; k < in.size(); ++k) {
    std::string dos = dir_setting(p, *in[k]) + names[k];
    disk::host_path_t host = found.empty() ? disk::host_path(dos) : found[k];
    // Marks a file whose host path is just the directory and the name as the table spells it. One
    // found as brimlet.jnl instead of BRIMLET.JNL is not marked, and host() looks for it again at
    // each use.
    bool as_written = !found.empty() && host == disk::join(dir_host(p, *in[k]), names[k]);
    p.files.push_back({in[k]->id, dos, host, as_written});
  }
}

}  // namespace

paths paths_of(const settings& s) {
  paths p;
  p.datadir = s.datadir;
  p.rcvdir = s.rcvdir;
  p.config = s.config;
  p.logfile = s.logfile;
  p.rulesfile = s.rulesfile;
  p.data_host = disk::host_path(s.datadir);
  p.rcv_host = s.rcvdir == s.datadir ? p.data_host : disk::host_path(s.rcvdir);
  // Two settings spelt differently can still lead to one host directory, so the host paths are
  // compared and not the settings.
  if (p.rcv_host == p.data_host && is_dir_prefix(s.rcvdir) && is_dir_prefix(s.datadir)) {
    find_in(p, {dir::receive, dir::data});
  } else {
    find_in(p, {dir::receive});
    find_in(p, {dir::data});
  }
  // An option whose setting is empty gets no place in p.files, and host() must then do without
  // one.
  for (const entry& e : table)
    if (e.option && !(s.*e.option).empty())
      p.files.push_back({e.id, s.*e.option,
                         e.writes == writer::nobody ? disk::host_path_once(s.*e.option)
                                                    : disk::host_path(s.*e.option),
                         false});
  return p;
}

// Decides between the path found by paths_of and a new look. A path is reused when the file is the
// program's own and stands under its name as written, or when it is an option file that nobody
// writes. Everything else is looked for again, in its directory where the setting names one.
disk::host_path_t host(const paths& p, file f, int number) {
  const entry& e = entry_of(f);
  const place* at = nullptr;
  for (const place& pl : p.files)
    if (pl.id == f) at = &pl;
  // Numbered names depend on `number`, and the temporary and received files have no fixed name, so
  // none of these has a place to start from.
  if (!at || e.form == shape::numbered) {
    std::string dos = !e.option ? path_in(f, p.datadir, p.rcvdir, number)
                      : f == file::config ? p.config
                      : f == file::rules  ? p.rulesfile
                                          : p.logfile;
    if (e.option || !is_dir_prefix(dir_setting(p, e))) return disk::host_path(dos);
    return disk::host_path_at(dir_host(p, e), dos.substr(dir_setting(p, e).size()));
  }
  if (!looked_for_each_use(e) && at->as_written) return at->host;
  // The configuration and the rules are read before the run and nobody
  // writes them: found once.
  if (e.option && e.writes == writer::nobody) return at->host;
  if (e.option) return disk::host_path(at->dos);
  if (!is_dir_prefix(dir_setting(p, e))) return disk::host_path(at->dos);
  return disk::host_path_at(dir_host(p, e), e.name);
}

namespace {

// The paths of the run under way, one set for the whole process. Empty outside the life of a
// run_paths object.
std::optional<paths> current;

// Compares each setting that paths_of copied. A further setting that shapes the paths must be
// compared here too, or old paths would be used after it changed.
bool made_for(const paths& p, const settings& s) {
  return p.datadir == s.datadir && p.rcvdir == s.rcvdir && p.config == s.config &&
         p.logfile == s.logfile && p.rulesfile == s.rulesfile;
}

}  // namespace

// Meant to stand one at a time: a second object replaces `current`, and the first of the two to go
// clears it for both.
run_paths::run_paths(const settings& s) { current = paths_of(s); }
run_paths::~run_paths() { current.reset(); }

disk::host_path_t host(file f, const settings& s, int number) {
  if (current && made_for(*current, s)) return host(*current, f, number);
  return disk::host_path(path(f, s, number));
}

// For an option file or a bare prefix the directory is cut from the file's own path, as the
// setting does not name one.
disk::host_path_t dir_host(file f, const settings& s) {
  const entry& e = entry_of(f);
  if (current && made_for(*current, s) && !e.option && is_dir_prefix(dir_setting(*current, e)))
    return dir_host(*current, e);
  return disk::dir_of(host(f, s));
}

// Only the two directories are known here, so only they are compared with the run's, not the other
// settings made_for looks at.
disk::host_path_t dir_host(file f, const std::string& datadir, const std::string& rcvdir) {
  const entry& e = entry_of(f);
  if (current && current->datadir == datadir && current->rcvdir == rcvdir && !e.option &&
      is_dir_prefix(dir_setting(*current, e)))
    return dir_host(*current, e);
  return disk::dir_of(host_of(path_in(f, datadir, rcvdir)));
}

// Joins the directory and the table's name without looking for a file under another spelling.
// Where the run's paths do not apply, it falls back to host(), which may look.
disk::host_path_t host_as_written(file f, const settings& s) {
  const entry& e = entry_of(f);
  if (current && made_for(*current, s) && !e.option && e.form == shape::name &&
      is_dir_prefix(dir_setting(*current, e)))
    return disk::join(dir_host(*current, e), e.name);
  return host(f, s);
}

// The match is on the exact text of the path, so another spelling of the same file goes to
// disk::host_path. A match still passes through host(), which looks again where the file calls for
// it.
disk::host_path_t host_of(std::string_view dos_path) {
  if (current)
    for (const place& pl : current->files)
      if (pl.dos == dos_path) return host(*current, pl.id);
  return disk::host_path(dos_path);
}

namespace {

// The entry of a file of the network software's, named in its directory,
// that `dos_path` is in the run's paths: one whose look at each use can be
// the use's own.
const entry* in_dir_of_network(std::string_view dos_path) {
  // An entry that comes back also tells the callers that `current` is set, which is why they
  // dereference it without a test. P0.NET, EXTERNAL.NET and LOCAL.NET are the files that can pass.
  if (!current) return nullptr;
  for (const place& pl : current->files) {
    if (pl.dos != dos_path) continue;
    const entry& e = entry_of(pl.id);
    if (looked_for_each_use(e) && !e.option && e.form != shape::numbered &&
        is_dir_prefix(dir_setting(*current, e)))
      return &e;
    return nullptr;
  }
  return nullptr;
}

}  // namespace

// Hands back in `found` the path that the status belongs to, from a single look when the file is
// one the network software writes.
disk::host_status status_of(std::string_view dos_path, disk::host_path_t& found) {
  if (const entry* e = in_dir_of_network(dos_path))
    return disk::status_at(dir_host(*current, *e), e->name, found);
  found = host_of(dos_path);
  return disk::status(found);
}

disk::probed probe_of(std::string_view dos_path) {
  if (const entry* e = in_dir_of_network(dos_path))
    return disk::probe_at(dir_host(*current, *e), e->name);
  return disk::probe(host_of(dos_path));
}

disk::file open_of(std::string_view dos_path) {
  if (const entry* e = in_dir_of_network(dos_path))
    return disk::open(dir_host(*current, *e), e->name, disk::open_for::board);
  return disk::open(host_of(dos_path), disk::open_for::board);
}

std::string odd_of(std::string_view dos_path) {
  if (const entry* e = in_dir_of_network(dos_path))
    return disk::odd_board_file_at(dir_host(*current, *e), e->name);
  return disk::odd_board_file(host_of(dos_path));
}

disk::host_status status_of(std::string_view dos_path) {
  disk::host_path_t found;
  return status_of(dos_path, found);
}

// Both names are folded, so case does not matter. For EXTERNAL.Bnn the stem is 10 characters:
// external.b07 has the form, while EXTERNAL.B7 fails on its length before any digit is read.
bool has_form(const entry& e, std::string_view name) {
  std::string n = disk::fold_case(std::string(name));
  std::string own = disk::fold_case(e.name);
  switch (e.form) {
    case shape::name:
      return n == own;
    case shape::numbered: {
      std::size_t stem = own.size() - 2;
      return n.size() == own.size() && n.compare(0, stem, own, 0, stem) == 0 && digit(n[stem]) &&
             digit(n[stem + 1]);
    }
    case shape::prefix:
      return n.compare(0, own.size(), own) == 0;
    case shape::any:
      return !n.empty();
  }
  return false;
}

// Whether this run uses the file at all: the mail and duplicates files need both a receive run and
// their setting, and a named file needs a setting that is not empty.
bool used_by(const entry& e, const settings& s, bool receiving) {
  switch (e.used) {
    case use::every_run:
      return true;
    case use::receive:
      return receiving;
    case use::receive_mail:
      return receiving && s.globalfeedback;
    case use::receive_dupes:
      return receiving && s.dupes;
    case use::named:
      return e.option && !(s.*e.option).empty();
  }
  return false;
}

// Process 1234 gets the prefix .brimlet-1234-, and temp_name with 3 makes .brimlet-1234-3.tmp of
// it.
std::string temp_prefix(long pid) { return strf("%s%ld-", entry_of(file::temp).name, pid); }

std::string temp_name(const std::string& prefix, int n) {
  return prefix + std::to_string(n) + ".tmp";
}

// The length test asks for at least one digit before the closing dash: .brimlet-7- passes and
// .brimlet-- does not. Unlike in has_form, case counts here.
bool is_temp_prefix(std::string_view p) {
  std::string_view lead = entry_of(file::temp).name;
  if (p.size() < lead.size() + 2 || p.substr(0, lead.size()) != lead || p.back() != '-')
    return false;
  return std::all_of(p.begin() + std::ptrdiff_t(lead.size()), p.end() - 1, digit);
}

// Something must stand between the prefix and .tmp, though it is not checked to be a number.
bool is_temp_name(std::string_view prefix, std::string_view name) {
  return name.size() > prefix.size() + 4 && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - 4) == ".tmp";
}

}  // namespace board
