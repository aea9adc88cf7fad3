// The memory verbs with fields of their own: the context listing, add,
// addmemo, getmemo and deletememo.
#include <cstdint>
#include <unordered_map>

#include "interpreter/console.h"
#include "memory/context.h"
#include "memory/memory_names.h"
#include "memory/registry.h"
#include "memory/tokens.h"
#include "memory/topics.h"
#include "memory/verb_support.h"
#include "platform/files.h"
#include "support/markup.h"
#include "support/chat_name_rule.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

constexpr std::size_t kBrowseTopics = 200;
constexpr std::uint64_t kIdFileLimit = 65536;

// The sub-folders of a folder in the file system's order; links are not
// followed. An unreadable folder gives none.
std::vector<std::string> ListSubfolders(const std::string& folder) {
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(folder, entries);
  std::vector<std::string> names;
  for (const platform::DirEntry& entry : entries) {
    if (entry.kind == platform::FileKind::Dir) names.push_back(entry.name);
  }
  return names;
}

// The first line of a small regular file, trimmed; "" otherwise (a pipe or
// device planted there is never opened).
std::string ReadFirstLine(const std::string& path) {
  const platform::FileStat st = platform::Lstat(path);
  if (st.kind != platform::FileKind::File || st.size > kIdFileLimit) return "";
  std::string bytes;
  if (!platform::ReadWholeFile(path, bytes, {.noFollow = true})) return "";
  return Trim(bytes.substr(0, bytes.find('\n')));
}

std::string ListAllContexts(Console& console) {
  std::unordered_map<std::string, MemoryContext*> open;
  for (auto& [name, context] : console.memoryContexts) open.emplace(SafeFileKey(name), context.get());
  const std::string folder = ContextsDir();
  const std::vector<std::string> subfolders = ListSubfolders(folder);
  std::string reply = "OK: " + std::to_string(subfolders.size()) + " context(s) under " + folder + "\n";
  for (const std::string& sub : subfolders) {
    std::string shown = ReadFirstLine(JoinPath(JoinPath(folder, sub), "context.id"));
    if (shown.empty()) shown = sub;
    auto it = open.find(sub);
    if (it != open.end()) {
      MemoryContext& context = *it->second;
      ContextHold hold(context);
      reply += "  " + shown + " " + kDash + " " + std::to_string(context.topics.size()) + " topic(s), " +
               std::to_string(context.used) + " bytes (loaded)\n";
    } else {
      const platform::FileStat st = platform::Stat(JoinPath(JoinPath(folder, sub), "data.mem"));
      reply += "  " + shown + " " + kDash + " " + std::to_string(st.size) + " bytes on disk (not loaded)\n";
    }
  }
  if (subfolders.empty()) {
    reply += std::string("  (none yet ") + kDash + " memory.add <botid>, {ctx}, <topic>, , <content> creates the first)\n";
  }
  return reply;
}

std::string BrowseContext(Console& console, const std::string& name) {
  MemoryContext& context = OpenContextDir(console, name);
  ContextHold hold(context);
  const std::vector<std::string> topics = ListTopics(context);
  std::string reply = "OK: context '" + name + "' " + kDash + " " + std::to_string(topics.size()) + " topic(s), " +
                      std::to_string(context.postings.size()) + " keyword(s), " + std::to_string(context.used) +
                      " bytes\n";
  for (std::size_t i = 0; i < topics.size() && i < kBrowseTopics; ++i) reply += "  " + topics[i] + "\n";
  if (topics.size() > kBrowseTopics) reply += "  ... (" + std::to_string(topics.size() - kBrowseTopics) + " more)\n";
  if (topics.empty()) reply += std::string("  (empty ") + kDash + " memory.add puts the first record here)\n";
  return reply;
}

std::vector<std::string> ContextsOf(const std::string& field) {
  std::vector<std::string> names = ParseContextList(field);
  if (names.empty()) names.push_back("default");
  return names;
}

// The decimal integer at the start of the text: leading blanks and a sign
// allowed, 0 when there is none; saturates instead of overflowing.
std::int64_t LeadingInteger(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value < INT64_MAX / 10) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// The refusal lines of a store operation that failed in some contexts.
struct Failures {
  std::vector<std::string> names;
  std::string reason;

  void Note(const std::string& name, const std::string& why) {
    names.push_back(name);
    if (reason.empty()) reason = why;
  }
  // what + the names + " (" + the first reason + ")".
  std::string Line(const std::string& what) const {
    std::string line = what;
    line += JoinStrings(names, ", ");
    line += " (" + reason + ")";
    return line;
  }
};

std::string MemoCountError(const std::string& topic, std::uint64_t count, const std::string& context) {
  return "ERROR: '" + topic + "' has " + std::to_string(count) + " memo(s) in context '" + context + "' " + kDash +
         " n is 1-based";
}

}  // namespace

std::string ContextsVerb(Console& console, const std::vector<std::string>& fields) {
  const std::string name = fields.size() >= 2 ? fields[1] : std::string();
  return name.empty() ? ListAllContexts(console) : BrowseContext(console, name);
}

