// Receiving: the pass over EXTERNAL.NET.
#pragma once

#include <optional>

#include "base/settings.h"

// Unpacks the file packets for this system, passes every packet on into
// P0.NET and deletes EXTERNAL.NET. Returns 1 when a file was extracted, else
// 0. Stops the run when anything of the pass fails, when EXTERNAL.NET was
// damaged, and (through do_exit) whenever the report is mailed.
// `claimed_waits`: what claimed_inbound_waits said, when it was asked just
// before under the lock (only this program makes or takes the claimed file).
int do_receive(const settings& s, std::optional<bool> claimed_waits = std::nullopt);
// Whether a pass that stopped left a claimed EXTERNAL.NET for the next one.
bool claimed_inbound_waits(const settings& s);
