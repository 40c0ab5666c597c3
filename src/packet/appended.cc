#include "packet/appended.h"

#include <algorithm>
#include <vector>

#include "base/console.h"
#include "base/crc32.h"
#include "packet/packet_file.h"
#include "packet/packets.h"
#include "packet/sent_notes.h"

namespace {

// Whether a read failed, and then why.
bool read_failed(const packet_reader& r, std::optional<disk::failure>& why) {
  if (r.failed) why = r.why;
  return r.failed;
}

// Whether a file holds only zero bytes from `from` to its end: what a power
// cut leaves of an append whose size reached the disk before its data did.
bool zeros_from(const disk::host_path_t& host, std::uint64_t from) {
  packet_reader s{disk::open(host, disk::open_for::board)};
  if (!s.f.is_open() || !s.seek(from)) return false;
  bool zeros = true;
  s.take(~std::uint64_t(0), [&](std::span<const std::uint8_t> piece) {
    for (std::uint8_t b : piece) zeros = zeros && b == 0;
  });
  return zeros && !s.failed;
}

// The offset of the first packet cut short by the end of the file, at or
// after `from`; the file's length when every packet is whole.
disk::valued<std::uint64_t> first_cut(const disk::host_path_t& host, std::uint64_t from,
                                      std::uint64_t size) {
  packet_reader r{disk::open(host, disk::open_for::board)};
  if (!r.f.is_open()) return r.f.why() ? *r.f.why() : disk::valued<std::uint64_t>();
  std::uint64_t at = from;
  while (at < size) {
    if (size - at < net_header_size) return at;
    // Only the headers are read: each body is passed over by seeking.
    if (!r.seek(at) || r.fill(net_header_size) < net_header_size) {
      std::optional<disk::failure> why;
      read_failed(r, why);
      return why ? *why : disk::valued<std::uint64_t>();
    }
    std::uint64_t whole = net_header_size + body_size(decode(r.unread().first<net_header_size>()));
    if (size - at < whole) return at;
    at += whole;
  }
  return at;
}

// Where a packet the run appended stands now: `taken` when the file is not
// there or is another (the network software took it), `nothing` when the
// file never gained it, `other` when it holds what is not ours.
enum class found { taken, nothing, whole_at_end, whole_then_more, cut_short, other, error };

found find_appended(const appended_file& f, std::vector<std::uint8_t>* whole,
                    std::optional<disk::failure>& why) {
  disk::host_status st = disk::status(f.host);
  if (st.state == disk::host_status::error) return found::error;
  // Another file under the name (the network software took the one we
  // appended to) holds nothing of ours, even with its inode number.
  if (st.state != disk::host_status::present || !(st.id == f.id)) return found::taken;
  if (st.size <= f.start) return found::nothing;
  std::uint64_t there = std::min<std::uint64_t>(st.size - f.start, f.length);
  if (there > 64 * 1024) return found::other;  // nothing the run appends is that large
  std::vector<std::uint8_t> bytes;
  packet_reader file{disk::open(f.host, disk::open_for::board)};
  if (!file.f.is_open()) return why = file.f.why(), found::error;
  if (!file.seek(f.start) || file.take_into(there, &bytes) != there) {
    read_failed(file, why);
    return found::error;
  }
  if (there == f.length && crc32_update(0, bytes) == f.crc) {
    if (whole) *whole = bytes;
    return st.size == f.start + f.length ? found::whole_at_end : found::whole_then_more;
  }
  if (st.size > f.start + f.length) return found::other;
  // Cut short, or lost to zeros: what is there is the start of ours.
  for (std::size_t k = 0; k < bytes.size(); ++k)
    if (bytes[k] != 0 && k < f.head.size() && bytes[k] != f.head[k]) return found::other;
  return found::cut_short;
}

}  // namespace

