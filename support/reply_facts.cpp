#include "support/reply_facts.h"

#include <functional>
#include <utility>

namespace {

// The last note of this thread, with the size and hash of the reply it
// belongs to (a file's bytes may be large: no copy is kept).
struct Note {
  bool held = false;
  std::size_t size = 0;
  std::size_t hash = 0;
  ReplyFacts facts;
};

thread_local Note tNote;

bool IsErrorText(const std::string& reply) { return reply.compare(0, 5, "ERROR") == 0; }

std::string EndedLine(std::string text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

int StatusOf(const std::string& reply, const ReplyFacts& facts) {
  if (facts.status >= 0) return facts.status;
  if (facts.bytes) return 0;
  return IsErrorText(reply) ? 1 : 0;
}

}  // namespace

void NoteReplyFacts(const std::string& reply, const ReplyFacts& facts) {
  tNote = Note{true, reply.size(), std::hash<std::string>{}(reply), facts};
}

std::string BytesReply(std::string bytes) {
  ReplyFacts facts;
  facts.bytes = true;
  NoteReplyFacts(bytes, facts);
  return bytes;
}

ReplyFacts PeekReplyFacts(const std::string& reply) {
  const Note& note = tNote;
  if (!note.held || note.size != reply.size() || note.hash != std::hash<std::string>{}(reply)) return ReplyFacts{};
  return note.facts;
}

ReplyFacts TakeReplyFacts(const std::string& reply) {
  const ReplyFacts facts = PeekReplyFacts(reply);
  tNote = Note{};
  return facts;
}

void ForgetReplyFacts() { tNote = Note{}; }

PrintedReply ReplyPlan(std::string reply, const ReplyFacts& facts) {
  PrintedReply printed;
  printed.status = StatusOf(reply, facts);
  if (facts.quiet) return printed;
  if (facts.bytes) {
    printed.out = std::move(reply);
    return printed;
  }
  if (IsErrorText(reply)) {
    printed.err = EndedLine(std::move(reply));
    return printed;
  }
  if (facts.summaryAt < reply.size()) {
    // The summary is short; the lines before it stay where they are.
    printed.err = EndedLine(reply.substr(facts.summaryAt));
    reply.resize(facts.summaryAt);
    printed.out = std::move(reply);
    return printed;
  }
  printed.out = EndedLine(std::move(reply));
  return printed;
}

int TakeReplyStatus(const std::string& reply) { return StatusOf(reply, TakeReplyFacts(reply)); }
