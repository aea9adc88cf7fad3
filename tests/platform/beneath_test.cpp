#include "platform/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/exclusive_file.h"
#include "platform/files.h"
#include "platform/streamed_files.h"
#include "tests/platform/temp_folder.h"

namespace {

using testing_files::TempFolder;

std::string ReadBeneath(const std::string& path) {
  std::string out;
  return platform::ReadWholeFile(path, out).ok() ? out : "<unreadable>";
}

// Names and bytes of what a folder holds (no recursion).
std::string Listing(const std::string& folder) {
  std::vector<platform::DirEntry> entries;
  EXPECT_TRUE(platform::ListDirectory(folder, entries).ok()) << folder;
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::string out;
  for (const auto& entry : entries) out += entry.name + "=" + ReadBeneath(folder + "/" + entry.name) + ";";
  return out;
}

// The writers' guard for the length of a test.
class Guarded {
 public:
  explicit Guarded(const std::string& root) { platform::GuardWritesBeneath(root); }
  ~Guarded() { platform::GuardWritesBeneath(""); }
};

// root/real/sub is a folder; root/link leads to a folder outside; the other
// plants stand where a folder is expected.
struct Plants {
  TempFolder tmp;
  std::string root = tmp / "root";
  std::string outside = tmp / "outside";
  Plants() {
    for (const std::string& folder : {root, outside, root + "/real", root + "/real/sub"})
      EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    EXPECT_TRUE(platform::WriteWholeFile(outside + "/x", "outside\n").ok());
    EXPECT_EQ(::symlink(outside.c_str(), (root + "/link").c_str()), 0);
    EXPECT_EQ(::symlink(outside.c_str(), (root + "/real/inner").c_str()), 0);
    EXPECT_EQ(::symlink((tmp / "gone").c_str(), (root + "/dangling").c_str()), 0);
    EXPECT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    EXPECT_TRUE(platform::WriteWholeFile(root + "/file", "file\n").ok());
    EXPECT_EQ(::symlink(root.c_str(), (tmp / "root-by-link").c_str()), 0);
  }
};

TEST(Beneath, AFolderIsReachedOnlyWithoutALinkBelowTheRoot) {
  Plants p;
  const struct {
    const char* relative;
    int error;
  } rows[] = {
      {"", 0},
      {"real/sub", 0},
      {"./real//sub/", 0},
      {"link", ELOOP},
      {"link/sub", ELOOP},
      {"real/inner", ELOOP},
      {"dangling", ELOOP},
      {"dangling/x", ELOOP},
      {"fifo", ENOTDIR},
      {"file/x", ENOTDIR},
      {"missing/x", ENOENT},
      {"real/../real", EXDEV},
  };
  for (const platform::BeneathWay way : {platform::BeneathWay::Best, platform::BeneathWay::ComponentWalk}) {
    for (const std::string& root : {p.root, p.tmp / "root-by-link"}) {  // the root itself may be a link
      for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.relative) + " below " + root +
                     (way == platform::BeneathWay::Best ? " (one call)" : " (walk)"));
        int fd = -1;
        const platform::Status opened = platform::OpenFolderBeneath(root, row.relative, fd, way);
        EXPECT_EQ(opened.error, row.error) << opened.Reason();
        if (opened.ok()) {
          EXPECT_EQ(::fsync(fd), 0);  // opened for syncing, not only as a path
          ::close(fd);
        }
      }
    }
  }
}

