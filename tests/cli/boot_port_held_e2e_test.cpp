// "mw boot" on a port that another program holds: the real mw against a
// loopback listener that never answers. The boot waits a short while for
// the port without claiming the data root, so a resident on another port
// owns the root and takes writes meanwhile, and then ends with an error;
// when the port comes free within the wait, the boot serves it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "../platform/process_scan.h"
#include "../server/test_server.h"
#include "interactive_child.h"
#include "mw_process.h"
#include "port_squatter.h"

namespace {

using testing_mw::InteractiveChild;
using testing_mw::MwWorld;
using testing_mw::PortSquatter;

std::uint16_t HeldBootPort() {
  std::uint16_t port = testing_server::FreePort();
  while (port == 9999) port = testing_server::FreePort();
  return port;
}

std::string HeldBootWaitLine(std::uint16_t port) {
  return "Marrowin: port " + std::to_string(port) + " is held by another process";
}

bool HeldBootServes(std::uint16_t port) {
  return testing_proc::Eventually([&] { return ProbeResident(port) == kProbeSameVersion; }, std::chrono::seconds(60));
}

std::string HeldBootAnswer(const testing_mw::MwRun& run) { return run.out + testing_mw::WithoutNotices(run.err); }

TEST(BootPortHeld, GivesUpWithAnErrorAndNeverHoldsTheDataRoot) {
  MwWorld world;
  const std::uint16_t held = HeldBootPort();
  PortSquatter squatter(held, PortSquatter::Mode::kSilent);
  ASSERT_TRUE(squatter.Holds());
  InteractiveChild boot(world, world.Args(held, {"boot"}));
  ASSERT_TRUE(boot.WaitForError(HeldBootWaitLine(held))) << boot.err();

  // While the boot waits for its port, a resident on another port owns the
  // data root: its writes are its own, not forwarded to the silent port.
  const std::uint16_t other = HeldBootPort();
  testing_mw::ResidentGuard stopOther(other, world.conf());
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t otherPid = world.Start(world.Args(other, {"boot"}), dup(devNull), dup(devNull), devNull);
  close(devNull);
  ASSERT_GT(otherPid, 0);
  ASSERT_TRUE(HeldBootServes(other));
  EXPECT_EQ(HeldBootAnswer(world.Run(other, {"enroll", world.work()})).rfind("OK: enrolled", 0), 0u);
  EXPECT_EQ(HeldBootAnswer(world.Run(other, {"fsmk:file <path>n.txt</path><content>new</content>"})),
            "OK: created file n.txt v1\n");

  EXPECT_EQ(boot.Wait(60000), 1) << boot.err();
  // The holder named: this test's own process.
  EXPECT_NE(boot.err().find("Marrowin: the resident could not bind port " + std::to_string(held) + ": 127.0.0.1:" +
                            std::to_string(held) + " is held by process " + std::to_string(getpid())),
            std::string::npos)
      << boot.err();
  EXPECT_NE(boot.err().find("without claiming the data root"), std::string::npos) << boot.err();

  EXPECT_TRUE(testing_mw::StopResident(other, world.conf()));
  int status = 0;
  EXPECT_EQ(waitpid(otherPid, &status, 0), otherPid);
}

// A port that comes free while the boot waits (a resident just stopping
// closes its listener) is taken, and the boot serves it.
TEST(BootPortHeld, ServesAPortThatComesFreeWithinTheWait) {
  MwWorld world;
  const std::uint16_t port = HeldBootPort();
  auto squatter = std::make_unique<PortSquatter>(port, PortSquatter::Mode::kCloseAtOnce);
  ASSERT_TRUE(squatter->Holds());
  InteractiveChild boot(world, world.Args(port, {"boot"}));
  testing_mw::ResidentGuard stop(port, world.conf());  // stopped before the child is waited for
  ASSERT_TRUE(boot.WaitForError(HeldBootWaitLine(port))) << boot.err();
  squatter.reset();
  ASSERT_TRUE(HeldBootServes(port)) << boot.err();
  EXPECT_EQ(HeldBootAnswer(world.Run(port, {"fsmk:file <path>n.txt</path><content>new</content>"})),
            "OK: created file n.txt v1\n");
  EXPECT_TRUE(testing_mw::StopResident(port, world.conf()));
  EXPECT_EQ(boot.Wait(60000), 0) << boot.err();
}

}  // namespace
