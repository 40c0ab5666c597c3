// The part of the seam that is the same on every host: names compared
// without regard to case, the index of a directory, file identities and the
// loops of reading and writing.
#include "platform/disk.h"
#include "platform/disk_host.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace disk {

using detail::fold;
using detail::folded;
using detail::same_ignoring_case;

namespace {

// A fault a test planned: the `countdown`th next call of the named entry,
// or of an entry a kind of fault reaches, fails with `code`.
struct planned_fault {
  std::string name;  // empty for a kind
  unsigned kinds = 0;
  int countdown = 1;
  long code = 0;
};
std::vector<planned_fault> faults;

std::vector<const detail::host_call*>& table() {
  static std::vector<const detail::host_call*> calls;  // filled as the entries are made
  return calls;
}

}  // namespace

void detail::enroll(const host_call& call) { table().push_back(&call); }

std::vector<std::string> host_calls() {
  std::vector<std::string> names;
  for (const detail::host_call* call : table()) names.emplace_back(call->name);
  return names;
}

void fail_call(fault_site site, int nth) {
  faults.push_back({"", detail::kind(site), nth, detail::fault_code(site)});
}

bool fail_host_call(std::string_view name, int nth, long code) {
  for (const detail::host_call* call : table()) {
    if (call->name == name) {
      faults.push_back({std::string(name), 0, nth, code ? code : detail::fault_code(fault_site::read)});
      return true;
    }
  }
  return false;
}

void clear_faults() { faults.clear(); }

std::uint64_t detail::host_calls_made = 0;

std::optional<long> detail::fault_due(const host_call& call) {
  ++host_calls_made;
  if (faults.empty()) return std::nullopt;
  // Only the first plan of each name or kind counts this call, so that two
  // plans of one kind fail two calls.
  std::vector<unsigned> counted_kinds;
  std::vector<std::string_view> counted_names;
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    bool by_name = !it->name.empty();
    if (by_name ? it->name != call.name : !(it->kinds & call.kinds)) continue;
    if (by_name) {
      if (std::find(counted_names.begin(), counted_names.end(), it->name) != counted_names.end()) continue;
      counted_names.push_back(it->name);
    } else {
      if (std::find(counted_kinds.begin(), counted_kinds.end(), it->kinds) != counted_kinds.end()) continue;
      counted_kinds.push_back(it->kinds);
    }
    if (--it->countdown == 0) {
      long code = it->code;
      faults.erase(it);
      return code;
    }
  }
  return std::nullopt;
}

namespace detail {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

std::string folded(std::string s) {
  for (char& c : s) c = fold(c);
  return s;
}

}  // namespace detail

std::string identity(std::string_view dos_path) {
  if (auto exact = exact_identity(dos_path)) return *exact;
  return folded(host_path(dos_path).str());
}

namespace {

// A directory named by what it is, not by the path that reaches it: a bind
// mount, a link and a second spelling of one directory give the same text.
valued<std::string> identity_of_dir(const std::string& host_dir) {
  valued<file_id> id = dir_id(host_path_t(host_dir));
  if (!id) return std::nullopt;
  return std::to_string(id->device) + ":" + std::to_string(id->inode) + "/";
}

}  // namespace

valued<file_id> dir_id(const host_path_t& host_dir) {
  host_status st = status(host_dir.empty() ? host_path_t(".") : host_dir);
  // An id of zero is one the host would not give (Windows opens the
  // directory apart from asking for its attributes).
  if (st.state != host_status::present || !st.directory || st.id == file_id{}) return std::nullopt;
  return st.id;
}

bool same_dir(const host_path_t& a, const host_path_t& b) {
  if (a == b) return true;
  valued<file_id> x = dir_id(a);
  return x && x == dir_id(b);
}

namespace {

// A DOS path cut before its last name, that name's drive letter dropped
// where the host drops them.
std::pair<std::string_view, std::string_view> split_last(std::string_view dos_path) {
  std::size_t cut = dos_path.find_last_of("\\/");
  std::string_view dir = cut == std::string_view::npos ? std::string_view() : dos_path.substr(0, cut + 1);
  std::string_view name = dos_path.substr(dir.size());
  bool letter = name.size() >= 2 && name[1] == ':' &&
                ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (dir.empty() && letter && !keeps_drive_letters()) name.remove_prefix(2);
  return {dir, name};
}

}  // namespace

host_path_t host_path_as_named(std::string_view dos_path) {
  auto [dir, name] = split_last(dos_path);
  return join(dir.empty() ? host_path_t() : host_path(dir), name);
}