TEST(Beneath, NoWriterGoesThroughWhatWasPlantedInAFolderOnTheWay) {
  Plants p;
  const std::string kept = p.root + "/real/sub/kept";
  ASSERT_TRUE(platform::WriteWholeFile(kept, "kept\n").ok());
  const unsigned outsideRights = platform::Stat(p.outside + "/x").permissions;
  Guarded guard(p.root);
  // Each writer as it is called on a path whose folder is `folder`.
  const struct {
    const char* what;
    std::function<platform::Status(const std::string& folder)> write;
  } writers[] = {
      {"append", [](const std::string& f) { return platform::AppendToFile(f + "/x", "line\n"); }},
      {"replace", [](const std::string& f) { return platform::ReplaceFileAtomically(f + "/x", "new\n"); }},
      {"fresh",
       [](const std::string& f) {
         std::string temp;
         return platform::WriteFileForRename(f + "/n", "new\n", temp);
       }},
      {"whole", [](const std::string& f) { return platform::WriteWholeFile(f + "/x", "new\n"); }},
      {"exclusive", [](const std::string& f) { return platform::CreateFileExclusively(f + "/n", "new\n"); }},
      {"mkdir", [](const std::string& f) { return platform::MakeDirectory(f + "/d", 0700); }},
      {"remove", [](const std::string& f) { return platform::RemoveFile(f + "/x"); }},
      {"rename in", [&](const std::string& f) { return platform::RenamePath(kept, f + "/x"); }},
      {"rename out", [&](const std::string& f) { return platform::RenameNoReplace(f + "/x", kept + ".moved"); }},
      {"link", [](const std::string& f) { return platform::LinkPath(f + "/x", f + "/second"); }},
      {"chmod", [](const std::string& f) { return platform::SetPermissions(f + "/x", 0777); }},
      {"streamed",
       [](const std::string& f) {
         platform::Status status;
         const platform::StreamedReplacement begun =
             platform::StreamedReplacement::Begin(f + "/x", 0600, status);
         return status;
       }},
  };
  const struct {
    const char* folder;
    int error;
  } plants[] = {{"link", ELOOP}, {"real/inner", ELOOP}, {"dangling", ELOOP}, {"fifo", ENOTDIR}};
  for (const auto& plant : plants) {
    for (const auto& writer : writers) {
      SCOPED_TRACE(std::string(writer.what) + " in " + plant.folder);
      const platform::Status written = writer.write(p.root + "/" + plant.folder);
      EXPECT_EQ(written.error, plant.error) << written.Reason();
      EXPECT_STREQ(written.call, "resolve");
    }
  }
  EXPECT_EQ(Listing(p.outside), "x=outside\n;");
  EXPECT_EQ(ReadBeneath(kept), "kept\n");
  EXPECT_EQ(::access((p.tmp / "gone").c_str(), F_OK), -1);

  // In a real folder the same writers work.
  ASSERT_TRUE(platform::AppendToFile(p.root + "/real/sub/log", "one\n").ok());
  ASSERT_TRUE(platform::ReplaceFileAtomically(p.root + "/real/sub/state", "s").ok());
  ASSERT_TRUE(platform::CreateFileExclusively(p.root + "/real/sub/archive", "a").ok());
  ASSERT_TRUE(platform::RenameNoReplace(kept, p.root + "/real/kept").ok());
  EXPECT_EQ(Listing(p.root + "/real/sub"), "archive=a;log=one\n;state=s;");

  // The last component: a link there is refused by writers that open the
  // name, and a FIFO never stalls them.
  ASSERT_EQ(::symlink((p.outside + "/x").c_str(), (p.root + "/real/leaf").c_str()), 0);
  ASSERT_EQ(::mkfifo((p.root + "/real/pipe").c_str(), 0600), 0);
  EXPECT_EQ(platform::AppendToFile(p.root + "/real/leaf", "line\n").error, ELOOP);
  EXPECT_EQ(platform::WriteWholeFile(p.root + "/real/leaf", "new\n").error, ELOOP);
  EXPECT_EQ(platform::SetPermissions(p.root + "/real/leaf", 0777).error, ELOOP);
  EXPECT_EQ(platform::WriteWholeFile(p.root + "/real/pipe", "new\n").error, ENXIO);
  EXPECT_EQ(Listing(p.outside), "x=outside\n;");
  EXPECT_EQ(platform::Stat(p.outside + "/x").permissions, outsideRights);

  // Nor is a folder listed through a link: what it holds would pass for
  // the root's own.
  std::vector<platform::DirEntry> entries;
  EXPECT_EQ(platform::ListDirectory(p.root + "/link", entries).error, ELOOP);
  EXPECT_EQ(platform::ListDirectory(p.root + "/real/inner", entries).error, ELOOP);
  EXPECT_EQ(platform::ListDirectory(p.root + "/fifo", entries).error, ENOTDIR);
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(platform::ListDirectory(p.root, entries).ok());

  // Paths outside the guarded root are left as they stand.
  ASSERT_TRUE(platform::AppendToFile(p.tmp / "root-by-link/link/x", "through\n").ok());
  EXPECT_EQ(ReadBeneath(p.outside + "/x"), "outside\nthrough\n");
  EXPECT_TRUE(platform::ListDirectory(p.tmp / "root-by-link/link", entries).ok());
}

TEST(Beneath, PlantedOnTheWayNamesTheFirstEntryThatIsNoFolder) {
  Plants p;
  Guarded guard(p.root + "/");
  EXPECT_EQ(platform::PlantedOnTheWay(p.root + "/real/sub/x"), "");
  EXPECT_EQ(platform::PlantedOnTheWay(p.root + "/missing/deeper/x"), "");
  EXPECT_EQ(platform::PlantedOnTheWay(p.root + "/link/x"), p.root + "/link");
  EXPECT_EQ(platform::PlantedOnTheWay(p.root + "/real/inner/a/x"), p.root + "/real/inner");
  EXPECT_EQ(platform::PlantedOnTheWay(p.root + "/fifo/x"), p.root + "/fifo");
  EXPECT_EQ(platform::PlantedOnTheWay(p.root + "/link"), "");  // the last component is not a folder on the way
  EXPECT_EQ(platform::PlantedOnTheWay(p.tmp / "root-by-link/link/x"), "");  // not below the root as written
}

}  // namespace
