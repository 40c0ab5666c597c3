// What one receive run holds open while it works through EXTERNAL.NET.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "front/settings.h"
#include "packet/net_header.h"
#include "packet/packet_file.h"
#include "receive/report.h"

struct receive_run {
  explicit receive_run(const settings& run_settings) : s(run_settings) {}

  const settings& s;
  report_file report;
  std::string inbound;   // EXTERNAL.NET in the data directory
  std::string outbound;  // P0.NET in the data directory
  packet_reader in;
  packet_appender out;
  bool extracted = false;  // at least one file was written
  bool refused = false;    // at least one file packet for us was turned down
};

// Ends the run on an error: the message goes to the screen and, with
// `to_report`, into the report; P0.NET is put back as it was at the start, so
// a later run passes no packet on twice; then do_exit mails the report under
// option F and the run stops with status 1.
[[noreturn]] void fail(receive_run& run, const std::string& message, bool to_report = true);

// Unpacks one file packet addressed to this system into the receive
// directory, or refuses it. Marks `h` done when the file was written.
void extract(receive_run& run, net_header& h, std::span<const std::uint8_t> text);