valued<std::string> exact_identity(std::string_view dos_path) {
  // The last name is folded whatever its case on the disk, so only its
  // directory is looked up: a large directory is not read for it.
  auto [dir_text, name] = split_last(dos_path);
  auto dir = identity_of_dir(dir_text.empty() ? "" : host_path(dir_text).str());
  if (!dir) return std::nullopt;
  return *dir + folded(std::string(name));
}

valued<std::string> identity_dir(std::string_view dos_dir) {
  return identity_of_dir(host_path(dos_dir).str());
}

valued<std::string> identity_dir(const host_path_t& host_dir) {
  return identity_of_dir(host_dir.str());
}

bool less_ignoring_case::operator()(const std::string& a, const std::string& b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = fold(a[i]), y = fold(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

namespace {

// A filter of 30 bits a name when it is sized, read again once the names
// reach 24 bits a name, with 8 bits set for each: a lookup of a name that is
// not there finds a clear bit but for about 1 in 25,000 at the fullest (1 in
// 100,000 just after it was sized); only then is the directory read again.
// A directory of any size gets at most 3 * 2^22 bits (1.5 MiB), which keeps
// that up to 520,000 names and 1 in 420 at a million, so that the run stays
// within 8 MiB; a name it may hold is looked for under its spellings in
// case (by_spellings), which costs a few dozen looks for most names, where
// a read of a directory that size takes a few hundred milliseconds.
constexpr std::uint64_t most_bits = std::uint64_t(3) << 22;
constexpr std::uint64_t sized_bits_a_name = 30;
constexpr std::uint64_t full_bits_a_name = 24;
constexpr std::size_t sized_up_to = 8192;
constexpr int probes = 8;
// Names made here kept whole at most (a few hundred KiB), the rest only as
// bits: a receive run makes a name for each file, however many come.
constexpr std::size_t made_most = 1024;

// FNV-1a of the name folded, split in two for the probes.
std::uint64_t folded_hash(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(fold(c));
    h *= 1099511628211ull;
  }
  return h;
}

struct name_filter {
  std::string dir;
  std::vector<std::uint64_t> bits;  // the names there when it was read
  std::uint64_t names = 0;          // how many went into the bits
  // Names this process made there since, while it has them; past
  // `made_most`, further ones go into the bits.
  std::multiset<std::string, less_ignoring_case> made;

  std::uint64_t bit_count() const { return std::uint64_t(bits.size()) * 64; }
  void size_for(std::uint64_t count) {
    std::uint64_t want = std::max<std::uint64_t>(count, 256) * sized_bits_a_name;
    // The old bits go first, so that the run never holds two filters.
    std::vector<std::uint64_t>().swap(bits);
    bits.assign(static_cast<std::size_t>((std::min(want, most_bits) + 63) / 64), 0);
    names = 0;
  }
  // Whether more names went in than the bits were sized for.
  bool overfull() const { return bit_count() < most_bits && names * full_bits_a_name > bit_count(); }
  // The k-th bit of a name's hash, spread over the bits without a modulo.
  std::uint64_t bit_of(std::uint64_t h, int k) const {
    std::uint32_t x = std::uint32_t(h) + std::uint32_t(k) * (std::uint32_t(h >> 32) | 1);
    return (std::uint64_t(x) * bit_count()) >> 32;
  }
  void add_hash(std::uint64_t h) {
    for (int k = 0; k < probes; ++k) {
      std::uint64_t bit = bit_of(h, k);
      bits[bit / 64] |= std::uint64_t(1) << (bit % 64);
    }
    ++names;
  }
  bool may_hold(std::string_view name) const {
    if (made.count(std::string(name)) > 0) return true;
    std::uint64_t h = folded_hash(name);
    for (int k = 0; k < probes; ++k) {
      std::uint64_t bit = bit_of(h, k);
      if ((bits[bit / 64] >> (bit % 64) & 1) == 0) return false;
    }
    return true;
  }
};

// The directories remembered, the last used first; two at most, so the
// memory stays bounded whatever the run looks up.
std::vector<name_filter> memos;
constexpr std::size_t most_memos = 2;

name_filter* memo_of(const std::string& dir) {
  for (std::size_t i = 0; i < memos.size(); ++i) {
    if (memos[i].dir != dir) continue;
    if (i > 0) std::rotate(memos.begin(), memos.begin() + std::ptrdiff_t(i), memos.begin() + std::ptrdiff_t(i) + 1);
    return &memos.front();
  }
  return nullptr;
}

// The filter of the directory a host path is in, if one is kept, and the
// path's name in it.
name_filter* memo_of_path(const std::string& host_path, std::string& name) {
  if (memos.empty()) return nullptr;
  std::string dir = detail::dir_part(host_path);
  name_filter* m = memo_of(dir);
  if (m) name = host_path.substr(dir.size());
  return m;
}

// The names other than `name` itself that match it ignoring case, looked
// for while a directory is read for something else.
struct sweeping {
  std::string_view name;
  std::vector<std::string>* found = nullptr;
  void meet(std::string_view entry) const {
    if (found && entry != name && same_ignoring_case(entry, name)) found->emplace_back(entry);
  }
};

std::optional<std::string> scan_for(const std::string& dir, std::string_view name,
                                    const sweeping& sweep = {}) {
  std::optional<std::string> best;
  detail::each_entry(dir, [&](std::string_view entry) {
    if (same_ignoring_case(entry, name) && (!best || entry < *best)) best = std::string(entry);
    sweep.meet(entry);
  });
  return best;
}

// Reads the directory into bits sized for `count` names (read again once it
// grows by a quarter, which keeps the bits within 4 bytes a name); false
// when it cannot be read.
bool fill(name_filter& f, std::uint64_t count) {
  f.size_for(count);
  return detail::each_entry(f.dir, [&](std::string_view entry) { f.add_hash(folded_hash(entry)); });
}

// Reads the directory into `f`'s bits, and finds `name` on the way; how many
// names it holds, nothing when it cannot be read. The hashes of the first
// 8,192 names wait for the bits to be sized; past them the bits are sized
// for what the directory's size on the disk suggests it holds, and read
// again when it held more.
// The other cases of `sweep`'s name, when it has a list, are put in it on the way.
std::optional<std::uint64_t> read_names(name_filter& f, std::string_view name,
                                        std::optional<std::string>& best,
                                        const sweeping& sweep = {}) {
  std::vector<std::uint64_t> first;
  f.bits.clear();
  std::uint64_t count = 0;
  bool read = detail::each_entry(f.dir, [&](std::string_view entry) {
    if (same_ignoring_case(entry, name) && (!best || entry < *best)) best = std::string(entry);
    sweep.meet(entry);
    std::uint64_t h = folded_hash(entry);
    ++count;
    if (!f.bits.empty()) {
      f.add_hash(h);
      return;
    }
    first.push_back(h);
    if (first.size() > sized_up_to) {
      // A directory entry takes at least 16 bytes on the disks met most.
      host_status st = status(host_path_t(f.dir.empty() ? "." : f.dir));
      f.size_for(std::max<std::uint64_t>(first.size() * 2, st.size / 16));
      for (std::uint64_t x : first) f.add_hash(x);
      first = {};
    }
  });
  if (!read) return std::nullopt;
  if (f.bits.empty()) {
    f.size_for(first.size());
    for (std::uint64_t x : first) f.add_hash(x);
  }
  if (f.overfull() && !fill(f, count)) return std::nullopt;
  return count;
}

}  // namespace

namespace {

// A name the filter may hold, looked for under each of its spellings in
// case, in byte order, instead of reading the whole directory: a received
// file's name has at most a dozen letters, so this asks the host a few
// thousand times at most, where a read of a directory of a million names
// takes longer than that. Each spelling is asked about as a path, which costs about as much
// as reading 16 entries, so it is only done where the directory holds more
// than 16 names for each spelling. Nothing when it is not done or a look
// failed for another reason than the name's absence (the directory is read
// then, as before).
constexpr std::uint64_t entries_a_look = 16;
constexpr std::size_t most_letters = 24;

std::optional<std::optional<std::string>> by_spellings(const std::string& dir, std::string_view name,
                                                       const name_filter& f) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (fold(name[i]) != name[i] || (name[i] >= 'a' && name[i] <= 'z')) letters.push_back(i);
  if (letters.size() > most_letters) return std::nullopt;
  std::uint64_t spellings = std::uint64_t(1) << letters.size();
  if (spellings * entries_a_look > f.names + f.made.size()) return std::nullopt;
  std::string path = dir + std::string(name);
  std::size_t from = dir.size();
  // Upper case before lower at each letter, the first letter the most
  // significant: the count runs through the spellings in byte order.
  for (std::uint64_t mask = 0; mask < spellings; ++mask) {
    for (std::size_t k = 0; k < letters.size(); ++k) {
      char c = fold(name[letters[k]]);
      bool lower = (mask >> (letters.size() - 1 - k)) & 1;
      path[from + letters[k]] = lower ? c : char(c - 'a' + 'A');
    }
    if (detail::exists_as_written(path)) return path.substr(from);
    if (!detail::surely_absent()) return std::nullopt;
  }
  return std::optional<std::string>();
}

std::optional<std::string> find_sweeping(const std::string& dir, std::string_view name,
                                         std::size_t memo_from, const sweeping& sweep) {
  if (const name_filter* m = memo_of(dir)) {
    if (sweep.found) return scan_for(dir, name, sweep);
    if (!m->may_hold(name)) return std::nullopt;
    if (auto found = by_spellings(dir, name, *m)) return *found;
    return scan_for(dir, name);
  }
  std::optional<std::string> best;
  name_filter f;
  f.dir = dir;
  std::optional<std::uint64_t> count = read_names(f, name, best, sweep);
  if (count && *count >= memo_from) {
    if (memos.size() == most_memos) memos.pop_back();
    memos.insert(memos.begin(), std::move(f));
  }
  return best;
}

}  // namespace

