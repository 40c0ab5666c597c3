// Receipts: after a pass, one mail to user 1 of each sender the board's
// rules name (`receipt NODES`), saying for each of its files what became of
// it, its size and CRC-32. The mails are packets of the pass's own P0.NET
// output, appended after its packets and recorded first, so that they stand
// once with a pass that commits and go with one that is undone.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "receive/voice.h"

// What became of a file packet for this system.
enum class fate { received, replaced, kept, duplicate, refused };

// One file as the report tells of it, for its sender's receipt.
struct file_event {
  fate what = fate::received;
  std::uint16_t fromnode = 0;
  std::string name;    // as the packet carries it
  std::string stored;  // kept: the name it is kept as
  std::string reason;  // refused: why
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::uint64_t order = 0;  // where its packet stands in the pass's output
  bool held = false;        // refused, and held by the rules
  std::string routed{};     // landed where a route rule sent it: that directory, as written
};

struct receipt_book {
  std::uint16_t thisnode = 0;
  const board_rules* rules = nullptr;  // none: no receipt rule in force
  // For each sender, in the order they came, its files.
  std::vector<std::pair<std::uint16_t, std::vector<file_event>>> senders;
  // A refused file waits here until its bytes have gone by (its CRC-32 is
  // taken from them): then it is noted, with whether it was held.
  bool refusing = false;
  file_event refused{};
};

// A book for the receipt rules in force, if any.
receipt_book receipts_of(const settings& s);
bool receipts_on(const receipt_book& b);
// Whether the rules in force send `sender` a receipt after the pass: one
// with no number, or this system itself, has no one to mail.
bool receipt_goes_to(const settings& s, std::uint16_t sender);

// The receipt as a renderer of what happened: a file received (replaced,
// kept), a duplicate, a file that could not take its name and a refusal
// with its bytes gone by (`passed_by`) are noted for their sender's receipt,
// when the rules send that sender one.
void to_receipt(receipt_book& b, const event& e);

// The receipts' text for one sender: each file's line.
std::string receipt_text(const receipt_book& b, const std::vector<file_event>& files,
                         std::int64_t now);
// The mail packets, one a sender, and each one's length.
std::vector<std::uint8_t> receipt_packets(const receipt_book& b, std::vector<std::size_t>& lengths);

// The senders that will get one, as a dry run tells it: "@7, @12".
std::string receipt_senders(const receipt_book& b);

class outbound;
struct outcome;
// Appends the receipts to the pass's P0.NET output, after its packets,
// which end at `end` in the claimed file. Stops the run when they cannot be.
outcome send_receipts(const receipt_book& b, outbound& out, std::uint64_t end);
