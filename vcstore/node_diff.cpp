// The nodes' comparison: the reports themselves come from diff.h, which works
// on plain data; this file only adapts the node fields to it.
#include <deque>

#include "support/paths.h"
#include "vcstore/diff.h"
#include "vcstore/node.h"
#include "vcstore/version_bytes.h"

namespace mrw {

namespace {

const std::string* NameOf(const iFileSystemObj* node) { return node != nullptr ? &node->name : nullptr; }

// The direct file children of a folder (folders are skipped), viewed. A
// version dropped from RAM is read from its archived copy into `read`,
// which the views point into (a deque: its strings never move); one that
// cannot be read is compared as its note, and the note joins `notes`.
std::vector<TreeDiffFile> FilesOf(const Directory& folder, std::deque<std::string>& read, std::string& notes) {
  std::vector<TreeDiffFile> files;
  for (std::size_t i = 0; i < folder.children.size(); ++i) {
    const File* file = AsFile(folder.children[i].get());
    if (file == nullptr) continue;
    TreeDiffFile entry;
    entry.child = i;
    entry.key = BaseName(file->name);
    entry.bytes = file->workingBytes.view();
    for (const VersionRecord& record : file->history) {
      if (record.onDisk.empty() && !record.unreadable) {
        entry.history.push_back({record.version, record.bytes.view()});
        continue;
      }
      std::string& bytes = read.emplace_back();
      if (!VersionBytesOrNote(record, bytes)) notes += "  [unreadable] " + file->name + " " + bytes + "\n";
      entry.history.push_back({record.version, bytes});
    }
    files.push_back(std::move(entry));
  }
  return files;
}

}  // namespace

std::unique_ptr<iFileSystemObj> File::diff(const iFileSystemObj* other) const {
  auto result = std::make_unique<File>();
  result->name = DiffNodeName(name, NameOf(other));
  const File* b = AsFile(other);
  result->workingBytes = b != nullptr ? RenderFileDiff(name, versionNumber, workingBytes.view(), b->name,
                                                       b->versionNumber, b->workingBytes.view())
                                      : std::string(kFileDiffNotAFileReport);
  return result;
}

std::unique_ptr<iFileSystemObj> Directory::diff(const iFileSystemObj* other) const {
  auto result = std::make_unique<Directory>();
  result->name = DiffNodeName(name, NameOf(other));
  if (other == nullptr || other->kind != kDirectoryKind) return result;
  const auto& b = static_cast<const Directory&>(*other);
  std::deque<std::string> read;
  std::string notes;
  std::vector<TreeDiffFile> filesA = FilesOf(*this, read, notes);
  std::vector<TreeDiffFile> filesB = FilesOf(b, read, notes);
  TreeDiffResult compared = DiffFileLists(name, filesA, b.name, filesB);
  if (!notes.empty()) {
    // Said where the report ends, so that a reader sees the comparison
    // rests on versions that could not be read.
    const std::size_t end = compared.summary.rfind("=== END DIRECTORY DIFF ===");
    compared.summary.insert(end == std::string::npos ? compared.summary.size() : end, notes);
  }
  auto summary = std::make_unique<File>();
  summary->name = kDiffSummaryFileName;
  summary->workingBytes = std::move(compared.summary);
  result->children.push_back(std::move(summary));
  for (TreeDiffCopy& copy : compared.copies) {
    std::unique_ptr<iFileSystemObj> clone = (copy.fromB ? b : *this).children[copy.child]->clone();
    clone->name = std::move(copy.name);
    result->children.push_back(std::move(clone));
  }
  return result;
}

}  // namespace mrw