std::string AddVerb(Console& console, const std::vector<std::string>& fields) {
  if (fields.size() < 5 || fields[2].empty()) {
    return "ERROR: usage  memory.add <botid>, {contexts}, <topic>, <keywords>, <content>";
  }
  const std::string& topic = fields[2];
  const std::vector<std::string> keywords = ParseContextList(fields[3]);
  const std::string content = StripCdata(fields[4]);
  std::vector<std::string> stored;
  Failures notStored, oldKept;
  std::string refusal;
  for (const std::string& name : ContextsOf(fields[1])) {
    if (const std::string fault = NewTopicNameFault(OpenContextDir(console, name), topic); !fault.empty()) {
      notStored.Note(name, fault);
      continue;
    }
    const std::vector<float> vector = VectorWhenArmed(console, name, content, &refusal);
    MemoryContext& context = OpenContextDir(console, name);
    switch (ReplaceTopic(context, topic, keywords, content, vector)) {
      case ReplaceOutcome::Stored:
        stored.push_back(name);
        break;
      case ReplaceOutcome::OldKept:
        stored.push_back(name);
        oldKept.Note(name, context.lastError);
        break;
      case ReplaceOutcome::NotStored:
        notStored.Note(name, context.lastError);
        break;
    }
  }
  if (stored.empty()) return "ERROR: memory '" + VisibleName(topic) + "' " + notStored.Line("not stored in context(s): ");
  std::string reply = "OK: memory '" + topic + "' added to context(s): " + JoinStrings(stored, ", ");
  if (!notStored.names.empty()) reply += '\n' + notStored.Line("WARNING: not stored in context(s): ");
  if (!oldKept.names.empty()) reply += '\n' + oldKept.Line("WARNING: older memos of '" + topic + "' kept in context(s): ");
  if (!refusal.empty()) reply += "\nWARNING: " + MeaningSearchOff(refusal);
  return reply;
}

std::string AddMemoVerb(Console& console, const std::vector<std::string>& fields) {
  const std::string allKinds = MemoKindsText(kAllKindBits);
  if (fields.size() < 6 || fields[2].empty()) {
    return "ERROR: usage  memory.addmemo <botid>, {contexts}, <topic>, <keywords>, <props>, <content>\n"
           "       props (|-combine, or leave empty): " + allKinds;
  }
  const std::string& topic = fields[2];
  std::string unknown;
  const std::uint32_t kind = ParseMemoProperties(fields[4], &unknown);
  if (!unknown.empty()) return "ERROR: unknown memo property '" + unknown + "' " + kDash + " valid: " + allKinds;
  const std::vector<std::string> keywords = ParseContextList(fields[3]);
  const std::string content = StripCdata(fields[5]);
  std::vector<std::string> stored;
  Failures notStored;
  std::string refusal;
  std::uint64_t count = 0;
  for (const std::string& name : ContextsOf(fields[1])) {
    if (const std::string fault = NewTopicNameFault(OpenContextDir(console, name), topic); !fault.empty()) {
      notStored.Note(name, fault);
      continue;
    }
    // Asked before the hold: a slow embeddings server must not keep other
    // processes out of the context.
    const std::vector<float> vector = VectorWhenArmed(console, name, content, &refusal);
    MemoryContext& context = OpenContextDir(console, name);
    ContextHold hold(context);
    if (AppendMemoryRecord(context, topic, keywords, content, kind, vector) == kAppendFailed) {
      notStored.Note(name, context.lastError);
      continue;
    }
    stored.push_back(name);
    count = TopicMemoCount(context, topic);
  }
  if (stored.empty()) return "ERROR: memo for '" + VisibleName(topic) + "' " + notStored.Line("not stored in context(s): ");
  std::string reply = "OK: memo " + std::to_string(count) + (kind != 0 ? " [" + MemoKindsText(kind) + "]" : "") +
                      " appended to '" + topic + "' in context(s): " + JoinStrings(stored, ", ");
  if (!notStored.names.empty()) reply += '\n' + notStored.Line("WARNING: not stored in context(s): ");
  if (!refusal.empty()) reply += "\nWARNING: " + MeaningSearchOff(refusal);
  return reply;
}

std::string GetMemoVerb(Console& console, const std::vector<std::string>& fields) {
  if (fields.size() < 4 || fields[2].empty()) return "ERROR: usage  memory.getmemo <botid>, <context>, <topic>, <n>";
  const std::string name = fields[1].empty() ? "default" : fields[1];
  const std::string& topic = fields[2];
  MemoryContext& context = OpenContextDir(console, name);
  ContextHold hold(context);
  const std::int64_t n = LeadingInteger(fields[3]);
  const std::uint64_t count = TopicMemoCount(context, topic);
  std::string text;
  std::uint32_t kind = 0;
  if (n < 1 || !GetMemo(context, topic, static_cast<std::uint64_t>(n - 1), text, kind)) {
    return MemoCountError(topic, count, name);
  }
  return "OK: memo " + std::to_string(n) + "/" + std::to_string(count) + " [" + MemoKindsShown(kind) + "]\n" + text;
}

std::string DeleteMemoVerb(Console& console, const std::vector<std::string>& fields) {
  if (fields.size() < 4 || fields[2].empty()) {
    return "ERROR: usage  memory.deletememo <botid>, <context>, <topic>, <n>";
  }
  const std::string name = fields[1].empty() ? "default" : fields[1];
  const std::string& topic = fields[2];
  MemoryContext& context = OpenContextDir(console, name);
  ContextHold hold(context);
  const std::int64_t n = LeadingInteger(fields[3]);
  const std::uint64_t count = TopicMemoCount(context, topic);
  if (n < 1 || static_cast<std::uint64_t>(n) > count) return MemoCountError(topic, count, name);
  if (DeleteMemo(context, topic, static_cast<std::uint64_t>(n - 1)) != DeleteOutcome::Deleted) {
    return "ERROR: memo " + std::to_string(n) + " of '" + topic + "' not deleted " + kDash + " " + context.lastError;
  }
  return "OK: memo " + std::to_string(n) + " deleted from '" + topic + "' (" +
         std::to_string(TopicMemoCount(context, topic)) + " left; previous file kept at data.mem.last)";
}
