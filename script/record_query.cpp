#include "script/record_query.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "interpreter/caller_place.h"
#include "interpreter/console.h"
#include "interpreter/syntax_tree.h"
#include "script/glob_match.h"
#include "script/printing.h"
#include "script/tree_depth.h"
#include "script/turn_lookup.h"
#include "script/turn_ring.h"
#include "support/text.h"
#include "vcstore/node.h"
#include "vcstore/store.h"

namespace {

std::string TrimLine(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const std::size_t last = line.find_last_not_of(" \t\r\n");
  return line.substr(first, last - first + 1);
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Splits the trimmed line at its first ":" into a trimmed key and value.
bool SplitKey(const std::string& trimmed, std::string& key, std::string& value) {
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string::npos) return false;
  key = TrimLine(trimmed.substr(0, colon));
  value = TrimLine(trimmed.substr(colon + 1));
  return true;
}

bool AnyGlob(const std::vector<std::string>& list, const std::string& pattern) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& item) { return GlobMatch(pattern, item); });
}

std::int32_t TruncateToInt32(double number) {
  if (std::isnan(number) || number >= 2147483648.0 || number <= -2147483649.0) return INT32_MIN;
  return static_cast<std::int32_t>(number);
}

Value CallField(const mrw::qnode& node, const QueryRecord& record) {
  const bool hasPattern = node.hasArgument == 1 && node.left != nullptr;
  const std::string pattern = hasPattern ? ValueToText(EvaluateQnode(node.left, record)) : std::string();
  const std::string& name = node.text;
  if (name == "id" || name == "name") return hasPattern ? Value(GlobMatch(pattern, record.id)) : Value(record.id);
  if (name == "path" || name == "globfile") {
    return hasPattern ? Value(GlobMatch(pattern, record.path)) : Value(record.path);
  }
  if (name == "glob") {
    if (!hasPattern) return Value(record.id);
    return Value(GlobMatch(pattern, record.id) || GlobMatch(pattern, record.path) ||
                 AnyGlob(record.keywords, pattern));
  }
  if (name == "topics" || name == "keywords" || name == "globkeyword") {
    return hasPattern ? Value(AnyGlob(record.keywords, pattern)) : Value(record.keywords);
  }
  if (name == "flags") return hasPattern ? Value(AnyGlob(record.flags, pattern)) : Value(record.flags);
  if (name == "body" || name == "content") {
    return hasPattern ? Value(GlobContains(record.body, pattern)) : Value(record.body);
  }
  if (name == "deleted") return Value(record.deleted != 0);
  return Value();
}

bool RecordMatches(const mrw::qnode& root, const QueryRecord& record) {
  if (root.kind == 13) return GlobMatch(root.text, record.id) || AnyGlob(record.keywords, root.text);
  return IsTruthy(EvaluateQnode(&root, record));
}

// Calls `onMatch` for every matching record of the store the caller works
// in (its project, else the active store: where its path verbs look), in
// ascending path order, holding the store's lock for the whole scan. A
// record's path is the file's name as the caller names it (ListedName), so
// a path pattern matches the names the answer prints.
template <class OnMatch>
void ScanStore(Console& console, const mrw::qnode& root, const std::vector<std::string>& registers,
               OnMatch onMatch) {
  VcStore* store = WorkingStore(console);
  if (store == nullptr) return;
  const ListedNames names = ListedNamesFor(console, *store);
  std::vector<std::string> paths = store->ListPaths();
  std::sort(paths.begin(), paths.end());
  std::lock_guard<std::recursive_mutex> hold(store->lock);
  for (const std::string& path : paths) {
    const mrw::File* found = mrw::AsFile(store->pathIndex.Find(path));
    if (found == nullptr) continue;
    const mrw::File& file = *found;
    QueryRecord record = ParseRecordHeader(ListedName(names, path), file.workingBytes, IsTombstoned(file));
    record.registers = registers;
    if (RecordMatches(root, record)) onMatch(record);
  }
}

}  // namespace

QueryRecord ParseRecordHeader(const std::string& path, std::string_view text, bool tombstone) {
  QueryRecord record;
  record.path = path;
  record.deleted = tombstone ? 1 : 0;
  std::string candidate;
  bool closed = false;
  const bool opens = text.size() >= 3 && text.compare(0, 3, "---") == 0 &&
                     (text.size() == 3 || text[3] == '\n' || text[3] == '\r') && text.find('\n') != std::string::npos;
  if (opens) {
    bool metadata = false;
    std::size_t at = text.find('\n') + 1;
    while (at <= text.size() && !closed) {
      std::size_t end = text.find('\n', at);
      const bool last = end == std::string::npos;
      if (last) end = text.size();
      const std::string line(text.substr(at, end - at));
      const std::string trimmed = TrimLine(line);
      std::string key;
      std::string value;
      if (trimmed == "---") {
        closed = true;
        record.body = last ? std::string() : std::string(text.substr(end + 1));
      } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        if (metadata && SplitKey(trimmed, key, value) && key == "type") {
          for (std::string& word : SplitLowerWords(value)) record.flags.push_back(std::move(word));
        }
      } else if (SplitKey(trimmed, key, value)) {
        metadata = key == "metadata";
        if (key == "name") candidate = value;
      }
      if (last) break;
      at = end + 1;
    }
  }
  if (closed) {
    record.id = candidate.empty() ? BaseNameOf(path) : candidate;
  } else {
    record.id = BaseNameOf(path);
    record.body.assign(text);
  }
  record.keywords = SplitLowerWords(record.id);
  for (const std::string& word : SplitLowerWords(BaseNameOf(path))) PushUnique(record.keywords, word);
  if (tombstone && !VectorContains(record.flags, "deleted")) record.flags.push_back("deleted");
  return record;
}