tail_check tail_is_pass(const pass_step& p, const disk::host_path_t& inbound,
                        std::optional<disk::failure>& why) {
  packet_reader out{disk::open(p.out.host, disk::open_for::board)};
  packet_reader in{disk::open(inbound, disk::open_for::board)};
  if (!out.f.is_open() || !in.f.is_open()) {
    why = in.f.is_open() ? out.f.why() : in.f.why();
    return tail_check::error;
  }
  if (!out.seek(p.out.start)) {
    read_failed(out, why);
    return tail_check::error;
  }
  bool lost = false;  // some byte of the pass was read as zero
  std::vector<std::uint8_t> ih, oh;
  for (;;) {
    std::uint64_t packet_at = out.pos;
    auto differs = [&]() {
      return packet_at == p.out.start && !lost ? tail_check::foreign_from_start
                                               : tail_check::not_ours;
    };
    // Whether P0.NET's bytes `o` are the pass's `i` (its marks allowed at
    // `marks`) or zeros; `i` may be the shorter, where the claimed file ends.
    auto same = [&](const std::vector<std::uint8_t>& o, const std::vector<std::uint8_t>& i,
                    bool marks) {
      for (std::size_t k = 0; k < o.size(); ++k) {
        if (k >= i.size() || o[k] == i[k]) {
          if (k >= i.size() && o[k] != 0) return false;
          continue;
        }
        if (o[k] == 0) {
          lost = true;
        } else if (!(marks && (k == maintype_at || k == maintype_at + 1) && o[k] == 0xFF)) {
          return false;
        }
      }
      return true;
    };
    oh.clear();
    ih.clear();
    std::uint64_t o = out.take_into(net_header_size, &oh);
    if (read_failed(out, why)) return tail_check::error;
    if (o == 0) return tail_check::ours;
    std::uint64_t i = in.take_into(o, &ih);
    if (read_failed(in, why)) return tail_check::error;
    bool may_be_done = false;
    if (i == net_header_size)
      may_be_done = is_file_packet_for(
          decode(std::span<const std::uint8_t, net_header_size>(ih.data(), net_header_size)),
          p.thisnode);
    if (!same(oh, ih, may_be_done)) return differs();
    if (i < o) {
      // The claimed file ends here: what follows must be zeros too.
      return zeros_from(p.out.host, out.pos) ? tail_check::ours : differs();
    }
    if (o < net_header_size) return tail_check::ours;
    net_header h = decode(std::span<const std::uint8_t, net_header_size>(ih.data(), net_header_size));
    for (std::uint64_t left = body_size(h); left > 0;) {
      std::uint64_t want = std::min<std::uint64_t>(left, 64 * 1024);
      oh.clear();
      ih.clear();
      std::uint64_t got = out.take_into(want, &oh);
      if (read_failed(out, why)) return tail_check::error;
      std::uint64_t have = in.take_into(got, &ih);
      if (read_failed(in, why)) return tail_check::error;
      if (!same(oh, ih, false)) return differs();
      if (have < got) return zeros_from(p.out.host, out.pos) ? tail_check::ours : differs();
      if (got < want) return tail_check::ours;  // P0.NET ends inside this packet
      left -= got;
    }
  }
}

disk::result cut_to(disk::file& f, std::uint64_t size) {
  disk::result r = disk::truncate(f, size);
  return r ? disk::sync(f) : r;
}

// A record of version 1: cuts a packet cut short off the end of a file whole
// packets were appended to; hands back the first packet appended when whole.
disk::result cut_partial_packet(const appended_file& f, repair_outcome& out) {
  disk::host_status st = disk::status(f.host);
  if (st.state == disk::host_status::error) return disk::result::failed();
  bool same = st.state == disk::host_status::present && (!f.existed || st.id == f.id);
  if (!same || st.size <= f.start) return {};  // nothing of ours is there
  disk::file file = disk::open(f.host, disk::open_for::update);
  if (!file.is_open()) return disk::result::failed(file.why());
  auto cut = first_cut(f.host, f.start, st.size);
  if (!cut) return disk::result::failed(cut.why());
  if (*cut < st.size) {
    if (disk::result r = cut_to(file, *cut); !r) return r;
    out.state = repair_outcome::repaired;
    out.message += strf("\r\n\r\nCut off a packet that an interrupted run left cut short in %s",
                        f.host.c_str());
  }
  return {};
}

disk::result settle_appended(const appended_file& f, bool is_send, bool announced,
                             const board_files& b, repair_outcome& out, bool withdrawn) {
  std::optional<disk::failure> why;
  if (withdrawn) announced = false;
  switch (find_appended(f, nullptr, why)) {
    case found::error:
      return disk::result::failed(why);
    case found::nothing:
      return {};  // the append never reached the disk: a rerun makes it
    case found::taken:
    case found::other:
      if (!(is_send && announced)) return {};
      return note_sent(b, f);
    case found::whole_at_end:
      if (is_send && withdrawn) {
        disk::file file = disk::open(f.host, disk::open_for::update);
        if (!file.is_open()) return disk::result::failed(file.why());
        if (disk::result r = cut_to(file, f.start); !r) return r;
        out.state = repair_outcome::repaired;
        out.message += strf("\r\n\r\nTook back from %s a file packet that an interrupted send "
                            "had not reported sent",
                            f.host.c_str());
        return {};
      }
      [[fallthrough]];
    case found::whole_then_more: {
      // What stays is on the disk before the record goes, and before a note
      // can make a rerun say it was sent: the run died before its own flush.
      disk::file file = disk::open(f.host, disk::open_for::update);
      if (!file.is_open()) return disk::result::failed(file.why());
      if (disk::result r = disk::sync(file); !r) return r;
      if (!is_send) return {};
      return note_sent(b, f);
    }
    case found::cut_short: {
      disk::file file = disk::open(f.host, disk::open_for::update);
      if (!file.is_open()) return disk::result::failed(file.why());
      if (disk::result r = cut_to(file, f.start); !r) return r;
      out.state = repair_outcome::repaired;
      out.message += strf("\r\n\r\nCut off a packet that an interrupted run left cut short in %s",
                          f.host.c_str());
      return {};
    }
  }
  return {};
}

