// Filing records into a context's indexes: topics, postings, the five-W
// webs and the temporal web. The caller holds the context (ContextHold);
// the record bytes already stand in the arena at the given offset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "memory/context.h"
#include "memory/journal_format.h"

// Every index of one record, in the order: vector, topic, postings, ingest
// hook, five-W words, temporal web.
void IndexRecord(MemoryContext& context, std::uint64_t offset, const RecordView& record);

// Every index of the whole records lying back to back in the arena from
// `from` up to `used`, as IndexRecord would file them one by one; returns
// the end of the last whole record. A long run is filed in batches: the
// five-W words of a batch are read on several threads at once, and the
// ingest hook gets one call per few hundred records with their keywords in
// order.
std::uint64_t IndexRecordsFrom(MemoryContext& context, std::uint64_t from);

// Empties every index (topics, postings, records, webs, vectors); used = 0.
void ClearIndexes(MemoryContext& context);

void AddMemoToTopic(MemoryContext& context, std::string_view topic, std::uint64_t offset, std::uint32_t kind);

// Files one record's who/when/where/why words and keywords under the topic.
void IndexFiveW(MemoryContext& context, const std::string& topic, const std::vector<std::string_view>& keywords,
                const std::string& text);
// Removes everything the topic has in the nine five-W lists.
void ClearTopicFiveW(MemoryContext& context, const std::string& topic);
// ClearTopicFiveW, then files the topic's remaining memos again.
void ReindexTopicFiveW(MemoryContext& context, const std::string& topic);

// The marker text of an occurrence.
const std::string& MarkerText(const MemoryContext& context, const TemporalOccurrence& occurrence);
