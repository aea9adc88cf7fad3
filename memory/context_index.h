// Filing records into a context's indexes: the record table, topics,
// postings and the five-W web; the temporal web is read from the postings
// and each record's marker. The caller holds the context (ContextHold);
// the record bytes already stand in the arena at the given offset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "memory/context.h"
#include "memory/five_w.h"
#include "memory/journal_format.h"

// Every index of one record, in the order: vector, topic, postings, ingest
// hook, five-W words, temporal marker.
void IndexRecord(MemoryContext& context, std::uint64_t offset, const RecordView& record);

// Every index of the whole records lying back to back in the arena from
// `from` up to `used`, as IndexRecord would file them one by one; returns
// the end of the last whole record. A long run is filed in batches: the
// five-W words of a batch are read on several threads at once and filed on
// one of them while the next batch's records are filed, and the ingest hook
// gets one call for the whole run, its keywords counted, first carried
// first.
std::uint64_t IndexRecordsFrom(MemoryContext& context, std::uint64_t from);

// Empties every index (topics, postings, records, webs, vectors); used = 0.
void ClearIndexes(MemoryContext& context);

// Removes everything the topic has in the five-W web.
void ClearTopicFiveW(MemoryContext& context, const std::string& topic);
// ClearTopicFiveW, then files the topic's remaining memos again.
void ReindexTopicFiveW(MemoryContext& context, const std::string& topic);

// The topic's words of one dimension, first filed first (empty when the
// topic is absent).
std::vector<std::string> TopicFiveWWords(const MemoryContext& context, const std::string& topic,
                                         FiveWDimension dimension);
// The keywords of the topic's memos without repeats, first filed first.
std::vector<std::string> TopicKeywords(const MemoryContext& context, const std::string& topic);
// The names of the topics on a word's reverse list, first filed first.
std::vector<std::string> TopicsOnWeb(const MemoryContext& context, FiveWDimension dimension, const std::string& word);

// Calls visit(record, marker) for each occurrence of the keyword on the
// temporal web, in indexing order: every record that carries the keyword
// and has a time marker, unless the keyword is itself a time word.
template <class Visit>
void ForEachTemporalOccurrence(const MemoryContext& context, std::string_view keyword, const Visit& visit) {
  const PostingList* numbers = context.postings.Find(keyword);
  if (numbers == nullptr || IsTimeWord(keyword)) return;
  for (std::uint32_t number : *numbers) {
    const RecordEntry& record = context.records[number];
    if (record.marker != kNoMarker) visit(record, context.markers.Word(record.marker));
  }
}
