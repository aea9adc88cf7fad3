// How far a line is from a person. Every bot answer the bridge says goes
// out wrapped as "hop" LF <n> LF <message>, where n is one more than the hop
// of the line it answers; the chat records the line (or direct message)
// with the field "hop":n. A line without the field (a person's, the tick's,
// the server's, anything not said by a bridge) is hop 0. A bridge takes a
// line of hop n as its seat's prompt only while n is within its bound, so
// seats whose answers name each other stop after that many lines, and a
// person's line starts them again.
//
// Only a loopback client's wrapper counts; the field cannot be forged in a
// text, whose every double quote is written escaped. Pure text work.
#pragma once

#include <string>
#include <string_view>

// The verb that wraps a bridge's message.
inline constexpr std::string_view kHopVerb = "hop";

// No hop count is kept past this: a wrapper beyond it is read as this.
inline constexpr int kMostHop = 1000;

// The field of a record of hop n ("" for hop 0), placed before its close.
inline std::string HopField(int hop) { return hop > 0 ? ",\"hop\":" + std::to_string(hop) : std::string(); }

// The hop a wrapper's count line gives: its decimal digits, at most kMostHop,
// 0 for anything else.
inline int ReadHopCount(std::string_view line) {
  if (line.empty() || line.size() > 9) return 0;
  int hop = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return 0;
    hop = hop * 10 + (c - '0');
  }
  return hop > kMostHop ? kMostHop : hop;
}

// The hop of a pushed message or record: its "hop" field, 0 when none.
inline int RecordHop(std::string_view record) {
  constexpr std::string_view key = ",\"hop\":";
  const size_t at = record.find(key);
  if (at == std::string_view::npos) return 0;
  size_t end = at + key.size();
  while (end < record.size() && record[end] >= '0' && record[end] <= '9') ++end;
  return ReadHopCount(record.substr(at + key.size(), end - at - key.size()));
}

// A bridge's message wrapped with its hop.
inline std::string WrapWithHop(int hop, const std::string& message) {
  return std::string(kHopVerb) + "\n" + std::to_string(hop) + "\n" + message;
}
