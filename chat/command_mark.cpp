#include "chat/command_mark.h"

#include "chat/outside_mark.h"

namespace {

// The record's own "text" and "kind": "from" comes before the text, and a
// quote inside a value is always escaped, so the first match is the field.
constexpr std::string_view kText = ",\"text\":\"";
constexpr std::string_view kChatKind = ",\"kind\":\"chat\"";

// A chat line recorded before records carried the mark (a log of an
// earlier run): one that no outside peer said whose text begins, after
// blanks and tabs, with ">" or "!".
bool UnmarkedCommandLine(std::string_view message) {
  if (CarriesOutsideMark(message) || message.find(kChatKind) == std::string_view::npos) return false;
  size_t at = message.find(kText);
  if (at == std::string_view::npos) return false;
  at += kText.size();
  while (at < message.size() && (message[at] == ' ' || message.substr(at, 2) == "\\t"))
    at += message[at] == ' ' ? 1 : 2;
  return at < message.size() && (message[at] == '>' || message[at] == '!');
}

}  // namespace

std::string OutsideViewOf(std::string_view message) {
  if (!CarriesCommandMark(message) && !UnmarkedCommandLine(message)) return std::string(message);
  const size_t start = message.find(kText);
  if (start == std::string_view::npos) return std::string();
  const size_t value = start + kText.size();
  size_t end = value;
  while (end < message.size() && message[end] != '"') end += message[end] == '\\' ? 2 : 1;
  // A record cut short shows nothing of itself.
  if (end >= message.size()) return std::string();
  return std::string(message.substr(0, value)) + std::string(kCommandStandIn) + std::string(message.substr(end));
}
