/*
 * Turns a net_header into its 24 bytes and back, field by field at fixed offsets; encode and
 * decode must use the same offsets, or one misreads what the other wrote.
 */
#include "packet/net_header.h"

#include "packet/coding.h"

// The fields leave no gap, the last ending at 22 + 2 = 24. On common platforms the struct itself
// is padded before sendtime, so it cannot be copied out as raw bytes.
void encode(const net_header& h, std::span<std::uint8_t, net_header_size> out) {
  put_u16(out.subspan(0), h.tonode);
  put_u16(out.subspan(2), h.touser);
  put_u16(out.subspan(4), h.fromnode);
  put_u16(out.subspan(6), h.fromuser);
  put_u16(out.subspan(maintype_at), h.maintype);
  put_u16(out.subspan(10), h.minortype);
  put_u16(out.subspan(12), h.listlen);
  put_u32(out.subspan(14), h.sendtime);
  put_u32(out.subspan(18), h.length);
  put_u16(out.subspan(22), h.method);
}

std::array<std::uint8_t, net_header_size> encode(const net_header& h) {
  std::array<std::uint8_t, net_header_size> out{};
  encode(h, std::span<std::uint8_t, net_header_size>(out));
  return out;
}

net_header decode(std::span<const std::uint8_t, net_header_size> in) {
  net_header h;
  h.tonode = get_u16(in.subspan(0));
  h.touser = get_u16(in.subspan(2));
  h.fromnode = get_u16(in.subspan(4));
  h.fromuser = get_u16(in.subspan(6));
  h.maintype = get_u16(in.subspan(maintype_at));
  h.minortype = get_u16(in.subspan(10));
  h.listlen = get_u16(in.subspan(12));
  h.sendtime = get_u32(in.subspan(14));
  h.length = get_u32(in.subspan(18));
  h.method = get_u16(in.subspan(22));
  return h;
}
