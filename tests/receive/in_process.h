// A receive run inside the test's own process, where the seam's fault sites
// reach it, on a node with empty data and receive directories.
#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/settings.h"
#include "base/stop.h"
#include "files.h"
#include "platform/disk.h"
#include "receive/do_receive.h"

struct InProcessRun : testing::Test {
  temp_dir t;
  settings s;
  std::string file(const std::string& name) { return read_file(t / name).value_or("<missing>"); }
  void SetUp() override {
    make_dir(t / "data");
    make_dir(t / "rcv");
    s.thisnode = 2;
    s.datadir = t.path + "/data/";
    s.rcvdir = t.path + "/rcv/";
  }
  void TearDown() override { disk::clear_faults(); }
  // Its status and what it printed.
  std::pair<int, std::string> run() {
    testing::internal::CaptureStdout();
    int status = 0;
    try {
      do_receive(s);
    } catch (const run_stopped& stopped) {
      status = stopped.status;
    }
    return {status, testing::internal::GetCapturedStdout()};
  }
};
