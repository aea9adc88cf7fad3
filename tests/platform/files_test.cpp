#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/file_size_cap.h"
#include "tests/platform/temp_folder.h"

namespace {

using platform::FileKind;
using testing_files::TempFolder;

std::string Read(const std::string& path) {
  std::string out;
  EXPECT_TRUE(platform::ReadWholeFile(path, out).ok()) << path;
  return out;
}

TEST(Files, StatTellsKindsAndLstatSeesLinks) {
  TempFolder tmp;
  ASSERT_TRUE(platform::WriteWholeFile(tmp / "f", "hello").ok());
  ASSERT_TRUE(platform::MakeDirectory(tmp / "d", 0755).ok());
  ASSERT_EQ(::symlink("f", (tmp / "to_file").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (tmp / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);

  struct Row {
    const char* name;
    FileKind stat;
    FileKind lstat;
  } rows[] = {
      {"f", FileKind::File, FileKind::File},         {"d", FileKind::Dir, FileKind::Dir},
      {"to_file", FileKind::File, FileKind::Link},   {"dangling", FileKind::None, FileKind::Link},
      {"fifo", FileKind::Other, FileKind::Other},    {"absent", FileKind::None, FileKind::None},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(platform::Stat(tmp / row.name).kind, row.stat) << row.name;
    EXPECT_EQ(platform::Lstat(tmp / row.name).kind, row.lstat) << row.name;
  }

  platform::FileStat f = platform::Stat(tmp / "f");
  EXPECT_EQ(f.size, 5u);
  EXPECT_NE(f.inode, 0u);
  EXPECT_EQ(platform::Stat(tmp / "to_file").inode, f.inode);
  EXPECT_NE(platform::Lstat(tmp / "to_file").inode, f.inode);
  std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LT(std::abs(f.mtimeNs - nowNs), 60'000'000'000LL);
  EXPECT_GE(f.ctimeNs, f.mtimeNs);
  EXPECT_EQ(platform::Stat(tmp / "absent").size, 0u);
}

TEST(Files, ReadWholeFileLeavesOutUntouchedOnFailure) {
  TempFolder tmp;
  ASSERT_TRUE(platform::WriteWholeFile(tmp / "empty", "").ok());
  std::string out = "keep";
  EXPECT_TRUE(platform::ReadWholeFile(tmp / "empty", out).ok());
  EXPECT_EQ(out, "");

  out = "keep";
  platform::Status missing = platform::ReadWholeFile(tmp / "missing", out);
  EXPECT_TRUE(missing.NotFound());
  EXPECT_EQ(missing.Reason(), "open: No such file or directory");
  EXPECT_EQ(out, "keep");
  EXPECT_FALSE(platform::ReadWholeFile(tmp.path(), out).ok());  // a folder
  EXPECT_EQ(out, "keep");

  // Larger than one read buffer, with every byte value.
  std::string big;
  for (int i = 0; i < 300000; ++i) big += static_cast<char>(i * 7);
  ASSERT_TRUE(platform::WriteWholeFile(tmp / "big", big).ok());
  EXPECT_EQ(Read(tmp / "big"), big);
  EXPECT_FALSE(Read("/proc/self/status").empty());  // reports size 0
}

TEST(Files, NoFollowRefusesALinkAsTheLastComponent) {
  TempFolder tmp;
  ASSERT_TRUE(platform::WriteWholeFile(tmp / "secret", "s").ok());
  ASSERT_EQ(::symlink((tmp / "secret").c_str(), (tmp / "planted").c_str()), 0);
  std::string out;
  EXPECT_FALSE(platform::ReadWholeFile(tmp / "planted", out, {.noFollow = true}).ok());
  EXPECT_TRUE(platform::ReadWholeFile(tmp / "secret", out, {.noFollow = true}).ok());
  EXPECT_TRUE(platform::ReadWholeFile(tmp / "planted", out).ok());
}

// For files someone else may swap or swell: a FIFO is refused at once
// instead of waiting for a writer, and a read stops at its cap.
TEST(Files, RegularOnlyAndMaxBytes) {
  TempFolder tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  std::string out = "keep";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::ReadWholeFile(tmp / "fifo", out, {.noFollow = true, .regularOnly = true}).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // a wait for a writer is endless
  EXPECT_EQ(out, "keep");

  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(platform::WriteWholeFile(tmp / "big", big).ok());
  for (std::uint64_t cap : {std::uint64_t{0}, std::uint64_t{5}, std::uint64_t{65537}, std::uint64_t{1} << 30}) {
    ASSERT_TRUE(platform::ReadWholeFile(tmp / "big", out, {.regularOnly = true, .maxBytes = cap}).ok()) << cap;
    EXPECT_EQ(out, big.substr(0, static_cast<size_t>(std::min<std::uint64_t>(cap, big.size())))) << cap;
  }
}

TEST(Files, ReadFileTailReadsOnlyTheEnd) {
  TempFolder tmp;
  ASSERT_TRUE(platform::WriteWholeFile(tmp / "log", "0123456789").ok());
  std::string out;
  ASSERT_TRUE(platform::ReadFileTail(tmp / "log", 4, out).ok());
  EXPECT_EQ(out, "6789");
  ASSERT_TRUE(platform::ReadFileTail(tmp / "log", 100, out).ok());
  EXPECT_EQ(out, "0123456789");
  ASSERT_TRUE(platform::ReadFileTail(tmp / "log", 0, out).ok());
  EXPECT_EQ(out, "");
  out = "keep";
  EXPECT_FALSE(platform::ReadFileTail(tmp / "missing", 4, out).ok());
  EXPECT_EQ(out, "keep");
}

TEST(Files, WritesCreateWithTheModeAndTruncate) {
  TempFolder tmp;
  ASSERT_TRUE(platform::WriteWholeFile(tmp / "w", "long content", 0600).ok());
  EXPECT_EQ(platform::Stat(tmp / "w").permissions, 0600u);
  ASSERT_TRUE(platform::WriteWholeFile(tmp / "w", "").ok());
  EXPECT_EQ(platform::Stat(tmp / "w").size, 0u);
  EXPECT_FALSE(platform::WriteWholeFile(tmp / "no/such/folder", "x").ok());

  ASSERT_TRUE(platform::MakeDirectory(tmp / "private", 0700).ok());
  EXPECT_EQ(platform::Stat(tmp / "private").permissions, 0700u);
  EXPECT_TRUE(platform::MakeDirectory(tmp / "private", 0700).AlreadyExists());
}

TEST(Files, ConcurrentAppendsNeverInterleave) {
  TempFolder tmp;
  const std::string log = tmp / "log";
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      std::string line = std::string(4000, static_cast<char>('a' + w)) + "\n";
      for (int i = 0; i < 100; ++i) EXPECT_TRUE(platform::AppendToFile(log, line, 0600).ok());
    });
  }
  for (std::thread& t : writers) t.join();
  std::string all = Read(log);
  ASSERT_EQ(all.size(), 8u * 100 * 4001);
  for (size_t at = 0; at < all.size(); at += 4001) {
    EXPECT_EQ(all.find_first_not_of(all[at], at), at + 4000) << "record at " << at << " was split";
  }
  EXPECT_EQ(platform::Stat(log).permissions, 0600u);
}

// What stands at a log's name never leads an append elsewhere: a link is
// refused, a FIFO is never waited on, and a file with a second name (here a
// name as long as a name can be) gets a file of its own first, so the other
// name keeps its bytes.
TEST(Files, AnAppendNeverGoesThroughWhatWasPlantedAtTheName) {
  TempFolder tmp;
  const std::string outside = tmp / "outside";
  ASSERT_TRUE(platform::WriteWholeFile(outside, "outside\n").ok());
  ASSERT_EQ(::symlink(outside.c_str(), (tmp / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(platform::MakeDirectory(tmp / "dir", 0700).ok());
  const struct {
    const char* name;
    int error;
  } refused[] = {{"link", ELOOP}, {"fifo", ENXIO}, {"dir", EISDIR}};
  for (const auto& row : refused) {
    EXPECT_EQ(platform::AppendToFile(tmp / row.name, "line\n").error, row.error) << row.name;
  }
  EXPECT_EQ(Read(outside), "outside\n");
  EXPECT_EQ(platform::Lstat(tmp / "link").kind, FileKind::Link);

  // A FIFO with a reader opens at once: it is refused after the open.
  const int reader = ::open((tmp / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(platform::AppendToFile(tmp / "fifo", "line\n").error, EINVAL);
  char byte;
  EXPECT_EQ(::read(reader, &byte, 1), 0);  // nothing was written into it
  ::close(reader);

  const std::string log = tmp / std::string(255, 'L');
  ASSERT_TRUE(platform::AppendToFile(log, "one\n", 0640).ok());
  ASSERT_EQ(::chmod(log.c_str(), 0604), 0);
  ASSERT_TRUE(platform::LinkPath(log, tmp / "second").ok());
  ASSERT_TRUE(platform::AppendToFile(log, "two\n").ok());
  EXPECT_EQ(Read(log), "one\ntwo\n");
  EXPECT_EQ(Read(tmp / "second"), "one\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);  // the log keeps its rights
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(tmp.path(), entries));
  EXPECT_EQ(entries.size(), 6u) << "a temporary file was left";
}

TEST(Files, ReplaceSwapsContentAndLeavesNoTempFile) {
  TempFolder tmp;
  const std::string target = tmp / "state", sibling = tmp / "state.tmp$";
  ASSERT_TRUE(platform::WriteWholeFile(target, "old").ok());
  ASSERT_TRUE(platform::ReplaceFileAtomically(target, "new", 0600).ok());
  EXPECT_EQ(Read(target), "new");
  EXPECT_EQ(platform::Stat(target).permissions, 0600u);
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(tmp.path(), entries).ok());
  EXPECT_EQ(entries.size(), 1u) << "a temporary file was left";

  // Whatever sits at a temp-like name beside the target (a user's file, a
  // link, a FIFO) is never removed, replaced or written through.
  ASSERT_TRUE(platform::WriteWholeFile(tmp / "victim", "victim").ok());
  ASSERT_EQ(::symlink((tmp / "victim").c_str(), sibling.c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / ".state.tmp$").c_str(), 0600), 0);
  ASSERT_TRUE(platform::ReplaceFileAtomically(target, "newer").ok());
  EXPECT_EQ(Read(target), "newer");
  EXPECT_EQ(Read(tmp / "victim"), "victim");
  EXPECT_EQ(platform::Lstat(sibling).kind, FileKind::Link);
  EXPECT_EQ(platform::Lstat(tmp / ".state.tmp$").kind, FileKind::Other);
  EXPECT_EQ(platform::Lstat(target).kind, FileKind::File);
  entries.clear();
  ASSERT_TRUE(platform::ListDirectory(tmp.path(), entries).ok());
  EXPECT_EQ(entries.size(), 4u) << "a temporary file was left";
}

TEST(Files, FailedReplaceKeepsTheOldContent) {
  TempFolder tmp;
  // The rename fails: the target is a folder that is not empty.
  ASSERT_TRUE(platform::MakeDirectory(tmp / "busy", 0755).ok());
  ASSERT_TRUE(platform::WriteWholeFile(tmp / "busy/inside", "old").ok());
  platform::Status failed = platform::ReplaceFileAtomically(tmp / "busy", "new");
  EXPECT_FALSE(failed.ok());
  EXPECT_STREQ(failed.call, "rename");
  EXPECT_EQ(Read(tmp / "busy/inside"), "old");
  EXPECT_EQ(platform::Lstat(tmp / "busy.tmp$").kind, FileKind::None);

  // The temp file cannot be written, as on a full disk.
  ASSERT_TRUE(platform::WriteWholeFile(tmp / "f", "old").ok());
  {
    const testing_files::FileSizeCap cap(1);
    failed = platform::ReplaceFileAtomically(tmp / "f", "new");
  }
  EXPECT_FALSE(failed.ok());
  EXPECT_STREQ(failed.call, "write");
  EXPECT_EQ(Read(tmp / "f"), "old");
  // Neither failure leaves a file of its own behind.
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(tmp.path(), entries).ok());
  EXPECT_EQ(entries.size(), 2u) << "a temporary file was left";
}

TEST(Files, ReplaceKilledMidwayLeavesOldOrNewWhole) {
  TempFolder tmp;
  const std::string target = tmp / "state";
  const size_t size = 4 << 20;
  ASSERT_TRUE(platform::WriteWholeFile(target, std::string(size, 'o')).ok());
  for (int round = 0; round < 5; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (char c = 'a';; c = c == 'z' ? 'a' : c + 1) platform::ReplaceFileAtomically(target, std::string(size, c));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * round));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string content = Read(target);
    ASSERT_EQ(content.size(), size) << "round " << round;
    EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos) << "round " << round;
  }
  // A killed writer never stands in the way of the next one.
  ASSERT_TRUE(platform::ReplaceFileAtomically(target, "after").ok());
  EXPECT_EQ(Read(target), "after");
}

