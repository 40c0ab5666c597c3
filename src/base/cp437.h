// Names on the wire are DOS names in code page 437; on disk they are the
// host's (UTF-8 here; the Windows seam turns UTF-8 into UTF-16). A received
// "M\x81LLER.TXT" is "MüLLER.TXT" on disk, and a sent "MüLLER.TXT" goes out
// as "M\x81LLER.TXT". Bytes below 0x80 are the same in both.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

std::string cp437_to_utf8(std::string_view dos);
// Nothing when the name holds a character code page 437 lacks, or is not
// UTF-8 at all.
std::optional<std::string> utf8_to_cp437(std::string_view utf8);
