#include "orchestration/state_file.h"

#include <cstdio>
#include <thread>

#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/time.h"
#include "worklanes/harness_hold.h"

StateFileWriter::StateFileWriter(std::string (*path)()) : path_(path) {}

void StateFileWriter::Stage(std::string bytes) {
  Stage(std::vector<std::shared_ptr<const std::string>>{std::make_shared<const std::string>(std::move(bytes))});
}

void StateFileWriter::Stage(std::vector<std::shared_ptr<const std::string>> parts) {
  {
    std::lock_guard<std::mutex> lock(staged_);
    ++stagedSeq_;
    // The parts of the older snapshot are let go after staged_.
    parts.swap(stagedParts_);
  }
  parts.clear();
  if (HarnessHold::Held()) {
    HarnessHold::Defer([this] { Flush(); });
    return;
  }
  // The writers live for the process (never destroyed), so the thread may
  // outlive whoever staged.
  std::thread([this] { Flush(); }).detach();
}

void StateFileWriter::Block() {
  std::lock_guard<std::mutex> lock(staged_);
  blocked_ = true;
}

void StateFileWriter::Flush() {
  std::lock_guard<std::mutex> fileLock(file_);
  std::uint64_t seq = 0;
  std::vector<std::shared_ptr<const std::string>> parts;
  {
    std::lock_guard<std::mutex> lock(staged_);
    if (blocked_ || stagedSeq_ <= writtenSeq_) return;
    seq = stagedSeq_;
    parts = stagedParts_;
  }
  std::string bytes;
  std::size_t size = 0;
  for (const auto& part : parts) size += part->size();
  bytes.reserve(size);
  for (const auto& part : parts) bytes += *part;
  const std::string path = path_();
  (void)MakeDirectories(ParentPath(path));
  if (WriteFileAtomic(path, bytes, 0600)) writtenSeq_ = seq;
}

StateFileRead ReadStateFile(const std::string& path, std::string& out) {
  const platform::FileStat stat = platform::Lstat(path);
  if (stat.kind == platform::FileKind::None) return StateFileRead::kAbsent;
  if (stat.kind == platform::FileKind::File && platform::ReadWholeFile(path, out, {.regularOnly = true}).ok())
    return StateFileRead::kRead;
  const std::string aside = path + ".unreadable-" + std::to_string(NowEpochMs());
  if (platform::RenameNoReplace(path, aside).ok()) {
    std::fprintf(stderr, "orchestration: %s could not be read; set aside as %s\n", path.c_str(), aside.c_str());
    return StateFileRead::kSetAside;
  }
  std::fprintf(stderr, "orchestration: %s could not be read nor set aside; it is left alone and not saved to\n",
               path.c_str());
  return StateFileRead::kStuck;
}
