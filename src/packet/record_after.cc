/*
 * Keeps the listing and receipt steps of a pass and undoes them. Adding a step writes its line to
 * the record file, synced, and only then puts it in the run_record; decode_after_step rebuilds the
 * same lists from those lines. The undo compares each recorded start with what the file holds now
 * and passes over steps already undone, so it can be run again after being interrupted.
 */
#include "packet/record_after.h"

#include <algorithm>

#include "base/crc32.h"
#include "packet/appended.h"
#include "packet/packet_file.h"

namespace {

using namespace record_text;

disk::result add_lines(const std::string& dos_path, const std::string& lines) {
  disk::file f = disk::open(disk::host_path(dos_path), disk::open_for::update);
  if (!f.is_open()) return disk::result::failed(f.why());
  if (auto end = disk::seek_end(f); !end) return disk::result::failed(end.why());
  disk::result r = disk::write(f, lines);
  // The sync makes the lines durable before the caller writes to the files they name; without it a
  // power cut could leave appended bytes that no record mentions.
  return r ? disk::sync(f) : r;
}

enum class receipt_there { none, ours, other, error };

// Whether what P0.NET holds from the receipt's start to its end is the
// receipt, whole, cut short, or with bytes read as zeros.
receipt_there look_at(const appended_file& f) {
  disk::host_status st = disk::status(f.host);
  if (st.state == disk::host_status::error) return receipt_there::error;
  // Another file under this name, or one no longer than the start, holds nothing of this receipt.
  if (st.state != disk::host_status::present || !(st.id == f.id) || st.size <= f.start)
    return receipt_there::none;
  // Bytes beyond the receipt's end mean something was appended after it, and a cut at its start
  // would take that too.
  if (st.size > f.start + f.length) return receipt_there::other;
  packet_reader in{disk::open(f.host, disk::open_for::board)};
  std::vector<std::uint8_t> bytes;
  std::uint64_t there = st.size - f.start;
  if (!in.f.is_open() || !in.seek(f.start) || in.take_into(there, &bytes) != there)
    return receipt_there::error;
  if (there == f.length && crc32_update(0, bytes) == f.crc) return receipt_there::ours;
  // A receipt that is short or fails its CRC still counts as ours if each byte within the length
  // of `head` is zero or equal to the one recorded there. Bytes beyond `head` are not compared.
  for (std::size_t k = 0; k < bytes.size(); ++k)
    if (bytes[k] != 0 && k < f.head.size() && bytes[k] != f.head[k]) return receipt_there::other;
  return receipt_there::ours;
}

}  // namespace

std::string after_step_lines(const run_record& r) {
  std::string out;
  for (const appended_file& l : r.listed) out += "listed " + file_fields(l) + "\n";
  for (const appended_file& p : r.receipts) out += "receipt " + packet_fields(p) + "\n";
  return out;
}

bool decode_after_step(const std::vector<std::string>& w, run_record& r) {
  appended_file f;
  // Six words are the keyword and the five fields FILE, EXISTED, DEV, INO and START.
  if (!w.empty() && w[0] == "listed" && w.size() == 6 && parse_file(w, 1, f)) {
    r.listed.push_back(f);
    return true;
  }
  if (!w.empty() && w[0] == "receipt" && parse_packet(w, 1, f)) {
    r.receipts.push_back(f);
    return true;
  }
  return false;
}

disk::result add_listed(const std::string& dos_path, run_record& r,
                        const std::vector<appended_file>& lists) {
  if (lists.empty()) return {};
  std::string lines;
  for (const appended_file& l : lists) lines += "listed " + file_fields(l) + "\n";
  // On failure `r` is left without the new steps, and the caller must not go on to write the list
  // files.
  if (disk::result added = add_lines(dos_path, lines); !added) return added;
  r.listed.insert(r.listed.end(), lists.begin(), lists.end());
  return {};
}

disk::result add_receipts(const std::string& dos_path, run_record& r,
                          const std::vector<appended_file>& receipts) {
  if (receipts.empty()) return {};
  std::string lines;
  for (const appended_file& p : receipts) lines += "receipt " + packet_fields(p) + "\n";
  if (disk::result added = add_lines(dos_path, lines); !added) return added;
  r.receipts.insert(r.receipts.end(), receipts.begin(), receipts.end());
  return {};
}

disk::result cut_listings(const run_record& r) {
  for (const appended_file& l : r.listed) {
    disk::host_status st = disk::status(l.host);
    if (st.state == disk::host_status::error) return disk::result::failed();
    // A list file that is gone needs no undo, which also lets a repeated run get past one it
    // removed before.
    if (st.state != disk::host_status::present) continue;
    if (!l.existed) {
      // Made by the pass: it goes, and its name with it.
      if (disk::result gone = disk::remove(l.host); !gone) return gone;
      // Until the directory is synced, a power cut could bring the removed name back.
      if (disk::result synced = disk::sync_dir(disk::dir_of(l.host)); !synced) return synced;
      continue;
    }
    // A file replaced since, or one already no longer than its recorded start, is not cut.
    if (!(st.id == l.id) || st.size <= l.start) continue;
    disk::file f = disk::open(l.host, disk::open_for::update);
    if (!f.is_open()) return disk::result::failed(f.why());
    if (disk::result cut = cut_to(f, l.start); !cut) return cut;
  }
  return {};
}

disk::result take_back_receipts(const run_record& r) {
  // The order matters because look_at accepts a receipt only at the end of the file. With receipts
  // at 1000 (200 bytes) and 1200 (150 bytes) the file ends at 1350, so the first would be judged
  // `other`; once the second is cut, the file ends at 1200 and the first is ours.
  for (auto p = r.receipts.rbegin(); p != r.receipts.rend(); ++p) {
    switch (look_at(*p)) {
      case receipt_there::error: return disk::result::failed();
      case receipt_there::other: return {};  // not ours: the undo finds it
      case receipt_there::none: continue;
      case receipt_there::ours: break;
    }
    disk::file f = disk::open(p->host, disk::open_for::update);
    if (!f.is_open()) return disk::result::failed(f.why());
    if (disk::result cut = cut_to(f, p->start); !cut) return cut;
  }
  return {};
}

bool receipts_stand(const run_record& r) {
  // `other` and `error` count as standing too: an earlier receipt with a later one behind it reads
  // as `other`, and a file that cannot be read cannot be said to be free of receipts.
  return std::any_of(r.receipts.begin(), r.receipts.end(),
                     [](const appended_file& p) { return look_at(p) != receipt_there::none; });
}
