// Reading files in batches gives, file by file, what reading them one by
// one gives: with the kernel's ring and without it, for every kind of entry
// a batch can meet, alone or mixed in one batch.
#include "platform/batched_reads.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/temp_folder.h"

namespace {

using platform::BatchedFile;
using platform::BatchedReaderUnder;
using platform::RegularRead;

// Each file's bytes in a string of its own.
struct StringRooms final : platform::BatchRooms, platform::ReadRoom {
  std::vector<std::string> bytes;
  std::string alone;
  char* RoomFor(std::size_t index, std::size_t size) override {
    bytes[index].assign(size + 1, '\0');
    return bytes[index].data();
  }
  platform::ReadRoom& Alone() override { return *this; }
  char* Room(std::size_t size, std::size_t) override {
    alone.resize(size);
    return alone.data();
  }
  void Filled(std::size_t index, std::size_t length) override { bytes[index] = alone.substr(0, length); }
};

struct Outcome {
  RegularRead read;
  std::string bytes;
  platform::FileStat opened;
};

void ExpectSame(const Outcome& batched, const Outcome& alone, const std::string& what) {
  EXPECT_EQ(batched.read, alone.read) << what;
  if (alone.read != RegularRead::Ok || batched.read != RegularRead::Ok) return;
  EXPECT_EQ(batched.bytes, alone.bytes) << what;
  EXPECT_EQ(batched.opened.kind, alone.opened.kind) << what;
  EXPECT_EQ(batched.opened.size, alone.opened.size) << what;
  EXPECT_EQ(batched.opened.mtimeNs, alone.opened.mtimeNs) << what;
  EXPECT_EQ(batched.opened.inode, alone.opened.inode) << what;
}

std::vector<Outcome> ReadBatched(BatchedReaderUnder& reader, const std::vector<std::string>& paths) {
  std::vector<const std::string*> relative;
  for (const std::string& path : paths) relative.push_back(&path);
  StringRooms rooms;
  rooms.bytes.resize(paths.size());
  std::vector<BatchedFile> read;
  reader.Read(relative, rooms, read);
  EXPECT_EQ(read.size(), paths.size());
  std::vector<Outcome> outcomes;
  for (std::size_t i = 0; i < read.size(); ++i) {
    std::string bytes = read[i].outcome == RegularRead::Ok ? rooms.bytes[i].substr(0, read[i].length) : "";
    outcomes.push_back({read[i].outcome, std::move(bytes), read[i].opened});
  }
  return outcomes;
}

Outcome ReadAlone(const std::string& root, const std::string& path) {
  platform::RegularReaderUnder reader(root);
  Outcome outcome;
  outcome.read = reader.Read(path, outcome.bytes, &outcome.opened);
  return outcome;
}

// The descriptors this process holds: a batch leaves none behind.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class BatchedReadsTest : public ::testing::Test {
 protected:
  BatchedReadsTest() {
    for (const char* folder : {"root", "root/a", "root/a/b", "root/c", "outside"}) {
      mkdir((dir_ / folder).c_str(), 0700);
    }
    std::ofstream(dir_ / "root/top.txt") << "top\n";
    std::ofstream(dir_ / "root/a/one.txt") << "one\n";
    std::ofstream(dir_ / "root/a/b/deep.txt") << "deep\n";
    std::ofstream(dir_ / "root/c/empty.txt");
    std::ofstream(dir_ / "root/c/large.bin") << std::string(3 << 19, 'L') << "end";  // over 1 MiB
    std::ofstream(dir_ / "root/c/exact.bin") << std::string(1 << 20, 'E');
    std::ofstream(dir_ / "outside/secret.txt") << "secret\n";
    symlink((dir_ / "outside/secret.txt").c_str(), (dir_ / "root/a/leaflink").c_str());
    symlink((dir_ / "outside").c_str(), (dir_ / "root/linkdir").c_str());
    mkfifo((dir_ / "root/c/fifo").c_str(), 0600);
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock = dir_ / "root/c/sock";
    sock.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::ofstream(dir_ / "root/c/closed.txt") << "no rights\n";
    chmod((dir_ / "root/c/closed.txt").c_str(), 0);
  }
  ~BatchedReadsTest() override { ::close(socket_); }

  std::string root() const { return dir_ / "root"; }

