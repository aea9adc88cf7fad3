// What a scan request names: the folder a signature scan walks, the
// overseer, the local /24 over interface lists, and the nmap target setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../chat/chat_workspace.h"
#include "bots/bot_home.h"
#include "scanner/scan_targets.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"

TEST(ScanTargets, ResolveWorkspacePath) {
  const std::string root = chat_test::Workspace();
  struct Case {
    std::string path;
    std::string resolved;
  };
  const Case cases[] = {
      {"", root},
      {" \r\n", root},
      {"sub/dir", root + "/sub/dir"},
      {"sub/dir/ \t\r\n", root + "/sub/dir"},
      {"  lead", root + "/  lead"},  // leading blanks stay
      {"/usr/lib/../share//doc/.", "/usr/share/doc"},
      {"/", "/"},
      {"/..", "/"},
      {"C:\\Windows", root + "/C:\\Windows"},  // no drive letters: a name like any other
      {"\\srv\\x", root + "/\\srv\\x"},
      {"../outside", FullPathName(root + "/../outside")},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveWorkspacePath(c.path), c.resolved) << c.path;
}

TEST(ScanTargets, AnOverseerIsAValidNameWithAHome) {
  chat_test::Workspace();
  MakeDirectories(BotHomePath("Watcher_1"));
  chat_test::WriteFile(BotsRootPath() + "/filebot", "not a folder");
  EXPECT_EQ(ScanOverseer("Watcher_1"), "Watcher_1");
  EXPECT_EQ(ScanOverseer(""), "");
  EXPECT_EQ(ScanOverseer("nohome"), "");
  EXPECT_EQ(ScanOverseer("filebot"), "");
  EXPECT_EQ(ScanOverseer("has.dot"), "");
  EXPECT_EQ(ScanOverseer("../bots/Watcher_1"), "");
  EXPECT_EQ(ScanOverseer(std::string(41, 'a')), "");
  MakeDirectories(BotHomePath(std::string(40, 'b')));
  EXPECT_EQ(ScanOverseer(std::string(40, 'b')), std::string(40, 'b'));
}

TEST(ScanTargets, LocalSubnetOverInterfaceLists) {
  using platform::InterfaceAddress;
  const InterfaceAddress lo{"lo", true, true, {127, 0, 0, 1}};
  const InterfaceAddress down{"eth1", false, false, {10, 1, 2, 3}};
  const InterfaceAddress zero{"eth2", true, false, {0, 0, 0, 0}};
  const InterfaceAddress loopish{"dummy0", true, false, {127, 9, 9, 9}};
  const InterfaceAddress lan{"eth0", true, false, {192, 168, 7, 42}};
  const InterfaceAddress vpn{"tun0", true, false, {10, 8, 0, 5}};
  struct Case {
    const char* what;
    std::vector<InterfaceAddress> list;
    std::string subnet;
  };
  const Case cases[] = {
      {"nothing", {}, ""},
      {"only loopback and a down adapter", {lo, down}, ""},
      {"0.0.0.0 and 127/8 on other interfaces", {zero, loopish}, ""},
      {"the first good one wins, in list order", {lo, down, vpn, lan}, "10.8.0.0/24"},
      {"a /24 whatever the real prefix", {lan}, "192.168.7.0/24"},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalSubnetOf(c.list), c.subnet) << c.what;
}

TEST(ScanTargets, NmapTargetSetting) {
  const char* good[] = {"127.0.0.1", "10.0.0.0/8", "192.168.1.0/24", "0.0.0.0/0", "255.255.255.255/32",
                        "100.20.0.1", "::1"};
  for (const char* text : good) EXPECT_EQ(ParseNmapTarget(text), text);
  for (const char* text : {"127.0.0.1", "10.1.2.3", "10.1.2.3/32", "::1"}) EXPECT_TRUE(IsOneHostTarget(text)) << text;
  for (const char* text : {"10.0.0.0/8", "0.0.0.0/0", "0.0.0.0", "0.0.0.0/32", "1.2.3.4/31"})
    EXPECT_FALSE(IsOneHostTarget(text)) << text;
  // A zero-padded number is read as octal by resolvers ("010" is 8): shown
  // as one host, scanned as another. Only the canonical form is taken.
  const char* bad[] = {"",           "127.0.0",     "256.0.0.1",   "1.2.3.4/33",  "1.2.3.4/",   "1.2.3.4 ",
                       "-iL /etc",   "1.2.3.4;id",  "0001.2.3.4",  "example.com", "1.2.3.4/8/8", "010.0.0.1",
                       "10.0.0.01",  "00.0.0.0",    "127.000.0.1", "1.2.3.4/032", "1.2.3.4/00", "0x7f.0.0.1",
                       "::1/128",    "::",          "::2",         "::ffff:127.0.0.1", "0:0:0:0:0:0:0:1", " ::1"};
  for (const char* text : bad) EXPECT_EQ(ParseNmapTarget(text), "") << text;
}