TEST(Files, ConcurrentReplacersTakeTurns) {
  TempFolder tmp;
  const std::string target = tmp / "state";
  const size_t size = 256 << 10;
  ASSERT_TRUE(platform::WriteWholeFile(target, std::string(size, '0')).ok());
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string content;
      if (!platform::ReadWholeFile(target, content).ok() || content.size() != size ||
          content.find_first_not_of(content[0]) != std::string::npos) {
        ++torn;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(platform::ReplaceFileAtomically(target, std::string(size, static_cast<char>('a' + w))).ok());
      }
    });
  }
  for (std::thread& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST(Files, ListDirectoryReportsLinksAsLinks) {
  TempFolder tmp;
  ASSERT_TRUE(platform::WriteWholeFile(tmp / "a", "").ok());
  ASSERT_TRUE(platform::MakeDirectory(tmp / "sub", 0755).ok());
  ASSERT_EQ(::symlink("sub", (tmp / "link_to_dir").c_str()), 0);
  ASSERT_EQ(::symlink(".", (tmp / "loop").c_str()), 0);
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(tmp.path(), entries).ok());
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_EQ(entries[0].kind, FileKind::File);
  EXPECT_EQ(entries[1].name, "link_to_dir");
  EXPECT_EQ(entries[1].kind, FileKind::Link);
  EXPECT_EQ(entries[2].kind, FileKind::Link);
  EXPECT_EQ(entries[3].name, "sub");
  EXPECT_EQ(entries[3].kind, FileKind::Dir);

  std::vector<platform::DirEntry> none;
  EXPECT_TRUE(platform::ListDirectory(tmp / "missing", none).NotFound());
  EXPECT_TRUE(none.empty());
}

