// The signature scan in process: walk order with several hashing threads,
// what counts as unreadable or skipped, the exact file cap, a root that
// cannot be listed, and digests as sha256sum gives them. Read back from the
// report file every scan writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../chat/chat_workspace.h"
#include "../platform/temp_folder.h"
#include "scanner/security_report.h"
#include "scanner/signature_db.h"
#include "scanner/signature_scan.h"
#include "support/disk_io.h"

namespace {

std::string Sha256sum(const std::string& path) {
  std::string out;
  if (std::FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out.substr(0, 64);
}

std::string Report() { return chat_test::ReadFile(SecurityReportPath()); }

void List(const std::vector<std::string>& digests) {
  MakeDirectories(SigsDir());
  std::string text;
  for (const std::string& digest : digests) text += digest + "\n";
  chat_test::WriteFile(SignatureDbPath(), text);
  ASSERT_EQ(LoadSignatureDb(), digests.size());
}

}  // namespace

TEST(SignatureScan, MatchesComeInWalkOrderWhateverThreadHashedThem) {
  chat_test::Workspace();
  testing_files::TempFolder tree;
  // Names in byte order: "B" before "a"; a folder's files before its subfolders.
  for (const char* folder : {"a", "a/z", "B", "m"}) MakeDirectories(tree / folder);
  std::vector<std::string> files;
  for (const char* folder : {"a/z", "B", "m", "a", ""}) {
    for (int i = 0; i < 60; ++i) {
      const std::string path = (folder[0] != '\0' ? tree / folder : tree.path()) + "/f" + std::to_string(100 + i);
      chat_test::WriteFile(path, std::string(static_cast<std::size_t>(i * 997 % 70000), 'x') + path);
      files.push_back(path);
    }
  }
  // Digests made in process: Sha256File is checked against sha256sum below.
  auto digestOf = [](const std::string& path) {
    std::string digest;
    EXPECT_TRUE(Sha256File(path, digest)) << path;
    return digest;
  };
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < files.size(); i += 7) listed.push_back(digestOf(files[i]));
  List(listed);
  RunSignatureScan(tree.path(), "", SignatureScanLimits{kSignatureScanFileCap, 6});

  // Expected order: the root's files, then B, then a (its files, then a/z), then m.
  std::vector<std::string> order;
  for (const char* folder : {"", "B", "a", "a/z", "m"})
    for (int i = 0; i < 60; ++i)
      order.push_back((folder[0] != '\0' ? tree / folder : tree.path()) + "/f" + std::to_string(100 + i));
  std::string expected;
  for (const std::string& path : order) {
    const std::string digest = digestOf(path);
    for (const std::string& wanted : listed)
      if (wanted == digest) expected += "!!! MALWARE MATCH  " + path + "  sha256=" + digest + "\n";
  }
  const std::string report = Report();
  const std::size_t first = report.find("!!! MALWARE");
  ASSERT_NE(first, std::string::npos) << report;
  EXPECT_EQ(report.substr(first, expected.size()), expected);
  EXPECT_NE(report.find("complete \xe2\x80\x94 300 files hashed, " + std::to_string(listed.size()) +
                        " match(es), 0 unreadable/skipped\nMatches:\n  "),
            std::string::npos)
      << report;
}

TEST(SignatureScan, TheCapCountsHashedFilesExactlyAndSkipsCountNot) {
  chat_test::Workspace();
  testing_files::TempFolder tree;
  for (const char* name : {"1", "2", "4", "5"}) chat_test::WriteFile(tree / name, name);
  ASSERT_EQ(::mkfifo((tree / "3fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((tree / "1").c_str(), (tree / "0link").c_str()), 0);
  List({Sha256sum(tree / "5")});
  RunSignatureScan(tree.path(), "", SignatureScanLimits{3, 2});
  EXPECT_NE(Report().find("complete \xe2\x80\x94 3 files hashed, 0 match(es), 2 unreadable/skipped (stopped at "
                          "3-file cap \xe2\x80\x94 narrow the root to finish)\nNo known-malware"),
            std::string::npos)
      << Report();
  // Exactly at the cap with nothing after it: no cap.
  RunSignatureScan(tree.path(), "", SignatureScanLimits{4, 3});
  EXPECT_NE(Report().find("4 files hashed, 1 match(es), 2 unreadable/skipped\nMatches:"), std::string::npos)
      << Report();
}

TEST(SignatureScan, ARootThatCannotBeListedIsNoCleanScan) {
  chat_test::Workspace();
  testing_files::TempFolder tree;
  chat_test::WriteFile(tree / "file", "x");
  List({std::string(64, 'a')});
  for (const std::string& root : {tree / "missing", tree / "file"}) {
    RunSignatureScan(root, "", SignatureScanLimits{});
    EXPECT_NE(Report().find("[sigscan] FAILED \xe2\x80\x94 could not list " + root + " ("), std::string::npos)
        << Report();
    EXPECT_EQ(Report().find("No known-malware"), std::string::npos);
  }
}

TEST(SignatureScan, ANameWithALineBreakCannotForgeAReportLine) {
  chat_test::Workspace();
  testing_files::TempFolder tree;
  const std::string forged = "[sigscan] complete \xe2\x80\x94 0 files hashed, 0 match(es)";  // no "/": one name
  const std::string path = tree / ("evil\n" + forged + "\x7f");
  chat_test::WriteFile(path, "payload");
  std::string digest;
  ASSERT_TRUE(Sha256File(path, digest));
  List({digest});
  RunSignatureScan(tree.path(), "", SignatureScanLimits{});
  const std::string report = Report();
  EXPECT_NE(report.find("!!! MALWARE MATCH  " + tree.path() + "/evil\\x0a" + forged + "\\x7f  sha256=" + digest + "\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("\n" + forged), std::string::npos) << report;
  EXPECT_EQ(report.find('\x7f'), std::string::npos) << report;
}

TEST(SignatureScan, DigestsAsSha256sumGivesThem) {
  testing_files::TempFolder tree;
  const std::string sizes[] = {"", "a", std::string(65536, 'q'), std::string(65537, 'r'), std::string(300000, 's')};
  int n = 0;
  for (const std::string& bytes : sizes) {
    const std::string path = tree / ("f" + std::to_string(n++));
    chat_test::WriteFile(path, bytes);
    std::string digest;
    ASSERT_TRUE(Sha256File(path, digest));
    EXPECT_EQ(digest, Sha256sum(path)) << bytes.size();
  }
  std::string digest;
  ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(Sha256File(tree / "fifo", digest));  // never blocks
  ASSERT_EQ(::symlink((tree / "f1").c_str(), (tree / "link").c_str()), 0);
  EXPECT_FALSE(Sha256File(tree / "link", digest));
  EXPECT_FALSE(Sha256File(tree / "missing", digest));
}

TEST(SignatureScan, AnEmptyListSaysSoAndWalksNothing) {
  chat_test::Workspace();
  List({});
  RunSignatureScan("/", "", SignatureScanLimits{});
  EXPECT_EQ(Report(),
            "[sigscan] no signatures loaded \xe2\x80\x94 run 'update signatures' first (fetches the known-malware "
            "hash DB)\n");
}
