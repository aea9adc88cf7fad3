// Reading a context's topics and deleting memos. A memo is addressed by its
// topic and its 0-based position here (the verbs count from 1). Every
// function takes a ContextHold itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memory/context.h"

// Null when absent; the pointer lives until the topic is deleted.
Topic* FindTopic(MemoryContext& context, const std::string& name);
// Every topic once, in the order of the topic table.
std::vector<std::string> ListTopics(MemoryContext& context);
std::uint64_t TopicMemoCount(MemoryContext& context, const std::string& name);

struct MemoListing {
  std::uint64_t number;  // from 1
  std::uint32_t kind;    // as stored (bit 31: vector)
  std::string text;
};
// Empty when the topic is absent.
std::vector<MemoListing> ListMemos(MemoryContext& context, const std::string& name);
// False when the topic is absent or index is not below its memo count.
bool GetMemo(MemoryContext& context, const std::string& name, std::uint64_t index, std::string& text,
             std::uint32_t& kind);
// The texts of the topic's memos joined by "\n"; "" when absent.
std::string TopicText(MemoryContext& context, const std::string& name);
// The text of the record at offset ("" when it does not fit).
std::string RecordText(const MemoryContext& context, std::uint64_t offset);
std::vector<std::string> ReadRecordKeywords(const MemoryContext& context, std::uint64_t offset);

// Moves the topic to the front of the context's most-recently-used list.
void TouchTopic(MemoryContext& context, const std::string& name);

// Removes the topic from the topic table and the recent list only; the
// caller rebuilds `records`.
void DropTopic(MemoryContext& context, const std::string& name);

enum class DeleteOutcome {
  Deleted,
  NotFound,     // no such topic or memo; nothing changed
  NotRewritten  // the journal could not be rewritten (lastError); nothing changed, in RAM or on disk
};
// One memo: the later memos move up a place; the last memo takes its topic
// with it.
DeleteOutcome DeleteMemo(MemoryContext& context, const std::string& name, std::uint64_t index);
// The topic and all its memos.
DeleteOutcome DeleteTopic(MemoryContext& context, const std::string& name);

// Cuts the records at the given offsets out of the journal and then out of
// the arena and every index (topic lists included), in one pass. The
// journal is rewritten first; when that fails nothing changes and false is
// returned. The five-W lists are the caller's to bring up to date.
bool RemoveRecords(MemoryContext& context, std::vector<std::uint64_t> offsets);
