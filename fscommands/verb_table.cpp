#include "fscommands/verb_table.h"

#include "fscommands/arguments.h"
#include "support/markup.h"
#include "support/text.h"

namespace {

const VerbRow* FindRow(const FamilyTable& family, const std::string& verb) {
  for (const VerbRow& row : family.rows) {
    for (const char* name : row.names) {
      if (name != nullptr && verb == name) return &row;
    }
  }
  return nullptr;
}

// The refusal of the first unsafe store path among the arguments read, or "".
std::string ExactPathRefusal(const VerbCall& call) {
  if (call.row.exactPaths == 0) return std::string();
  for (std::size_t i = 0; i < call.words.size() && i < call.row.exactPaths; ++i) {
    std::string refusal = StorePathRefusal(call.words[i]);
    if (!refusal.empty()) return refusal;
  }
  return call.path.empty() ? std::string() : StorePathRefusal(call.path);
}

}  // namespace

std::string VerbCall::UsageReply() const {
  std::string reply = std::string("ERROR: usage  ") + family.space + ":" + row.names[0];
  if (row.usage != nullptr && row.usage[0] != '\0') reply += std::string(" ") + row.usage;
  return reply;
}

std::string DispatchVerb(const FamilyTable& family, Console& console, const std::string& verb,
                         const std::string& args) {
  const VerbRow* row = FindRow(family, verb);
  if (row == nullptr) return UnknownVerbReply(family, verb);
  VerbCall call{console, family, *row, args, {}, {}};
  switch (row->form) {
    case ArgForm::Text:
      break;
    case ArgForm::Words:
      call.words = SplitBlanks(args);
      if (call.words.size() < row->required) return call.UsageReply();
      break;
    case ArgForm::NamedPath:
      call.path = NamedPathArg(args);
      if (call.path.empty() && row->required != 0) return call.UsageReply();
      break;
    case ArgForm::PathElement:
      call.path = ExtractElementText(args, "path");
      if (call.path.empty() && row->required != 0) return "ERROR: <path> required";
      break;
  }
  const std::string refusal = ExactPathRefusal(call);
  if (!refusal.empty()) return refusal;
  return row->run(call);
}

std::string UnknownVerbReply(const FamilyTable& family, const std::string& verb) {
  std::string listed;
  for (const VerbRow& row : family.rows) {
    if (!row.listed) continue;
    if (!listed.empty()) listed += "|";
    listed += row.names[0];
  }
  return std::string("ERROR: ") + family.unknownOpening + " '" + verb + "' (" + listed + ")" + family.unknownTail;
}
