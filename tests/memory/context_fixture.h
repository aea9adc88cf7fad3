// A context over a journal in a temporary folder, as a second process
// would open it too: the same files, an object of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "memory/context.h"
#include "memory/topics.h"
#include "platform/files.h"
#include "tests/platform/temp_folder.h"

namespace testing_memory {

class ContextFixture {
 public:
  std::string journal() const { return folder_ / "data.mem"; }
  std::string Bytes(const std::string& name = "data.mem") const {
    std::string bytes;
    return platform::ReadWholeFile(folder_ / name, bytes) ? bytes : std::string("<missing>");
  }
  void Write(const std::string& name, const std::string& bytes) const {
    ASSERT_TRUE(platform::WriteWholeFile(folder_ / name, bytes));
  }
  // A fresh object over the folder's journal, loaded when it exists.
  std::unique_ptr<MemoryContext> Open() const {
    auto context = std::make_unique<MemoryContext>();
    context->journalPath = journal();
    if (platform::Stat(journal()).kind != platform::FileKind::None) LoadContext(*context);
    return context;
  }
  const std::string& folder() const { return folder_.path(); }

 private:
  testing_files::TempFolder folder_;
};

// Every topic with its memo texts, sorted by topic: what a reader sees.
inline std::vector<std::string> Snapshot(MemoryContext& context) {
  std::vector<std::string> topics = ListTopics(context);
  std::sort(topics.begin(), topics.end());
  std::vector<std::string> lines;
  for (const std::string& topic : topics) {
    for (const MemoListing& memo : ListMemos(context, topic)) {
      lines.push_back(topic + "#" + std::to_string(memo.number) + " " + std::to_string(memo.kind) + " " + memo.text);
    }
  }
  return lines;
}

}  // namespace testing_memory
