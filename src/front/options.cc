#include <cstdint>

#include "front/front.h"
#include "front/support.h"

namespace {

// The value read as a decimal long (leading blanks and a sign accepted,
// stopping at the first non-digit), kept to its low 16 bits. Digits are
// accumulated modulo 65536, so any length of number gives its true residue.
std::uint16_t node_number(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint16_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::uint16_t(value * 10 + (text[i] - '0'));
  return negative ? std::uint16_t(-value) : value;
}

}  // namespace

void apply_options(const std::vector<std::string>& args, settings& s) {
  s.sendfile.clear();
  s.destnode = 0;
  s.globalfeedback = false;
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    const std::string& arg = *it;
    if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) {
      s.sendfile = arg;
      continue;
    }
    std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
    switch (arg.size() > 1 ? arg[1] : '\0') {
      case 'D':
      case 'd':
        s.datadir = value;
        checkslash(s.datadir);
        break;
      case 'R':
      case 'r':
        s.rcvdir = value;
        checkslash(s.rcvdir);
        break;
      case 'N':
      case 'n':
        s.destnode = node_number(value);
        break;
      case 'F':
      case 'f':
        s.globalfeedback = true;
        break;
      default:
        break;  // unknown options are ignored without a word
    }
  }
}