std::optional<std::string> detail::find_ignoring_case(const std::string& dir, std::string_view name,
                                                      std::size_t memo_from) {
  return find_sweeping(dir, name, memo_from, {});
}

void detail::note_entry(const std::string& host_path) {
  std::string name;
  name_filter* m = memo_of_path(host_path, name);
  if (!m) return;
  if (m->made.size() < made_most) {
    m->made.insert(name);
    return;
  }
  m->add_hash(folded_hash(name));
  if (m->overfull()) {
    // Read again, into bits sized for what the directory now holds.
    if (!fill(*m, m->names + m->made.size())) memos.erase(memos.begin());
  }
}

void detail::note_gone(const std::string& host_path) {
  std::string name;
  name_filter* m = memo_of_path(host_path, name);
  if (!m) return;
  auto [from, to] = m->made.equal_range(name);
  for (auto it = from; it != to; ++it) {
    if (*it == name) {
      m->made.erase(it);
      break;
    }
  }
}

namespace {

// The first entry of the directory in byte order that matches `name`
// ignoring case, of those there and those this run created.
std::optional<std::string> first_match(dir_index& index, const std::string& name) {
  std::vector<std::string> swept;
  sweeping sweep;
  if (!index.sweep.empty()) sweep = {index.sweep, &swept};
  std::optional<std::string> best = find_sweeping(index.dir.str(), name, 0, sweep);
  if (!index.sweep.empty()) {
    index.sweep.clear();
    for (const std::string& entry : swept) remove(join(index.dir, entry));
  }
  if (auto it = index.created.find(name); it != index.created.end() && (!best || *it < *best))
    best = *it;
  return best;
}

}  // namespace

