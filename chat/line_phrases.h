// The phrases a chat line may carry besides its text, and the one place the
// chat's doors hand a line to them. Each phrase acts on this machine: a
// duty word renames the speaker to a callsign and posts it, a firmware word
// pushes the boot texts (which describe this machine), an enrolment phrase
// writes memmgmt.cfg, starts the memory watcher and answers by direct
// message, and an enrolled speaker's answers advance its memory drill. So
// every row is for a local speaker: RunLinePhrases acts on none of them for
// a line of an outside peer or one said on its behalf, however the line
// reads. A new phrase is a new row, and the table test says each row's
// sample from outside changes nothing.
//
// The WebSocket chat and the say router differ in how a duty word is found
// (the whole trimmed line, or anywhere in the line) and where answers go
// (the client's socket, or the bot's long poll and inbox): the speaker says
// which door it came through.
#pragma once

#include <span>
#include <string>

class ChatClient;
struct Channel;

struct LineSpeaker {
  const std::string& name;
  Channel& channel;
  ChatClient* client;  // the WebSocket client that spoke; null for a bot of the say router
  bool outside;        // an outside peer's line, or one said on its behalf
};

struct LinePhrase {
  // Rows of one slot exclude each other: a line carries at most one duty
  // word and at most one memory phrase; the first row of a slot that takes
  // the line ends that slot.
  enum class Slot { kDutyWord, kMemory };
  const char* name;
  const char* sample;  // a line that carries the phrase (the memory answer needs an enrolled speaker)
  Slot slot;
  bool consumes;       // a line it takes is no engine line
  // Acts when the line carries the phrase; true when it took the line.
  bool (*run)(const LineSpeaker& speaker, const std::string& text, const std::string& trimmed);
};

std::span<const LinePhrase> LinePhrases();

// Runs the rows in order for a local speaker; for an outside one, nothing.
// text: the line as said (cut to the chat's limit); trimmed: without
// leading and trailing blanks, tabs, CR and LF. True when a row consumed
// the line (the engine terminal then passes it over). Caller holds
// ChatMutex.
bool RunLinePhrases(const LineSpeaker& speaker, const std::string& text, const std::string& trimmed);
