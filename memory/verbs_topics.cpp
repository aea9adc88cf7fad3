// The one-context verbs that read or change topics: retrieve, memos,
// delete, clone and indexdir.
#include <unordered_set>

#include "memory/context.h"
#include "memory/context_index.h"
#include "memory/registry.h"
#include "memory/tokens.h"
#include "memory/topics.h"
#include "memory/verb_support.h"
#include "support/disk_io.h"
#include "support/paths.h"

std::string RetrieveVerb(const ContextRequest& request) {
  MemoryContext& context = OpenContextDir(request.console, request.context);
  ContextHold hold(context);
  if (FindTopic(context, request.arg) == nullptr) return NoMemory(request.arg, request.context);
  TouchTopic(context, request.arg);
  return "OK:\n" + TopicText(context, request.arg);
}

std::string MemosVerb(const ContextRequest& request) {
  MemoryContext& context = OpenContextDir(request.console, request.context);
  const std::vector<MemoListing> memos = ListMemos(context, request.arg);
  if (memos.empty()) return NoMemory(request.arg, request.context);
  std::string reply = "OK: '" + request.arg + "' " + kDash + " " + std::to_string(memos.size()) + " memo(s)\n";
  for (const MemoListing& memo : memos) {
    reply += "  " + std::to_string(memo.number) + ". [" + MemoKindsShown(memo.kind) + "] " + MemoPreview(memo.text) + "\n";
  }
  return reply;
}

std::string DeleteVerb(const ContextRequest& request) {
  MemoryContext& context = OpenContextDir(request.console, request.context);
  ContextHold hold(context);
  switch (DeleteTopic(context, request.arg)) {
    case DeleteOutcome::NotFound:
      return NoMemory(request.arg, request.context);
    case DeleteOutcome::NotRewritten:
      return "ERROR: '" + request.arg + "' not deleted from context '" + request.context + "' " + kDash + " " +
             context.lastError;
    case DeleteOutcome::Deleted:
      break;
  }
  return "OK: deleted '" + request.arg + "' from context '" + request.context +
         "' (previous file kept at data.mem.last)";
}

std::string CloneVerb(const ContextRequest& request) {
  MemoryContext& source = OpenContextDir(request.console, request.context);
  const std::string& destination = request.arg;
  if (destination.empty() || destination == request.context) {
    return "ERROR: usage  memory.clone <botid>, <context>, <dst-context>  (dst must differ)";
  }
  MemoryContext& target = OpenContextDir(request.console, destination);
  ContextHold holdSource(source);
  ContextHold holdTarget(target);
  if (!target.topics.empty()) {
    return "ERROR: '" + destination + "' is not empty (" + std::to_string(target.topics.size()) + " topics) " +
           kDash + " clone wants a fresh context";
  }
  std::uint64_t copied = 0, failed = 0;
  const std::vector<std::string> topics = ListTopics(source);
  for (const std::string& topic : topics) {
    for (const MemoListing& memo : ListMemos(source, topic)) {
      // Hand-given keywords and vectors stay behind: the copy re-derives
      // the keywords of its text.
      if (AppendMemoryRecord(target, topic, {}, memo.text, memo.kind & ~kVectorFlag) == kAppendFailed) {
        ++failed;
      } else {
        ++copied;
      }
    }
  }
  if (copied == 0 && failed > 0) return "ERROR: nothing cloned into '" + destination + "' " + kDash + " " + target.lastError;
  std::string reply = "OK: cloned '" + request.context + "' -> '" + destination + "' " + kDash + " " +
                      std::to_string(copied) + " memo(s) across " + std::to_string(topics.size()) + " topic(s)";
  if (failed > 0) reply += "\nWARNING: " + std::to_string(failed) + " memo(s) not stored (" + target.lastError + ")";
  return reply;
}

std::string IndexDirVerb(const ContextRequest& request) {
  const std::string folder = ResolveAbsolutePath(request.arg);
  if (folder.empty() || !IsDirectory(folder)) {
    return "ERROR: no such directory: " + (folder.empty() ? request.arg : folder);
  }
  std::vector<std::string> files;
  WalkVisibleFiles(folder, "", files);
  MemoryContext& context = OpenContextDir(request.console, request.context);
  ContextHold hold(context);
  // Each file replaces its topic, but the older memos of all of them go in
  // one rewrite at the end, not one rewrite per file.
  std::vector<std::uint64_t> replaced;
  std::unordered_set<std::string> touched;
  std::uint64_t failed = 0;
  for (const std::string& rel : files) {
    const std::string topic = BaseName(rel);
    std::vector<std::uint64_t> old;
    if (const Topic* existing = FindTopic(context, topic)) {
      for (const MemoRef& memo : existing->memos) old.push_back(memo.offset);
    }
    if (AppendMemoryRecord(context, topic, StripToTokens(topic), JoinPath(folder, rel), 0) == kAppendFailed) {
      ++failed;
      continue;
    }
    replaced.insert(replaced.end(), old.begin(), old.end());
    if (!old.empty()) touched.insert(topic);
  }
  std::string warning;
  if (!replaced.empty()) {
    if (RemoveRecords(context, replaced)) {
      for (const std::string& topic : touched) ReindexTopicFiveW(context, topic);
    } else {
      warning = "\nWARNING: older memos of re-indexed files kept (" + context.lastError + ")";
    }
  }
  if (failed > 0) {
    if (failed == files.size()) return "ERROR: nothing indexed from " + folder + " " + kDash + " " + context.lastError;
    warning += "\nWARNING: " + std::to_string(failed) + " file(s) not indexed (" + context.lastError + ")";
  }
  return "OK: indexed " + std::to_string(files.size() - failed) + " file(s) from " + folder + " into context '" +
         request.context + "'" + warning;
}
