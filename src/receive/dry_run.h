// A receive run that only says what it would do (--dry-run).
#pragma once

#include "base/settings.h"

// Reads EXTERNAL.NET and prints, one line per packet, what a receive run
// would do with it, then a summary. Changes no file.
void dry_receive(const settings& s);
