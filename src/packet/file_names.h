// The names a file packet may carry: one set of rules for the sender and the
// receiver, so a name one board sends is a name every board takes.
#pragma once

#include <string>
#include <string_view>

// Why no board could hold a file of this name, or empty when every one can.
// `name` is a base name as it travels, in code page 437. Refused are the
// names Windows cannot hold as files, whatever the host: its device names
// with or without an extension and in any case (CON, PRN, AUX, NUL, COM0 to
// COM9, LPT0 to LPT9, COM and LPT with a superscript digit, CONIN$,
// CONOUT$), its reserved characters, a trailing dot or blank; and control
// bytes, which no console shows.
std::string why_no_board_can_hold(std::string_view name);