dir_index index_of(host_path_t host_dir) {
  dir_index index;
  index.dir = std::move(host_dir);
  return index;
}

host_path_t host_path_in(dir_index& index, const std::string& name, bool* missing) {
  if (missing) *missing = false;
  // A prefix that is no directory (a setting without its '\') is joined as is.
  if (!index.dir.empty() && index.dir.str().back() != '/') return host_path(index.dir.str() + name);
  host_path_t exact = join(index.dir, name);
  if (detail::exists_as_written(exact.str())) return exact;
  bool absent = detail::surely_absent();
  auto match = first_match(index, name);
  if (match) return join(index.dir, *match);
  if (missing) *missing = absent;
  return exact;
}

bool known_in(dir_index& index, const std::string& name) {
  if (!index.dir.empty() && index.dir.str().back() != '/') return false;
  return first_match(index, name).has_value();
}

void note_created(dir_index& index, const std::string& name) {
  if (!index.dir.empty() && index.dir.str().back() != '/') return;
  auto it = index.created.find(name);
  if (it == index.created.end()) {
    index.created.insert(name);
  } else if (name < *it) {
    index.created.erase(it);
    index.created.insert(name);
  }
}

void note_placed(dir_index& index, const std::string& name) {
  auto it = index.created.find(name);
  if (it == index.created.end() || *it != name) return;
  // Only once the directory's filter took the name (as it was renamed in, or
  // when the directory was read again) does a lookup find it without the
  // index.
  if (const name_filter* m = memo_of(index.dir.str()); m && m->may_hold(name)) index.created.erase(it);
}

std::intptr_t detail::raw(const file& f) { return f.fd_; }

void detail::mark_created(file& f) { f.created_ = true; }

void detail::note_size(file& f, std::uint64_t size) { f.opened_ = file::look{size, std::nullopt}; }

void note_id(file& f, file_id id) { f.id_ = id; }

