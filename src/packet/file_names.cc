#include "packet/file_names.h"

#include <cstdint>

namespace {

std::string folded(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Code page 437 has one superscript digit, the two (0xFD); Windows reserves
// COM and LPT with any of its superscripts.
constexpr unsigned char superscript_two = 0xFD;

bool device_name(std::string_view stem) {
  std::string s = folded(stem);
  for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (s == device) return true;
  if (s.size() != 4 || (s.compare(0, 3, "com") != 0 && s.compare(0, 3, "lpt") != 0)) return false;
  unsigned char last = static_cast<unsigned char>(s[3]);
  return (last >= '0' && last <= '9') || last == superscript_two;
}

}  // namespace

std::string why_no_board_can_hold(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return "it is no file name";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return "it holds a control character";
  for (char c : name)
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      return "it holds a character Windows does not allow in names (< > : \" / \\ | ? *)";
  if (name.back() == '.' || name.back() == ' ') return "it ends with a dot or a blank";
  // Windows takes a device name with any extension, and blanks before the
  // dot, as the device.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (device_name(stem)) return "it is the name of a device on Windows";
  return "";
}
