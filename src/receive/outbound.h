// Where a receive pass passes its packets on: copied onto P0.NET, or, when
// none is queued, EXTERNAL.NET itself handed over as P0.NET with the packets
// for this node marked done in it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "packet/net_header.h"
#include "platform/disk.h"
#include "receive/receive_run.h"

class copy_outbound;
class hand_over_outbound;

// The one interface, over its two implementations: a hand-over, which may
// give way to a copy at the end, or a copy from the start. (No virtual
// calls: this is called for every packet.)
class outbound {
 public:
  // For the pass over the claimed file `in_id`: the hand-over when P0.NET is
  // not there and the claimed file is a file of one name this run may write
  // to (a second name would see the marks), else a copy onto P0.NET. A
  // P0.NET that cannot be opened is told by `ready`.
  outbound(receive_run& run, const std::optional<disk::file_id>& in_id);
  ~outbound();
  outbound(const outbound&) = delete;
  outbound& operator=(const outbound&) = delete;

  // What the record's pass step says of P0.NET before the pass starts.
  pass_step step() const;
  // Whether P0.NET (or the claimed file that becomes it) is open; and that
  // a P0.NET this run made has its name on the disk before the record
  // names it.
  bool opened() const;
  disk::result name_synced();
  // Whether the pass can go on: stops the run when P0.NET could not be made.
  outcome ready();
  // Where a packet whose header stands at `at` in the claimed file stands in
  // what becomes P0.NET.
  std::uint64_t place_of(std::uint64_t at) const;
  // A packet's header as it was read, to stand in P0.NET marked done when
  // its file was taken (`done`), then the rest of its bytes as they were
  // read. Stops the run when they cannot be written.
  outcome header(std::span<const std::uint8_t, net_header_size> raw, std::uint64_t at, bool done);
  outcome bytes(std::span<const std::uint8_t> piece);
  // Writes what waits; stops the run when it cannot be.
  outcome flush();
  // Gives the packet at `place` the main type it came with back; false when
  // that cannot be done for sure.
  bool unmark(std::uint64_t place, std::uint16_t maintype);
  // Ends the pass over the claimed file's whole packets, which end at `end`:
  // P0.NET is on the disk, the record says the pass is committed and the
  // claimed file goes. A hand-over that cannot (a damaged or short rest, it
  // grew, P0.NET came) gives way to a copy. Stops the run when that cannot
  // be done.
  outcome commit(std::uint64_t end);
  // The pass's own packets (its receipts), appended after the packets of the
  // claimed file, which end at `end`, each named in the record first (their
  // `lengths`). A hand-over gives way to a copy for them.
  outcome append_own(std::uint64_t end, std::span<const std::uint8_t> packets,
                     std::span<const std::size_t> lengths);
  // A pass that does not commit puts P0.NET back as it was at the start,
  // and closes what it has open. Never stops the run. Gives the job's phase
  // from here: `left` when P0.NET could not be put back for sure.
  [[nodiscard]] job_phase put_back();
  // Once nothing records it any more: a P0.NET this run made and left empty
  // goes.
  void drop_if_made_empty();

 private:
  outcome give_way(std::uint64_t end);

  receive_run& run_;
  std::unique_ptr<hand_over_outbound> hand_over_;  // until it gives way
  std::unique_ptr<copy_outbound> copy_;
};
