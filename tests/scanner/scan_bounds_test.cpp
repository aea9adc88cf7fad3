// What bounds scanner work: a signature scan never enters the kernel's and
// devices' folders, passes over what is no regular file without waiting,
// stops at its time budget; the nmap target setting names one host, and a
// range never reaches nmap (a stand-in nmap first on PATH tells); a cancel
// ends the running work at once and lets the next in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../chat/chat_workspace.h"
#include "../platform/temp_folder.h"
#include "scanner/ordered_hasher.h"
#include "scanner/scan_routes.h"
#include "scanner/scan_targets.h"
#include "scanner/scan_work.h"
#include "scanner/scanner_settings.h"
#include "scanner/security_report.h"
#include "scanner/signature_db.h"
#include "scanner/signature_scan.h"
#include "support/disk_io.h"
#include "support/live_state.h"
#include "support/roots.h"

namespace {

void BoundsOneSignature() {
  MakeDirectories(SigsDir());
  chat_test::WriteFile(SignatureDbPath(), std::string(64, 'a') + "\n");
  ASSERT_EQ(LoadSignatureDb(), 1u);
}

// Waits until no scanner work runs (the work thread's last act).
bool BoundsScannerIdle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ScanBusy.load() != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST(ScanBounds, SystemFoldersEndTheScanAtOnce) {
  chat_test::Workspace();
  BoundsOneSignature();
  testing_files::TempFolder tree;
  ASSERT_EQ(::symlink("/proc/self", (tree / "self").c_str()), 0);
  const struct {
    std::string asked;
    std::string folder;
  } cases[] = {{"/proc/self", "/proc"}, {"/proc", "/proc"}, {"/sys/kernel", "/sys"}, {"/dev", "/dev"},
               {"/run/", "/run"},       {"/tmp/../proc/1", "/proc"}, {tree / "self", "/proc"}};
  for (const auto& c : cases) {
    ASSERT_EQ(ScanBusy.load(), 0);
    const ScanAnswer answer = ScanSigRoute(true, c.asked, "");
    EXPECT_EQ(answer.status, "400 Bad Request") << c.asked;
    EXPECT_NE(answer.body.find("\"error\":\"ERROR: a signature scan never enters " + c.folder), std::string::npos)
        << answer.body;
    EXPECT_EQ(ScanBusy.load(), 0) << c.asked;  // nothing started, the next scan is admitted
    // The scan itself refuses too (a root that became a link after the route).
    RunSignatureScan(c.asked, "", SignatureScanLimits{});
    const std::string report = chat_test::ReadFile(SecurityReportPath());
    EXPECT_NE(report.find("[sigscan] ERROR: a signature scan never enters " + c.folder), std::string::npos) << report;
  }
  // Names that only begin like one are ordinary folders.
  for (const char* path : {"/procfs", "/system", "/devices", "/running"}) EXPECT_EQ(SystemFolderOf(path), "") << path;
}

TEST(ScanBounds, OnlyRegularFilesAreReadAndLinksAreNotFollowed) {
  chat_test::Workspace();
  BoundsOneSignature();
  testing_files::TempFolder tree;
  chat_test::WriteFile(tree / "plain", "x");
  ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);  // nobody writes: a read would wait for ever
  ASSERT_EQ(::symlink("/proc/self/pagemap", (tree / "pagemap").c_str()), 0);
  ASSERT_EQ(::symlink("/proc", (tree / "proc").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (tree / "zero").c_str()), 0);
  RunSignatureScan(tree.path(), "", SignatureScanLimits{});
  const std::string report = chat_test::ReadFile(SecurityReportPath());
  EXPECT_NE(report.find("complete \xe2\x80\x94 1 files hashed, 0 match(es), 3 unreadable/skipped\n"),
            std::string::npos)
      << report;
}

