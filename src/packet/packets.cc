/*
 * Builds the headers of file and mail packets, makes the buffers they go out in, and reads names
 * and titles from packet text. packet_buffer takes its size from the header's listlen and length,
 * so both must be final before it is called.
 */
#include "packet/packets.h"

#include <algorithm>

#include "base/support.h"

net_header file_packet_header(std::uint16_t tonode, std::uint16_t fromnode,
                              std::uint32_t sendtime, std::uint32_t file_size) {
  net_header h;
  h.tonode = tonode;
  h.touser = 0;
  h.fromnode = fromnode;
  h.fromuser = 1;
  h.maintype = MAIN_TYPE_FILE;
  h.minortype = MINOR_TYPE_FILE;
  h.listlen = 0;
  h.sendtime = sendtime;
  // The name field counts as text: a file of 1000 bytes gives a length of 1013. The sum is 32 bits
  // wide, so file_size must not exceed 4294967282.
  h.length = file_size + std::uint32_t(name_field_size);
  h.method = 0;
  return h;
}

net_header mail_packet_header(std::uint32_t sendtime, std::uint32_t text_size) {
  net_header h;
  h.tonode = 0;
  h.touser = 1;
  h.fromnode = 0;
  h.fromuser = 0xFFFF;
  h.maintype = MAIN_TYPE_MAIL;
  h.minortype = 0;
  h.listlen = 0;
  h.sendtime = sendtime;
  h.length = text_size;
  h.method = 0;
  return h;
}

std::vector<std::uint8_t> packet_buffer(const net_header& h) {
  // With listlen 2 and length 10 this is 24 + 4 + 10 = 38 bytes.
  std::uint64_t size = net_header_size + body_size(h);
  std::vector<std::uint8_t> packet = malloca(size);
  packet.resize(std::size_t(size));
  encode(h, std::span<std::uint8_t, net_header_size>(packet.data(), net_header_size));
  return packet;
}

bool is_file_packet_for(const net_header& h, std::uint16_t thisnode) {
  return h.minortype == MINOR_TYPE_FILE && h.tonode == thisnode;
}

namespace {

std::string up_to_zero(std::span<const std::uint8_t> bytes) {
  auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t(0));
  return std::string(bytes.begin(), end);
}

}  // namespace

std::string carried_name(std::span<const std::uint8_t> text) {
  // A field with no zero byte yields all 13 characters; the minimum keeps first() within a shorter
  // text.
  return up_to_zero(text.first(std::min(text.size(), name_field_size)));
}

std::string mail_title_of(std::span<const std::uint8_t> text) { return up_to_zero(text); }
