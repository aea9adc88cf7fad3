// The folder diff summary: which direct files differ, and which copies the
// result folder holds.
#include "vcstore/diff.h"

#include <unordered_map>
#include <unordered_set>

namespace {

// Equal working bytes and equal histories, record by record (version and
// bytes only).
bool SameFile(const TreeDiffFile& a, const TreeDiffFile& b) {
  if (a.bytes != b.bytes || a.history.size() != b.history.size()) return false;
  for (std::size_t i = 0; i < a.history.size(); ++i) {
    if (a.history[i].version != b.history[i].version || a.history[i].bytes != b.history[i].bytes) return false;
  }
  return true;
}

}  // namespace

TreeDiffResult DiffFileLists(const std::string& nameA, const std::vector<TreeDiffFile>& filesA,
                             const std::string& nameB, const std::vector<TreeDiffFile>& filesB) {
  TreeDiffResult result;
  std::string& summary = result.summary;
  summary = "=== DIRECTORY DIFF ===\nA: " + nameA + "\nB: " + nameB +
            "\ndiffering files (identical files omitted to spare context):\n";

  std::unordered_map<std::string_view, const TreeDiffFile*> firstInB;
  for (const TreeDiffFile& file : filesB) firstInB.emplace(file.key, &file);  // keeps the first of a key
  std::unordered_set<std::string_view> keysOfA;

  for (const TreeDiffFile& file : filesA) {
    keysOfA.insert(file.key);
    auto match = firstInB.find(file.key);
    if (match == firstInB.end()) {
      summary += "  [only in A] " + file.key + "\n";
      result.copies.push_back({false, file.child, file.key + " @A"});
    } else if (!SameFile(file, *match->second)) {
      summary += "  [differs]   " + file.key + "\n";
      result.copies.push_back({false, file.child, file.key + " @A"});
      result.copies.push_back({true, match->second->child, file.key + " @B"});
    }
  }
  for (const TreeDiffFile& file : filesB) {
    if (keysOfA.count(file.key) != 0) continue;
    summary += "  [only in B] " + file.key + "\n";
    result.copies.push_back({true, file.child, file.key + " @B"});
  }
  if (result.copies.empty()) summary += "  (none — trees are identical)\n";
  summary += "=== END DIRECTORY DIFF ===\n";
  return result;
}
