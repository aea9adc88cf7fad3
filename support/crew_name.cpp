#include "support/crew_name.h"

#include <string_view>

#include "support/agent_words.h"
#include "support/caller_names.h"

namespace {

constexpr std::size_t kLongestCrewName = 40;
constexpr const char* kRule = "a-z, 0-9, '_' and '-', at most 40 bytes";

bool CrewNameByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

}  // namespace

std::string CrewNameProblem(const std::string& crew) {
  if (crew.empty()) return std::string("crew required (") + kRule + ")";
  // Said as for every word an agent program is handed.
  if (const std::string option = SplicedWordError("crew name", crew); !option.empty())
    return option.substr(std::string_view("ERROR: ").size());
  bool plain = crew.size() <= kLongestCrewName;
  for (char c : crew) plain = plain && CrewNameByte(c);
  if (!plain) return "bad crew name '" + crew + "' (" + kRule + ")";
  if (IsReservedCallerName(crew)) return "crew name '" + crew + "' is reserved (the system speaks as it)";
  return std::string();
}

bool IsCrewName(const std::string& crew) { return CrewNameProblem(crew).empty(); }
