#include "send/send_file.h"

#include <algorithm>
#include <ctime>

#include "front/console.h"
#include "front/stop.h"
#include "front/support.h"
#include "packet/packet_file.h"
#include "packet/packets.h"
#include "platform/disk.h"

namespace {

[[noreturn]] void read_failed(const std::string& path) {
  say(strf("\r\n\r\nError, could not read %s", path.c_str()));
  stop(1);
}

}  // namespace

void send_file(const settings& s, const std::string& path) {
  // The receiver takes the name up to the first zero byte of the 13-byte
  // field, so a longer name would arrive cut or run into the data.
  std::string name = stripfn(path);
  if (name.size() > max_sent_name) {
    say(strf("\r\n\r\nError, file name %s is longer than 12 characters", name.c_str()));
    stop(1);
  }

  disk::file in = disk::open_read(path);
  if (!in.is_open()) read_failed(path);
  auto size = disk::length(in);
  if (!size) read_failed(path);
  if (*size > max_send_size) {
    say(strf("\r\n\r\nSorry, files larger than %uk cannot be transmitted with Brimlet", 30u));
    stop(1);
  }

  // Header, name field and data, built in one buffer and written in one piece.
  std::vector<std::uint8_t> packet = packet_buffer(file_packet_header(
      s.destnode, s.thisnode, std::uint32_t(std::time(nullptr)), std::uint32_t(*size)));
  std::copy(name.begin(), name.end(), packet.begin() + net_header_size);

  auto data = std::span(packet).subspan(net_header_size + name_field_size);
  long long got = disk::read(in, data);
  if (got < 0 || std::uint64_t(got) != *size) read_failed(path);
  in.close();

  std::string outbound = s.datadir + "P0.NET";
  switch (append_whole(outbound, packet)) {
    case append_result::done:
      break;
    case append_result::cannot_open:
      say(strf("\r\n\r\nError, could not create %s", outbound.c_str()));
      stop(1);
    case append_result::cannot_write:
      say(strf("\r\n\r\nError occured while writing to %s", outbound.c_str()));
      stop(1);
  }

  say(strf("\r\n\r\nFile %s sent to node @%u, size=%ld bytes", path.c_str(), unsigned(s.destnode),
           long(*size)));
}