valued<std::uint64_t> link_count_when_opened(const file& f) {
  if (f.is_open() && opened_look::of(f) && opened_look::of(f)->links) return *opened_look::of(f)->links;
  return link_count(f);
}

valued<std::uint64_t> length_when_opened(const file& f) {
  if (f.is_open() && opened_look::of(f)) return opened_look::of(f)->size;
  return length(f);
}

file open(const host_path_t& host_path, open_for how) {
  switch (how) {
    case open_for::read:
      return detail::open_read(host_path);
    case open_for::board:
      return detail::open_board(host_path);
    case open_for::update:
      return detail::open_update(host_path);
    case open_for::own:
      return detail::open_own(host_path);
    case open_for::create:
      return detail::create(host_path);
    case open_for::create_new:
      return detail::create_new(host_path);
    case open_for::temp:
      return detail::create_temp(host_path);
    case open_for::appending:
      return detail::open_appending(host_path);
    case open_for::regular:
      return detail::open_regular(host_path);
  }
  return file();
}

file open(const host_path_t& host_dir, std::string_view name, open_for how) {
  if (how == open_for::board) return detail::open_board_at(host_dir, name);
  return open(host_path_at(host_dir, name), how);
}

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    created_ = other.created_;
    id_ = other.id_;
    opened_ = other.opened_;
    path_ = std::move(other.path_);
    why_ = std::move(other.why_);
    other.fd_ = -1;
  }
  return *this;
}

void remove_every_case(const host_path_t& host) {
  std::string dir = detail::dir_part(host.str());
  std::string name = host.str().substr(dir.size());
  // Only the matches are held: the directory may be a large one.
  std::vector<std::string> matches;
  detail::each_entry(dir, [&](std::string_view entry) {
    if (same_ignoring_case(entry, name)) matches.emplace_back(entry);
  });
  for (const std::string& entry : matches) remove(host_path_t(dir + entry));
}

valued<std::size_t> read(file& f, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    valued<std::size_t> n = detail::read_once(f, buf.subspan(got));
    if (!n) return n;
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

result write(file& f, std::span<const std::uint8_t> data) {
  for (std::size_t done = 0; done < data.size();) {
    valued<std::size_t> n = detail::write_once(f, data.subspan(done));
    if (!n) return result::failed(n.why());
    done += *n;
  }
  return {};
}

result write(file& f, std::string_view data) {
  return write(f, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

result append(file& f, std::span<const std::uint8_t> data, append_trace& trace) {
  for (std::size_t done = 0; done < data.size();) {
    valued<std::size_t> n = detail::write_once(f, data.subspan(done));
    if (!n) return result::failed(n.why());
    done += *n;
    // After an appending write the offset stands just past what it wrote.
    auto at = detail::offset_now(f);
    if (!at) {
      trace.lost = true;
      return result::failed(at.why());
    }
    if (*at - std::uint64_t(*n) != trace.end) trace.contiguous = false;
    trace.end = *at;
  }
  return {};
}

std::string detail::dir_part(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  return slash == std::string::npos ? "" : host_path.substr(0, slash + 1);
}

host_path_t host_path(std::string_view dos_path) {
  return host_path_t(detail::host_path_text(dos_path));
}
host_path_t dir_of(const host_path_t& host_path) { return host_path_t(detail::dir_part(host_path.str())); }
host_path_t absolute(const host_path_t& host_path) {
  return host_path_t(detail::absolute_path(host_path.str()));
}

std::string fold_case(std::string s) { return folded(std::move(s)); }

namespace {

std::optional<std::map<std::string, std::string>> found_dirs;
std::optional<std::map<std::string, host_path_t, std::less<>>> found_files;  // by host_path_once
int found_dirs_holders = 0;  // a scope inside another keeps the outer one's

}  // namespace

std::map<std::string, std::string>* detail::dirs_found() {
  return found_dirs ? &*found_dirs : nullptr;
}

dirs_found_once::dirs_found_once() {
  if (found_dirs_holders++ == 0) {
    found_dirs.emplace();
    found_files.emplace();
  }
}
dirs_found_once::~dirs_found_once() {
  if (--found_dirs_holders == 0) {
    found_dirs.reset();
    found_files.reset();
  }
}

host_path_t host_path_once(std::string_view dos_path) {
  if (!found_files) return host_path(dos_path);
  if (auto it = found_files->find(dos_path); it != found_files->end()) return it->second;
  host_path_t found = host_path(dos_path);
  found_files->emplace(std::string(dos_path), found);
  return found;
}

}  // namespace disk