TEST(ScanBounds, TheTimeBudgetStopsTheScanAndSaysWhatItCovered) {
  chat_test::Workspace();
  BoundsOneSignature();
  testing_files::TempFolder tree;
  for (int i = 0; i < 50; ++i) chat_test::WriteFile(tree / ("f" + std::to_string(i)), std::to_string(i));
  SignatureScanLimits limits;
  limits.timeBudget = std::chrono::milliseconds(0);
  RunSignatureScan(tree.path(), "", limits);
  std::string report = chat_test::ReadFile(SecurityReportPath());
  EXPECT_NE(report.find("complete \xe2\x80\x94 0 files hashed, 0 match(es), 0 unreadable/skipped (stopped at the "
                        "0-second time budget"),
            std::string::npos)
      << report;
  limits.timeBudget = std::chrono::seconds(60);
  RunSignatureScan(tree.path(), "", limits);
  report = chat_test::ReadFile(SecurityReportPath());
  EXPECT_NE(report.find("50 files hashed, 0 match(es), 0 unreadable/skipped\n"), std::string::npos) << report;

  // A file still being read at the deadline is given up: an endless one
  // (a kernel file through another mount) cannot outlast the budget.
  chat_test::WriteFile(tree / "big", std::string(300000, 'b'));
  FileHasher fileHasher;
  Digest digest{};
  EXPECT_TRUE(fileHasher.Hash(tree / "big", digest));
  fileHasher.GiveUpAt(std::chrono::steady_clock::now());
  EXPECT_FALSE(fileHasher.Hash(tree / "big", digest));
  // Likewise once a cancel is wanted, whatever the deadline.
  FileHasher cancelled;
  std::atomic<bool> endWanted{true};
  cancelled.GiveUpWhen(&endWanted);
  EXPECT_FALSE(cancelled.Hash(tree / "big", digest));

  // The setting: whole seconds from 1 to a day; anything else keeps the default.
  MakeDirectories(DataConfigDir());
  const struct {
    const char* line;
    int seconds;
  } cases[] = {{"scan.sigseconds = 5", 5},  {"SCAN.SigSeconds=86400", 86400}, {"scan.sigseconds = 0", 1800},
               {"scan.sigseconds = -3", 1800}, {"scan.sigseconds = 5s", 1800}, {"scan.sigseconds = 86401", 1800},
               {"scan.sigseconds =", 1800}};
  for (const auto& c : cases) {
    chat_test::WriteFile(MainConfigPath(), std::string(c.line) + "\n");
    EXPECT_EQ(LoadScannerSettings().sigSeconds, c.seconds) << c.line;
  }
  RemoveFile(MainConfigPath());
}

TEST(ScanBounds, TheNmapTargetIsOneHostAndARangeNeverRunsNmap) {
  chat_test::Workspace();
  MakeDirectories(DataConfigDir());
  testing_files::TempFolder bin;
  const std::string marker = bin / "ran";
  chat_test::WriteFile(bin / "nmap", "#!/bin/sh\necho \"$@\" >> '" + marker + "'\n");
  ASSERT_EQ(::chmod((bin / "nmap").c_str(), 0700), 0);
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath != nullptr ? oldPath : "";
  ::setenv("PATH", (bin.path() + ":" + savedPath).c_str(), 1);

  // A network range is many hosts; a zero-padded octet is another host to
  // a resolver (octal): each refused as written.
  constexpr const char* kRange = "must name one host (an IPv4 address or a /32), not a network range: ";
  constexpr const char* kPadded = "is not a canonical IPv4 address or prefix (no leading zero in a number) or ::1: ";
  const struct {
    const char* target;
    const char* refusal;
  } refused[] = {
      {"0.0.0.0/0", kRange},    {"10.0.0.0/8", kRange},  {"192.168.1.0/24", kRange}, {"127.0.0.0/8", kRange},
      {"1.2.3.4/31", kRange},   {"0.0.0.0", kRange},     {"010.0.0.1", kPadded},     {"127.0.0.01", kPadded},
      {"192.0.2.7/032", kPadded},
  };
  for (const auto& c : refused) {
    chat_test::WriteFile(MainConfigPath(), std::string("scan.nmaptarget = ") + c.target + "\n");
    const ScanAnswer answer = ScanNmapRoute(true, "");
    EXPECT_EQ(answer.status, "500 Internal Server Error") << c.target;
    EXPECT_NE(answer.body.find(std::string(c.refusal) + c.target), std::string::npos) << answer.body;
    EXPECT_EQ(ScanBusy.load(), 0) << c.target;
  }
  EXPECT_FALSE(PathExists(marker));
  // One host does run it: the stand-in is what a refusal would have run.
  for (const char* host : {"127.0.0.1", "192.0.2.7/32", "::1"}) {
    chat_test::WriteFile(MainConfigPath(), std::string("scan.nmaptarget = ") + host + "\n");
    EXPECT_EQ(ScanNmapRoute(true, "").status, "200 OK") << host;
    ASSERT_TRUE(BoundsScannerIdle());
  }
  EXPECT_EQ(chat_test::ReadFile(marker), "-F -T4 --host-timeout 30s 127.0.0.1\n-F -T4 --host-timeout 30s 192.0.2.7/32\n"
                                         "-F -T4 --host-timeout 30s -6 ::1\n");
  ::setenv("PATH", savedPath.c_str(), 1);
  RemoveFile(MainConfigPath());
}

