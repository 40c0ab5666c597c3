/*
 * Prints the title lines centred on an 80-column screen.
 */
#include "base/console.h"
#include "front/front.h"

void show_info() {
  static const char* const lines[] = {
      "BRIMLET - version 1.10 released 05/19/91",
      "Written by Quillmoor",
      "Another Presentation of the Vellamore",
  };
  say("\r\n\r\n");
  for (const char* line : lines) {
    int len = int(std::string_view(line).size());
    // A 40-character line gets width 60, so 20 blanks precede it.
    say(strf("%*s\r\n", len / 2 + 40, line));
  }
}
