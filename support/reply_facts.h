// What a command's reply means beyond its text, for the doors that print it
// or judge it. A reply is text that begins "OK" or "ERROR: ", but a few
// replies say more than their first word can: a file's bytes (which may
// begin with "ERROR" and must be printed exactly), a shell line's own exit
// status, grep's match / no match / trouble status with its summary for
// standard error.
//
// The command that makes such a reply notes its facts on its thread; the
// door that ran the line takes them once the line is done. Facts belong to
// one reply text: a caller that changes the reply (a footer, a wrapper)
// leaves facts that no longer match, and the reply is then judged by its
// text alone. Every door judges replies with ReplyPlan, so the exit status
// and the standard-output / standard-error split are the same on the
// resident road and the local road.
#pragma once

#include <cstddef>
#include <string>

struct ReplyFacts {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The command's own exit status (a shell line's, grep's); -1 when the
  // reply's text decides.
  int status = -1;
  // A file's bytes exactly as stored: printed as they are, never an error.
  bool bytes = false;
  // Nothing is printed (grep -q); the status still counts.
  bool quiet = false;
  // From this offset on the reply is a summary for standard error (grep's
  // footer); kNone when there is none.
  std::size_t summaryAt = kNone;
};

// Notes the facts of the reply this thread is about to hand back.
void NoteReplyFacts(const std::string& reply, const ReplyFacts& facts);

// A file's bytes as the reply: noted as bytes and handed back.
std::string BytesReply(std::string bytes);

// The facts noted for this reply text, left in place (a caller deciding
// whether it may add to the reply).
ReplyFacts PeekReplyFacts(const std::string& reply);

// The facts noted for exactly this reply text, forgotten once taken; the
// plain facts (judged by the text) when the last note was for another text.
ReplyFacts TakeReplyFacts(const std::string& reply);

// Drops what an earlier line noted on this thread.
void ForgetReplyFacts();

// How a reply is printed and what it means: the bytes for standard output,
// those for standard error, and the exit status. A file's bytes go out as
// they are; a reply that begins "ERROR" goes to standard error with status
// 1 (or the command's own status); any other reply goes to standard output
// with status 0 (or the command's own). Text replies end with a line feed.
struct PrintedReply {
  std::string out;
  std::string err;
  int status = 0;
};
// Handing the reply over (std::move) spares a copy of a large one.
PrintedReply ReplyPlan(std::string reply, const ReplyFacts& facts);

// The exit status alone: TakeReplyFacts and ReplyPlan's status.
int TakeReplyStatus(const std::string& reply);
