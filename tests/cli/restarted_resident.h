// A fixture for tests that stop their resident and start it again over the
// same data root: a resident of the test's own on a free loopback port
// (never 9999) with its own configuration and HOME, started by the first
// `mw` run after each stop, and stopped when the test ends however it ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../server/test_server.h"
#include "mw_process.h"

namespace testing_mw {

class RestartedResidentTest : public ::testing::Test {
 protected:
  // The answer of one `mw <words>` run against this test's resident.
  std::string Mw(const std::vector<std::string>& words) {
    MwRun run = world_.Run(port_, words);
    EXPECT_TRUE(run.finished) << words.front() << "\n" << run.err;
    return AnswerOf(run);
  }
  // Stops the resident and checks that the port went quiet.
  void StopResident() {
    ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf()));
    ASSERT_EQ(ProbeResident(port_), kProbeNothing);
  }

  MwWorld world_;
  std::uint16_t port_ = [] {
    std::uint16_t port = testing_server::FreePort();
    while (port == 9999) port = testing_server::FreePort();
    return port;
  }();
  ResidentGuard guard_{port_, world_.conf()};
};

}  // namespace testing_mw
