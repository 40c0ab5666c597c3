// A node ready for receive runs: BRIMLET.CFG for node 2 with its data and
// receive directories, and helpers to fill EXTERNAL.NET and read the results.
#pragma once

#include <gtest/gtest.h>

#include "harness.h"
#include "receive/receive_packets.h"

struct ReceiveRun : testing::Test {
  temp_dir t;
  void SetUp() override {
    make_dir(t / "data");
    make_dir(t / "rcv");
    write_file(t / "BRIMLET.CFG", "Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n");
  }
  void inbound(const std::vector<packet>& packets) {
    write_file(t / "data/EXTERNAL.NET", packet_bytes(packets));
  }
  std::string file(const std::string& name) {
    return read_file(t / name).value_or("<missing>");
  }
  std::vector<packet> packets_in(const std::string& name) {
    return parse_packets(read_file(t / name).value_or(""));
  }
  run_result receive(std::vector<std::string> args = {}, run_options opt = {}) {
    return run_brimlet(t.path, args, opt);
  }
};