TEST(Files, RenameRemoveSyncAndRealPath) {
  TempFolder tmp;
  ASSERT_TRUE(platform::WriteWholeFile(tmp / "from", "moved").ok());
  ASSERT_TRUE(platform::WriteWholeFile(tmp / "to", "replaced").ok());
  ASSERT_TRUE(platform::RenamePath(tmp / "from", tmp / "to").ok());
  EXPECT_EQ(Read(tmp / "to"), "moved");
  EXPECT_EQ(platform::Stat(tmp / "from").kind, FileKind::None);
  EXPECT_TRUE(platform::SyncDirectory(tmp.path()).ok());
  EXPECT_TRUE(platform::SyncFolderOf(tmp / "to").ok());
  EXPECT_TRUE(platform::RemoveFile(tmp / "to").ok());
  EXPECT_TRUE(platform::RemoveFile(tmp / "to").NotFound());
  EXPECT_FALSE(platform::RemoveFile(tmp.path()).ok());  // never a folder

  ASSERT_TRUE(platform::MakeDirectory(tmp / "real", 0755).ok());
  ASSERT_EQ(::symlink("real", (tmp / "alias").c_str()), 0);
  std::optional<std::string> resolved = platform::RealPath(tmp / "alias/../alias");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(*resolved, *platform::RealPath(tmp / "real"));
  EXPECT_FALSE(platform::RealPath(tmp / "real/missing").has_value());
}

}  // namespace