  // Every kind of entry, in walk order and out of it, the refusals
  // between the files that read.
  const std::vector<std::string> paths_ = {
      "top.txt",           // regular, at the root
      "a/one.txt",         // regular, in a folder
      "a/b/deep.txt",      // deeper
      "c/empty.txt",       // empty
      "c/large.bin",       // over 1 MiB
      "c/exact.bin",       // 1 MiB exactly
      "a/leaflink",        // a link as the leaf
      "linkdir/secret.txt",  // a link as a folder on the way
      "c/fifo",            // must not block
      "c/sock",            // a socket
      "a/b",               // a folder
      "c/missing.txt",     // missing
      "gone/x/y.txt",      // a missing folder on the way
      "top.txt/x",         // a file on the way
      "a/",                // no leaf
      "c/closed.txt",      // no rights (read anyway as root)
      "a/one.txt",         // a file again after other folders
  };
  testing_files::TempFolder dir_;
  int socket_ = -1;
};

TEST_F(BatchedReadsTest, EachKindOfEntryReadsAsItDoesAloneWithTheRingAndWithout) {
  for (const bool withRing : {true, false}) {
    BatchedReaderUnder reader(root(), withRing);
    const std::string mode = withRing ? (reader.Ringed() ? "ring" : "ring refused") : "no ring";
    // Each entry in a batch of its own, then all in one batch.
    for (const std::string& path : paths_) {
      const std::vector<Outcome> batched = ReadBatched(reader, {path});
      ASSERT_EQ(batched.size(), 1u);
      ExpectSame(batched[0], ReadAlone(root(), path), mode + " " + path);
    }
    const std::vector<Outcome> mixed = ReadBatched(reader, paths_);
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      ExpectSame(mixed[i], ReadAlone(root(), paths_[i]), mode + " mixed " + paths_[i]);
    }
  }
  const Outcome large = ReadAlone(root(), "c/large.bin");
  ASSERT_EQ(large.read, RegularRead::Ok);
  EXPECT_EQ(large.bytes.size(), (3u << 19) + 3);
  EXPECT_EQ(ReadAlone(root(), "c/fifo").read, RegularRead::NotRegular);
  EXPECT_EQ(ReadAlone(root(), "c/sock").read, RegularRead::NotRegular);
  EXPECT_EQ(ReadAlone(root(), "linkdir/secret.txt").read, RegularRead::Link);
  if (geteuid() != 0) {
    EXPECT_EQ(ReadAlone(root(), "c/closed.txt").read, RegularRead::Failed);
  }
}

// Many batches over many folders (longer than one turn of the ring), the
// reader moving up and down the tree between them: every file reads whole,
// and no descriptor is left open.
TEST_F(BatchedReadsTest, ALongListAcrossFoldersReadsWholeAndLeavesNothingOpen) {
  std::vector<std::string> paths;
  for (int folder = 0; folder < 12; ++folder) {
    const std::string name = "f" + std::to_string(folder) + (folder % 3 == 0 ? "/g" : "");
    std::filesystem::create_directories(root() + "/" + name);
    for (int file = 0; file < 9; ++file) {
      paths.push_back(name + "/" + std::to_string(file) + ".txt");
      std::ofstream(root() + "/" + paths.back()) << paths.back() << std::string(file * 100, 'x');
      if (file == 4) paths.push_back("c/fifo");
    }
  }
  BatchedReaderUnder reader(root());
  const std::size_t before = OpenDescriptors();
  for (int round = 0; round < 2; ++round) {
    const std::vector<Outcome> read = ReadBatched(reader, paths);
    for (std::size_t i = 0; i < paths.size(); ++i) ExpectSame(read[i], ReadAlone(root(), paths[i]), paths[i]);
  }
  // The reader keeps the folders of the last file it read, no more.
  EXPECT_LE(OpenDescriptors(), before + 4);
}

// Files whose status shows another size than they hold are read to their
// end: the kernel's own files show none, or a page, whatever they hold.
TEST(BatchedReads, FilesWhoseStatusMisstatesTheirSizeAreReadToTheEnd) {
  const std::string folder = "/sys/kernel/mm/transparent_hugepage";
  if (access((folder + "/enabled").c_str(), R_OK) != 0) GTEST_SKIP() << "no " << folder;
  BatchedReaderUnder reader(folder);
  const std::vector<Outcome> read = ReadBatched(reader, {"enabled", "defrag"});
  for (std::size_t i = 0; i < read.size(); ++i) {
    const Outcome alone = ReadAlone(folder, i == 0 ? "enabled" : "defrag");
    ExpectSame(read[i], alone, "sys file");
    EXPECT_EQ(read[i].opened.size, 4096u);
    EXPECT_LT(read[i].bytes.size(), 4096u);
    EXPECT_NE(read[i].bytes.find('['), std::string::npos);
  }
  BatchedReaderUnder proc("/proc/self");
  const std::vector<Outcome> status = ReadBatched(proc, {"status"});
  ASSERT_EQ(status[0].read, RegularRead::Ok);
  EXPECT_NE(status[0].bytes.find("VmRSS"), std::string::npos);
}

}  // namespace
