/*
 * Gathers what became of a pass's files, sender by sender, and turns it into one mail packet a
 * sender. `receipts_of` starts the book, `to_receipt` feeds it events as they happen, and
 * `send_receipts` renders it and hands the packets to the outbound side once the pass's own
 * packets are through. Without a receipt rule in force `rules` stays null, so nothing is noted and
 * nothing is appended.
 */
#include "receive/receipt.h"

#include <algorithm>
#include <ctime>

#include "base/clock.h"
#include "base/console.h"
#include "base/event_log.h"
#include "base/rules.h"
#include "base/support.h"
#include "packet/packets.h"
#include "receive/outbound.h"
#include "receive/report.h"

namespace {

// A routed file is described by calling this again on a copy with `routed` cleared, so the
// recursion ends after one step: a kept file gives "received, kept as B.ZIP beside the file of
// that name, routed to DOCS". Duplicates and refusals skip this, as they landed nowhere.
std::string fate_text(const file_event& e) {
  if (!e.routed.empty() && e.what != fate::duplicate && e.what != fate::refused) {
    file_event landed = e;
    landed.routed.clear();
    return fate_text(landed) + ", routed to " + e.routed;
  }
  switch (e.what) {
    case fate::received: return "received";
    case fate::replaced: return "received, replacing the file of that name";
    case fate::kept: return "received, kept as " + e.stored + " beside the file of that name";
    case fate::duplicate: return "a duplicate of a file received before: not written";
    case fate::refused: return "refused: " + e.reason + (e.held ? " (held for the sysop)" : "");
  }
  return "";
}

std::string receipt_title() { return colour('2') + "Brimlet v1.10 receipt" + colour('0'); }

}  // namespace

// The book points into `s`, so the settings must outlive it. One receipt rule is enough to switch
// it on; whether a rule covers a given sender is asked file by file in `note`.
receipt_book receipts_of(const settings& s) {
  receipt_book b;
  b.thisnode = s.thisnode;
  if (!s.rules.in_force) return b;
  for (const rule& x : s.rules.rules)
    if (x.kind == rule_kind::receipt) b.rules = &s.rules;
  return b;
}

bool receipts_on(const receipt_book& b) { return b.rules != nullptr; }

namespace {

// A sender with no number, or this system itself, has no one to mail.
bool goes_to(const board_rules& rules, std::uint16_t thisnode, std::uint16_t sender) {
  return sender != 0 && sender != thisnode && receipt_for(rules, sender);
}

void note(receipt_book& b, const file_event& e) {
  if (!b.rules || !goes_to(*b.rules, b.thisnode, e.fromnode)) return;
  auto at = std::find_if(b.senders.begin(), b.senders.end(),
                         [&](const auto& s) { return s.first == e.fromnode; });
  // Inserting can move the vector's storage, so `at` is taken anew from the result.
  if (at == b.senders.end()) at = b.senders.insert(b.senders.end(), {e.fromnode, {}});
  at->second.push_back(e);
}

}  // namespace

bool receipt_goes_to(const settings& s, std::uint16_t sender) {
  return s.rules.in_force && goes_to(s.rules, s.thisnode, sender);
}

void to_receipt(receipt_book& b, const event& e) {
  file_event f{fate::received, e.sender, e.name, "", "", e.size, e.crc, e.at};
  switch (e.kind) {
    case happening::received:
      // The stored name is tested first: one that differs from the packet's name makes the file
      // `kept`, even when `replaces` is set.
      f.what = e.stored != e.name ? fate::kept : e.replaces ? fate::replaced : fate::received;
      f.stored = e.stored;
      f.routed = e.routed_dir;
      note(b, f);
      return;
    case happening::duplicate:
      f.what = fate::duplicate;
      note(b, f);
      return;
    case happening::name_refused:
      f.what = fate::refused;
      f.reason = "could not take its name";
      note(b, f);
      return;
    case happening::refused:
      // Its CRC-32 is known once its bytes have gone by.
      f.what = fate::refused;
      f.reason = e.detail;
      // There is one waiting slot, so a refusal's `passed_by` has to come before the next refusal.
      // The run refused, held, passed_by gives a single note with `held` set and the CRC-32 from
      // the last event.
      b.refused = f;
      b.refusing = true;
      return;
    case happening::held:
      if (b.refusing) b.refused.held = true;
      return;
    case happening::passed_by:
      if (!b.refusing) return;
      b.refused.crc = e.crc;
      b.refusing = false;
      note(b, b.refused);
      return;
    case happening::extracting:
    case happening::written:
    case happening::dropped:
    case happening::error:
      return;
  }
}

