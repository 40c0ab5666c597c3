// The two kinds of packet this program makes, and what it reads out of them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packet/net_header.h"

// A file packet's text starts with the file's base name, zero-padded.
constexpr std::size_t name_field_size = 13;
// The longest name that leaves at least one zero byte in the name field.
constexpr std::size_t max_sent_name = name_field_size - 1;

net_header file_packet_header(std::uint16_t tonode, std::uint16_t fromnode,
                              std::uint32_t sendtime, std::uint32_t file_size);

// The feedback mail to user 1 of this system; text_size is title, zero byte
// and body together.
net_header mail_packet_header(std::uint32_t sendtime, std::uint32_t text_size);

// A whole packet in one buffer: the encoded header, then listlen x 2 + length
// zero bytes for the caller to fill.
std::vector<std::uint8_t> packet_buffer(const net_header& h);

// Whether this system is to unpack the packet; the main type is not looked at.
bool is_file_packet_for(const net_header& h, std::uint16_t thisnode);

// The name a file packet carries: its name field up to the first zero byte.
// The text must hold the whole name field.
std::string carried_name(std::span<const std::uint8_t> text);

// A mail packet's title: its text up to the first zero byte.
std::string mail_title_of(std::span<const std::uint8_t> text);
