#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "platform/files.h"
#include "tests/vcstore/store_fixture.h"
#include "vcstore/copy_links.h"
#include "vcstore/loader.h"
#include "vcstore/version_bytes.h"

namespace {

class CopyLinks : public StoreTest {
 protected:
  CopyLinks() {
    VcPolicy policy;
    policy.watch = false;
    store_ = CreateVcStore(work_.path(), policy, "alice");
  }
  static struct stat Info(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
  }
  static bool SameFile(const std::string& a, const std::string& b) {
    const struct stat x = Info(a);
    const struct stat y = Info(b);
    return x.st_ino == y.st_ino && x.st_dev == y.st_dev;
  }
  // Every version's bytes, oldest first ("-" for a tombstone).
  static std::vector<std::string> Chain(const mrw::File& file) {
    std::vector<std::string> chain;
    for (const VersionRecord& record : file.history) {
      std::string bytes;
      chain.push_back(record.tombstone ? "-" : ReadVersionBytes(record, bytes) ? bytes : "<unreadable>");
    }
    return chain;
  }
  void Reload() {
    VcPolicy policy;
    policy.watch = false;
    store_ = CreateVcStore(work_.path(), policy, "bob");
    ASSERT_NE(store_, nullptr);
  }
};

// A revert and a restore repeat bytes a copy already holds: the new mirror
// copy is that copy under a second name. Later saves, a delete, an edit
// while no store runs and a reload leave every older version as it was.
TEST_F(CopyLinks, EqualCopiesAreOneFileAndLaterSavesKeepEveryVersion) {
  mrw::File* file = Create("a.txt", "one\n");
  Save(file, "two\n");
  Save(file, "one\n");  // a revert to v1
  EXPECT_TRUE(SameFile(Mirror("a.txt"), Archive("a.txt", 1)));
  Save(file, "three\n");
  EXPECT_TRUE(SameFile(Archive("a.txt", 3), Archive("a.txt", 1)));
  EXPECT_EQ(Info(Mirror("a.txt")).st_nlink, 1u);
  ASSERT_TRUE(store_->TombstoneFile(file));
  ASSERT_TRUE(store_->UndeleteFile(file));
  // The tombstone went to the archive; the restored copy is that file.
  EXPECT_TRUE(SameFile(Mirror("a.txt"), Archive("a.txt", 4)));
  Save(file, "four\n");
  EXPECT_EQ(Read(Archive("a.txt", 1)), "one\n");
  EXPECT_EQ(Read(Archive("a.txt", 2)), "two\n");
  EXPECT_EQ(Read(Archive("a.txt", 3)), "one\n");
  EXPECT_EQ(Read(Archive("a.txt", 4)), "three\n");
  EXPECT_EQ(Read(Archive("a.txt", 5)), "three\n");
  EXPECT_EQ(Read(Mirror("a.txt")), "four\n");
  const std::vector<std::string> chain = Chain(*file);
  EXPECT_EQ(chain, (std::vector<std::string>{"one\n", "two\n", "one\n", "three\n", "-", "three\n", "four\n"}));

  // Edited in place while no store runs: a new version, nothing older changes.
  store_.reset();
  {
    const int fd = ::open(Work("a.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "more\n", 5), 5);
    ::close(fd);
  }
  Reload();
  std::vector<std::string> expected = chain;
  expected.push_back("four\nmore\n");
  EXPECT_EQ(Chain(*store_->FindFile("a.txt")), expected);
  EXPECT_EQ(Read(Archive("a.txt", 1)), "one\n");
  EXPECT_EQ(Read(Archive("a.txt", 3)), "one\n");
}

// A file copy (the source's copy named as the extra candidate) shares the
// source's mirror copy; the source's later saves and delete leave it whole.
TEST_F(CopyLinks, ACopiedFileSharesItsSourcesCopy) {
  mrw::File* source = Create("src.txt", "shared\n");
  {
    const ExtraCopyCandidate sourceCopy(Mirror("src.txt"));
    Create("dst.txt", "shared\n");
    Create("other.txt", "other\n");  // other bytes: a copy of its own
  }
  EXPECT_TRUE(SameFile(Mirror("dst.txt"), Mirror("src.txt")));
  EXPECT_EQ(Info(Mirror("other.txt")).st_nlink, 1u);
  Save(source, "changed\n");
  ASSERT_TRUE(store_->TombstoneFile(source));
  EXPECT_EQ(Read(Mirror("dst.txt")), "shared\n");
  EXPECT_EQ(Read(Archive("src.txt", 1)), "shared\n");
  Reload();
  EXPECT_EQ(Chain(*store_->FindFile("dst.txt")), (std::vector<std::string>{"shared\n"}));
}

// Only a regular file holding exactly the bytes is ever linked: a link, a
// pipe or changed bytes planted where the archived copy was get a copy of
// their own written instead, and what they point at is left alone.
TEST_F(CopyLinks, PlantedEntriesAreNeverLinked) {
  const std::string outside = data_ / "outside.txt";
  ASSERT_TRUE(WriteFileBytes(outside, "one\n"));
  struct Planted {
    const char* what;
    std::function<void(const std::string&)> plant;
  };
  const std::vector<Planted> cases = {
      {"link", [&](const std::string& at) { ASSERT_EQ(::symlink(outside.c_str(), at.c_str()), 0); }},
      {"pipe", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
      {"other bytes", [](const std::string& at) { ASSERT_TRUE(WriteFileBytes(at, "ONE\n")); }},
  };
  for (const Planted& planted : cases) {
    const std::string path = std::string("p-") + (planted.what[0] == 'o' ? "other" : planted.what) + ".txt";
    mrw::File* file = Create(path, "one\n");
    Save(file, "two\n");
    ASSERT_TRUE(RemoveFile(Archive(path, 1)));
    planted.plant(Archive(path, 1));
    Save(file, "one\n");
    EXPECT_EQ(Info(Mirror(path)).st_nlink, 1u) << planted.what;
    EXPECT_TRUE(S_ISREG(Info(Mirror(path)).st_mode)) << planted.what;
    EXPECT_EQ(Read(Mirror(path)), "one\n") << planted.what;
  }
  EXPECT_EQ(Read(outside), "one\n");
  EXPECT_EQ(Info(outside).st_nlink, 1u);
}

// A commit killed after its mirror copy was linked under the temporary name
// leaves that name as a second name of an archived copy. Neither the next
// save of the path nor a load's first copy of another path writes through
// such a name (nor through a planted link there).
TEST_F(CopyLinks, ALeftoverTemporaryNameIsNeverWrittenThrough) {
  mrw::File* file = Create("a.txt", "one\n");
  Save(file, "two\n");
  ASSERT_TRUE(platform::LinkPath(Archive("a.txt", 1), Mirror("a.txt") + ".tmp$").ok());
  Save(file, "three\n");
  EXPECT_EQ(Read(Archive("a.txt", 1)), "one\n");
  EXPECT_EQ(Read(Mirror("a.txt")), "three\n");

  // New files met by a load, their first copies' temporary names taken.
  const std::string outside = data_ / "outside.txt";
  ASSERT_TRUE(WriteFileBytes(outside, "outside\n"));
  const std::string archived = Archive("a.txt", 1);
  const std::string bTemp = Mirror("b.txt") + ".tmp$";
  const std::string cTemp = Mirror("c.txt") + ".tmp$";
  store_.reset();
  ASSERT_TRUE(WriteFileBytes(Work("b.txt"), "bee\n"));
  ASSERT_TRUE(WriteFileBytes(Work("c.txt"), "sea\n"));
  ASSERT_TRUE(platform::LinkPath(archived, bTemp).ok());
  ASSERT_EQ(::symlink(outside.c_str(), cTemp.c_str()), 0);
  Reload();
  EXPECT_EQ(Read(Archive("a.txt", 1)), "one\n");
  EXPECT_EQ(Read(outside), "outside\n");
  for (const auto& [path, bytes] : {std::pair{"b.txt", "bee\n"}, std::pair{"c.txt", "sea\n"}}) {
    EXPECT_TRUE(S_ISREG(Info(Mirror(path)).st_mode)) << path;
    EXPECT_EQ(Info(Mirror(path)).st_nlink, 1u) << path;
    EXPECT_EQ(Read(Mirror(path)), bytes) << path;
  }
  EXPECT_EQ(Chain(*store_->FindFile("a.txt")), (std::vector<std::string>{"one\n", "two\n", "three\n"}));
}

// A store process killed at any moment, over and over: while it loads,
// saves, reverts (linking), deletes and restores. After every kill a load
// shows every version the killed process finished, no version with bytes
// it never tried, and no archived copy changed since it was first seen.
TEST_F(CopyLinks, KilledAtAnyStepLosesNothing) {
  store_.reset();
  const std::vector<std::string> paths = {"k1.txt", "dir/k2.txt", "k3.txt"};
  std::map<std::string, std::set<std::string>> tried;  // per path
  std::map<std::string, std::set<std::string>> done;
  std::map<std::string, std::string> archived;  // archived copy -> its bytes when first seen
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      VcPolicy policy;
      policy.watch = false;
      std::unique_ptr<VcStore> store = CreateVcStore(work_.path(), policy, "child");
      auto say = [&](const std::string& line) {
        const std::string text = line + "\n";
        if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(1);
      };
      say("up");
      std::mt19937 steps(static_cast<unsigned>(round));
      for (int k = 0;; ++k) {
        const std::string& path = paths[steps() % paths.size()];
        mrw::File* file = store->FindFile(path);
        if (file != nullptr && IsTombstoned(*file)) {
          say("try\t" + path + "\t" + file->workingBytes.str());
          if (store->UndeleteFile(file)) say("done\t" + path + "\t" + file->workingBytes.str());
          continue;
        }
        const unsigned pick = steps() % 10;
        if (file != nullptr && pick == 0) {
          store->TombstoneFile(file);
          continue;
        }
        std::string content = "r" + std::to_string(round) + "s" + std::to_string(k);
        if (file != nullptr && pick < 6 && file->history.size() > 1) {
          // A revert: the bytes of an earlier version.
          const VersionRecord& earlier = file->history[steps() % (file->history.size() - 1)];
          std::string bytes;
          if (!earlier.tombstone && ReadVersionBytes(earlier, bytes) && !bytes.empty()) content = bytes;
        }
        say("try\t" + path + "\t" + content);
        bool saved = false;
        if (file == nullptr) {
          mrw::File prototype;
          prototype.name = path;
          prototype.workingBytes = content;
          saved = store->CreateVersionedFile(&prototype);
        } else {
          file->workingBytes = content;
          saved = store->CheckInFile(file, false);
        }
        if (saved) say("done\t" + path + "\t" + content);
      }
    }
    ::close(fds[1]);
    // Killed a moment after it began (during its load), or a moment after
    // its load (during its saves).
    std::string said;
    auto readFor = [&](std::chrono::milliseconds wait, bool untilUp) {
      const auto deadline = std::chrono::steady_clock::now() + wait;
      while (!untilUp || said.find("up\n") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) return;
        said.append(buffer, static_cast<std::size_t>(n));
      }
    };
    const bool duringLoad = round % 4 == 0;
    if (!duringLoad) readFor(std::chrono::seconds(30), true);
    readFor(std::chrono::milliseconds(duringLoad ? rng() % 20 : rng() % 150), false);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    for (const std::string& line : SplitLinesRaw(said)) {
      std::vector<std::string> fields;
      for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
      }
      if (fields.size() != 3) continue;
      (fields[0] == "try" ? tried : done)[fields[1]].insert(fields[2]);
    }

    Reload();
    for (const std::string& path : paths) {
      const mrw::File* file = store_->FindFile(path);
      std::set<std::string> shown;
      if (file != nullptr) {
        for (const std::string& bytes : Chain(*file)) {
          if (bytes == "-") continue;
          EXPECT_TRUE(tried[path].count(bytes) != 0) << "round " << round << " " << path << ": never tried: " << bytes;
          shown.insert(bytes);
        }
      }
      for (const std::string& bytes : done[path]) {
        EXPECT_TRUE(shown.count(bytes) != 0) << "round " << round << " " << path << ": lost " << bytes;
      }
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(MirrorBase(*store_))) {
      const std::string at = entry.path().string();
      if (!entry.is_regular_file() || at.find(".oldversions/") == std::string::npos ||
          entry.path().filename() == kArchiveIndexName) {
        continue;  // the index only grows; the copies never change
      }
      const auto [kept, first] = archived.emplace(at, Read(at));
      if (!first) {
        EXPECT_EQ(Read(at), kept->second) << "round " << round << ": archived copy changed: " << at;
      }
    }
    store_.reset();
    if (HasFailure()) return;
  }
}

}  // namespace