TEST(ScanBounds, ACancelEndsTheRunningScanAtOnceAndLetsTheNextIn) {
  chat_test::Workspace();
  MakeDirectories(DataConfigDir());
  testing_files::TempFolder bin;
  const std::string pidFile = bin / "pid";
  // A scanner that never ends by itself (it ignores the polite signals too).
  chat_test::WriteFile(bin / "nmap", "#!/bin/sh\ntrap '' HUP TERM\necho $$ > '" + pidFile + ".new'\nmv '" + pidFile +
                                         ".new' '" + pidFile + "'\nwhile :; do sleep 1; done\n");
  ASSERT_EQ(::chmod((bin / "nmap").c_str(), 0700), 0);
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath != nullptr ? oldPath : "";
  ::setenv("PATH", (bin.path() + ":" + savedPath).c_str(), 1);
  chat_test::WriteFile(MainConfigPath(), "scan.nmaptarget = 127.0.0.1\n");

  EXPECT_EQ(ScanCancelRoute(true).status, "409 Conflict");  // nothing runs yet
  ASSERT_EQ(ScanNmapRoute(true, "").status, "200 OK");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!PathExists(pidFile) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(PathExists(pidFile));
  const std::string pid = chat_test::ReadFile(pidFile).substr(0, chat_test::ReadFile(pidFile).find('\n'));
  EXPECT_EQ(ScanNmapRoute(true, "").status, "409 Conflict");  // one piece of work at a time
  EXPECT_EQ(ScanCancelRoute(false).status, "403 Forbidden");
  EXPECT_EQ(ScanBusy.load(), 1);

  const ScanAnswer cancelled = ScanCancelRoute(true);
  EXPECT_EQ(cancelled.status, "200 OK");
  EXPECT_EQ(cancelled.body, "{\"ok\":true,\"cancelled\":true}");
  EXPECT_EQ(ScanBusy.load(), 0);  // answered once the work had ended
  // The killed scanner is gone (init may take a moment to reap what was
  // killed with its watchdog: a zombie no longer runs).
  const auto reaped = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto running = [&] {
    const std::string stat = chat_test::ReadFile("/proc/" + pid + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  };
  while (running() && std::chrono::steady_clock::now() < reaped)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(running());
  EXPECT_NE(chat_test::ReadFile(SecurityReportPath()).find("[nmap] cancelled"), std::string::npos);
  // The next scan is let in, and runs to its end.
  chat_test::WriteFile(bin / "nmap", "#!/bin/sh\necho done\n");
  EXPECT_EQ(ScanNmapRoute(true, "").status, "200 OK");
  ASSERT_TRUE(BoundsScannerIdle());
  EXPECT_NE(chat_test::ReadFile(SecurityReportPath()).find("[nmap] complete"), std::string::npos);
  ::setenv("PATH", savedPath.c_str(), 1);
  RemoveFile(MainConfigPath());
}

// Many pages starting and cancelling at once: a cancel ends the work that
// ran when it came, however soon the next is let in, and answers within
// its bound: 200 (ended) or 409 (nothing ran), never "still ending".
TEST(ScanBounds, CancelsUnderAStormOfStartsAnswerWithinTheirBound) {
  chat_test::Workspace();
  MakeDirectories(DataConfigDir());
  testing_files::TempFolder bin;
  chat_test::WriteFile(bin / "nmap", "#!/bin/sh\ntrap '' HUP TERM\nwhile :; do sleep 1; done\n");
  ASSERT_EQ(::chmod((bin / "nmap").c_str(), 0700), 0);
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath != nullptr ? oldPath : "";
  ::setenv("PATH", (bin.path() + ":" + savedPath).c_str(), 1);
  chat_test::WriteFile(MainConfigPath(), "scan.nmaptarget = 127.0.0.1\n");

  constexpr int kPeers = 50;
  std::atomic<int> slowest{0};
  std::atomic<int> stillEnding{0};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> peers;
  for (int p = 0; p < kPeers; ++p) {
    peers.emplace_back([&] {
      for (int round = 0; round < 3; ++round) {
        const std::string started = ScanNmapRoute(true, "").status;
        if (started != "200 OK" && started != "409 Conflict") ++unexpected;
        const auto asked = std::chrono::steady_clock::now();
        const std::string cancelled = ScanCancelRoute(true).status;
        const int took = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - asked)
                                              .count());
        if (took > slowest.load()) slowest.store(took);
        if (cancelled == "500 Internal Server Error") ++stillEnding;
        else if (cancelled != "200 OK" && cancelled != "409 Conflict") ++unexpected;
      }
    });
  }
  for (std::thread& peer : peers) peer.join();
  EXPECT_EQ(stillEnding.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_LT(slowest.load(), 5000);  // a cancel waits for one program's end, not another's start
  // Whatever the storm left running ends at one more cancel.
  bool ended = true;
  if (RequestScanCancel(std::chrono::seconds(10), ended)) {
    EXPECT_TRUE(ended);
  }
  EXPECT_TRUE(BoundsScannerIdle());
  // After the storm the next scan is let in and runs to its end.
  chat_test::WriteFile(bin / "nmap", "#!/bin/sh\necho done\n");
  EXPECT_EQ(ScanNmapRoute(true, "").status, "200 OK");
  ASSERT_TRUE(BoundsScannerIdle());
  EXPECT_NE(chat_test::ReadFile(SecurityReportPath()).find("[nmap] complete"), std::string::npos);
  ::setenv("PATH", savedPath.c_str(), 1);
  RemoveFile(MainConfigPath());
}
