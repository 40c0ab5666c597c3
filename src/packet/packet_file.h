// Packet files: back-to-back packets with no file header or trailer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packet/net_header.h"
#include "platform/disk.h"

// Appending to a packet file so that a run that fails can put it back as it
// was when opened: the file is opened for appending (every write lands at its
// end, whoever else appends), and the appender traces where its writes went.
// It is put back only while it ends with exactly what this run appended, so a
// writer that takes no lock never loses a packet to the put-back.
struct packet_appender {
  disk::file f;
  disk::host_path_t host;  // the file as the host names it
  disk::file_id id;        // which file that is
  std::uint64_t start = 0;  // its length when opened
  bool created = false;     // whether opening it made it
  disk::append_trace trace;
  bool committed = false;   // commit() took: what was appended stays

  packet_appender() = default;
  packet_appender(const packet_appender&) = delete;
  packet_appender& operator=(const packet_appender&) = delete;
  // An appender that was not committed rolls back as it goes out of scope.
  ~packet_appender();
};

// Opens for reading and writing (created when missing, never truncated).
disk::result open_append(std::string_view dos_path, packet_appender& out);
disk::result append(packet_appender& a, std::span<const std::uint8_t> bytes);
// Syncs what was appended to the disk (and the file's name, when it was
// made); failed when the disk did not take it. The file stays open, so a
// later failure of the run can still put it back.
disk::result commit(packet_appender& a);

enum class put_back {
  done,        // the file is as it was when opened
  left_alone,  // another writer appended after this run: nothing was cut
  failed,      // the file could not be cut back
};
// Cuts the file back to its length when opened, syncs and closes it.
put_back roll_back(packet_appender& a);
// Removes a file that this run created and left empty again. Call it once
// nothing records the file any more.
void drop_if_made_empty(const packet_appender& a);

enum class append_result { done, cannot_open, cannot_write };
// Appends `bytes` to the end of a packet file in one write, then syncs: the
// file gains all of them or stays as it was.
append_result append_whole(std::string_view dos_path, std::span<const std::uint8_t> bytes);

// Reading a packet file front to back through one buffer: the receive pass,
// the dry run, the run record's checks, pktdump and the network stand-in all
// read through it. A read that fails is a failure (`failed`, the host's
// reason in `why`), never the end of the file.
struct packet_reader {
  disk::file f;
  std::uint64_t pos = 0;          // offset in the file of the next byte handed out
  bool failed = false;            // a read failed
  std::optional<disk::failure> why;

  packet_reader() = default;
  explicit packet_reader(disk::file file) : f(std::move(file)) {}

  // Reads through a buffer of `size` bytes from now on (64 KiB unless
  // sized before the first read), when nothing stands unread in the one it
  // has: a pass reads through a larger one.
  void size_buffer(std::size_t size);
  std::size_t buffer_size() const { return buf_.size(); }
  // Makes at least `need` bytes (at most the buffer's size) stand unread in
  // the buffer; how many stand there, fewer only at the end of the file or
  // when a read failed.
  std::size_t fill(std::size_t need);
  // What stands unread in the buffer, from `pos` on.
  std::span<const std::uint8_t> unread() const {
    return std::span<const std::uint8_t>(buf_).subspan(at_, len_ - at_);
  }
  // Hands out `n` bytes that stand unread.
  void skip(std::size_t n) {
    at_ += n;
    pos += n;
  }
  // Goes on reading from `offset` in the file.
  bool seek(std::uint64_t offset);

  // Up to `want` bytes, handed piece by piece to `use`; how many there were,
  // fewer only at the end of the file or when a read failed.
  template <typename Use>
  std::uint64_t take(std::uint64_t want, Use&& use) {
    std::uint64_t got = 0;
    while (got < want) {
      if (at_ == len_ && fill(1) == 0) break;
      std::size_t k = std::size_t(std::min<std::uint64_t>(want - got, len_ - at_));
      use(std::span<const std::uint8_t>(buf_).subspan(at_, k));
      skip(k);
      got += k;
    }
    return got;
  }
  // The same, appended to `out`, or passed over when `out` is null.
  std::uint64_t take_into(std::uint64_t want, std::vector<std::uint8_t>* out) {
    return take(want, [out](std::span<const std::uint8_t> piece) {
      if (out) out->insert(out->end(), piece.begin(), piece.end());
    });
  }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t at_ = 0, len_ = 0;  // buf_[at_, len_) is read and not yet handed out
};

enum class header_read { packet, end, short_tail, error };
enum class body_read { ok, cut_short, error };

bool open_packets(std::string_view dos_path, packet_reader& out);
// `end` when nothing is left, `short_tail` when fewer than 24 bytes are.
header_read read_header(packet_reader& r, net_header& h);
// Reads the node list and text into `body`. The size the header announces is
// checked against what the file still holds before any memory is taken.
body_read read_body(packet_reader& r, const net_header& h, std::vector<std::uint8_t>& body);