bool GlobContains(const std::string& text, const std::string& pattern) {
  if (pattern.empty()) return true;
  if (pattern.find_first_of("*?") != std::string::npos) return GlobMatch("*" + pattern + "*", text);
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                     [&](char a, char b) { return fold(a) == fold(b); }) != text.end();
}

Value EvaluateQnode(const mrw::qnode* node, const QueryRecord& record) {
  if (node == nullptr || node->kind > 15) return Value();
  switch (node->kind) {
    case 0: return Value(IsTruthy(EvaluateQnode(node->left, record)) || IsTruthy(EvaluateQnode(node->right, record)));
    case 1: return Value(IsTruthy(EvaluateQnode(node->left, record)) && IsTruthy(EvaluateQnode(node->right, record)));
    case 2: return Value(!IsTruthy(EvaluateQnode(node->left, record)));
    case 3:
    case 4: {
      const Value right = EvaluateQnode(node->right, record);
      const Value left = EvaluateQnode(node->left, record);
      const bool equal = CompareValues(left, right);
      return Value(node->kind == 3 ? equal : !equal);
    }
    case 5:
    case 6: {
      const double left = ValueToNumber(EvaluateQnode(node->left, record));
      const double right = ValueToNumber(EvaluateQnode(node->right, record));
      return Value(node->kind == 5 ? left < right : left > right);
    }
    case 7:
    case 8: {
      const double left = ValueToNumber(EvaluateQnode(node->left, record));
      const double right = ValueToNumber(EvaluateQnode(node->right, record));
      return Value(node->kind == 7 ? left + right : left - right);
    }
    case 9: {
      const double divisor = ValueToNumber(EvaluateQnode(node->right, record));
      if (divisor == 0) return Value(0.0);
      return Value(ValueToNumber(EvaluateQnode(node->left, record)) / divisor);
    }
    case 10: {
      const std::int32_t divisor = ValueToInt32(EvaluateQnode(node->right, record));
      if (divisor == 0) return Value(0.0);
      const std::int32_t dividend = ValueToInt32(EvaluateQnode(node->left, record));
      if (dividend == INT32_MIN && divisor == -1) return Value(0.0);
      return Value(static_cast<double>(dividend % divisor));
    }
    case 11: return Value(-ValueToNumber(EvaluateQnode(node->left, record)));
    case 12: return CallField(*node, record);
    case 13: return Value(node->text);
    case 14: return Value(node->number);
    case 15: {
      const std::int32_t index = TruncateToInt32(node->number);
      if (index >= 0 && static_cast<std::size_t>(index) < record.registers.size()) {
        return Value(record.registers[static_cast<std::size_t>(index)]);
      }
      return Value(std::string());
    }
    default: return Value();
  }
}

std::vector<std::string> QueryStoreRecords(Console& console, const mrw::qnode* tree,
                                           const std::vector<std::string>& registers) {
  std::vector<std::string> ids;
  if (tree == nullptr) return ids;
  ScanStore(console, *tree, registers, [&](const QueryRecord& record) { ids.push_back(record.id); });
  return ids;
}

std::string QueryCommand(Console& console, mrw::qnode* tree) {
  NestingFrame frame(console);
  if (tree == nullptr) return "ERROR: empty query";
  if (QueryTooDeep(tree)) {
    FreeQnode(tree);
    return TooDeepReply();
  }
  const std::string command = "?( " + PrintQnode(tree) + " )";
  TurnRing& ring = CurrentTurnRing(console);
  const std::vector<std::string> registers = LatestTurnTokens(ring);
  std::vector<std::string> ids;
  std::string lines;
  ScanStore(console, *tree, registers, [&](const QueryRecord& record) {
    ids.push_back(record.id);
    lines += "  " + record.id;
    if (!record.flags.empty()) lines += "  [" + JoinStrings(record.flags, ",") + "]";
    lines += "  <" + record.path + ">\n";
  });
  FreeQnode(tree);
  const std::string answer =
      ids.empty() ? std::string("OK: no match") : "OK: " + std::to_string(ids.size()) + " match(es)\n" + lines;
  // Run inside another command's frame (the file-search words), the outer
  // frame records the line's one turn; it takes the ids as its tokens too.
  if (console.nesting == 1) {
    RecordTurn(CurrentTurnRing(console), command, ids);
  } else {
    console.chosenTurnTokens = std::move(ids);
  }
  return answer;
}
