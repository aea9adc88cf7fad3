// The nodes' comparison: the reports themselves come from diff.h, which works
// on plain data; this file only adapts the node fields to it.
#include "support/paths.h"
#include "vcstore/diff.h"
#include "vcstore/node.h"

namespace mrw {

namespace {

const std::string* NameOf(const iFileSystemObj* node) { return node != nullptr ? &node->name : nullptr; }

// The direct file children of a folder (folders are skipped), viewed.
std::vector<TreeDiffFile> FilesOf(const Directory& folder) {
  std::vector<TreeDiffFile> files;
  for (std::size_t i = 0; i < folder.children.size(); ++i) {
    const File* file = AsFile(folder.children[i].get());
    if (file == nullptr) continue;
    TreeDiffFile entry;
    entry.child = i;
    entry.key = BaseName(file->name);
    entry.bytes = file->workingBytes.str();
    for (const VersionRecord& record : file->history) entry.history.push_back({record.version, record.bytes.str()});
    files.push_back(std::move(entry));
  }
  return files;
}

}  // namespace

std::unique_ptr<iFileSystemObj> File::diff(const iFileSystemObj* other) const {
  auto result = std::make_unique<File>();
  result->name = DiffNodeName(name, NameOf(other));
  const File* b = AsFile(other);
  result->workingBytes = b != nullptr ? RenderFileDiff(name, versionNumber, workingBytes, b->name, b->versionNumber,
                                                       b->workingBytes)
                                      : std::string(kFileDiffNotAFileReport);
  return result;
}

std::unique_ptr<iFileSystemObj> Directory::diff(const iFileSystemObj* other) const {
  auto result = std::make_unique<Directory>();
  result->name = DiffNodeName(name, NameOf(other));
  if (other == nullptr || other->kind != kDirectoryKind) return result;
  const auto& b = static_cast<const Directory&>(*other);
  TreeDiffResult compared = DiffFileLists(name, FilesOf(*this), b.name, FilesOf(b));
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