// `files` must not be empty, since the heading reads its first entry; `note` keeps to this by
// adding a file whenever it adds a sender.
std::string receipt_text(const receipt_book& b, const std::vector<file_event>& files,
                         std::int64_t now) {
  std::vector<const file_event*> in_order;
  for (const file_event& e : files) in_order.push_back(&e);
  // Refusals are noted late, after their bytes, so the lines are put back in packet order here.
  std::stable_sort(in_order.begin(), in_order.end(),
                   [](const file_event* x, const file_event* y) { return x->order < y->order; });
  std::string end = "\r\n";
  std::string text = strf("Brimlet v1.10 @%u", unsigned(b.thisnode)) + end +
                     report_time(std::time_t(now)) + end +
                     strf("What became of the files system @%u sent:", unsigned(files[0].fromnode)) + end;
  // As the report, well below the text of the largest file packet.
  std::size_t left_out = 0;
  for (const file_event* e : in_order) {
    std::string line = strf("%-12s %10llu bytes  CRC-32 %08X  ", e->name.c_str(),
                            (unsigned long long)e->size, unsigned(e->crc)) +
                       fate_text(*e) + end;
    // A line that would pass the bound is counted and skipped, but the loop goes on, so a shorter
    // one later may still fit. The closing lines come on top of the bound.
    if (text.size() + line.size() > report_bound) {
      ++left_out;
      continue;
    }
    text += line;
  }
  if (left_out) text += strf("(%zu more files left out of this receipt)", left_out) + end;
  return text + end + version_str() + end;
}

std::vector<std::uint8_t> receipt_packets(const receipt_book& b, std::vector<std::size_t>& lengths) {
  std::vector<std::uint8_t> out;
  std::int64_t now = clock_now();
  std::string title = receipt_title();
  for (const auto& [node, files] : b.senders) {
    std::string text = receipt_text(b, files, now);
    // The 1 is the byte between title and text, which neither copy below writes: after a title of
    // 30 bytes the text starts 31 bytes past the header.
    std::uint32_t size = std::uint32_t(title.size() + 1 + text.size());
    net_header h = mail_packet_header(std::uint32_t(now), size);
    h.tonode = node;
    h.fromnode = b.thisnode;
    std::vector<std::uint8_t> p = packet_buffer(h);
    std::copy(title.begin(), title.end(), p.begin() + net_header_size);
    std::copy(text.begin(), text.end(), p.begin() + std::ptrdiff_t(net_header_size + title.size() + 1));
    out.insert(out.end(), p.begin(), p.end());
    // Lengths are added without clearing the vector, so it must come in empty to match the packets
    // one for one.
    lengths.push_back(p.size());
  }
  return out;
}

std::string receipt_senders(const receipt_book& b) {
  std::string out;
  for (const auto& s : b.senders) out += (out.empty() ? "@" : ", @") + std::to_string(s.first);
  return out;
}

outcome send_receipts(const receipt_book& b, outbound& out, std::uint64_t end) {
  // Leaving early matters: appending even nothing would go through `append_own`, where a hand-over
  // gives way to a copy.
  if (b.senders.empty()) return {};
  std::vector<std::size_t> lengths;
  std::vector<std::uint8_t> packets = receipt_packets(b, lengths);
  if (outcome o = out.append_own(end, packets, lengths); o.stops()) return o;
  for (const auto& [node, files] : b.senders)
    log_event(strf("receipt to @%u for %zu files", unsigned(node), files.size()));
  return {};
}
