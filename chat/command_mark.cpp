#include "chat/command_mark.h"

std::string OutsideViewOf(std::string_view message) {
  if (!CarriesCommandMark(message)) return std::string(message);
  // The record's own "text": "from" comes before it, and a quote inside a
  // value is always escaped, so the first unescaped match is the field.
  constexpr std::string_view kText = ",\"text\":\"";
  const size_t start = message.find(kText);
  if (start == std::string_view::npos) return std::string();
  const size_t value = start + kText.size();
  size_t end = value;
  while (end < message.size() && message[end] != '"') end += message[end] == '\\' ? 2 : 1;
  // A record cut short shows nothing of itself.
  if (end >= message.size()) return std::string();
  return std::string(message.substr(0, value)) + std::string(kCommandStandIn) + std::string(message.substr(end));
}
