#include "configurator/prefs.h"

#include "configurator/claude_paths.h"
#include "configurator/config_file_write.h"
#include "support/json.h"
#include "support/time.h"
#include "support/utf8.h"

namespace {

std::string PrefsLowerAZ(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the JSON string that starts after the opening quote at `at`;
// leaves `at` after the closing quote.
std::string ReadQuoted(const std::string& text, std::size_t& at) {
  std::string value;
  while (at < text.size() && text[at] != '"') {
    char c = text[at++];
    if (c != '\\' || at >= text.size()) {
      value += c;
      continue;
    }
    c = text[at++];
    switch (c) {
      case 'n': value += '\n'; break;
      case 't': value += '\t'; break;
      case 'r': value += '\r'; break;
      case 'b': value += '\b'; break;
      case 'f': value += '\f'; break;
      case 'u': {
        unsigned code = 0;
        bool ok = at + 4 <= text.size();
        for (int i = 0; ok && i < 4; ++i) {
          const int digit = HexDigit(text[at + i]);
          ok = digit >= 0;
          code = code * 16 + static_cast<unsigned>(digit);
        }
        if (ok) {
          AppendUtf8(value, code);
          at += 4;
        } else {
          value += 'u';
        }
        break;
      }
      default: value += c;
    }
  }
  if (at < text.size()) ++at;
  return value;
}

}  // namespace

bool JsonFindBool(const std::string& text, const std::string& key, bool fallback) {
  const std::size_t at = text.find("\"" + key + "\"");
  if (at == std::string::npos) return fallback;
  const std::size_t colon = text.find(':', at);
  if (colon == std::string::npos) return fallback;
  const std::size_t yes = text.find("true", colon);
  const std::size_t no = text.find("false", colon);
  const std::size_t end = text.find_first_of(",}\n", colon);
  if (yes != std::string::npos && (end == std::string::npos || yes < end)) return true;
  if (no != std::string::npos && (end == std::string::npos || no < end)) return false;
  return fallback;
}

std::vector<std::string> JsonFindStringList(const std::string& text, const std::string& key) {
  std::vector<std::string> list;
  const std::size_t at = text.find("\"" + key + "\"");
  if (at == std::string::npos) return list;
  std::size_t pos = text.find('[', at + key.size() + 2);
  if (pos == std::string::npos) return list;
  ++pos;
  while (pos < text.size() && text[pos] != ']') {
    if (text[pos] == '"') {
      ++pos;
      list.push_back(ReadQuoted(text, pos));
    } else {
      ++pos;
    }
  }
  return list;
}

std::string JsonStringArray(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i > 0 ? ", \"" : "\"") + JsonEscapeFull(list[i]) + "\"";
  return out + "]";
}

Prefs ReadPrefs() {
  Prefs prefs;
  std::string text;
  if (!ReadRegularFile(ClaudeConfigJsonPath(), text)) return prefs;
  prefs.fromFile = true;
  prefs.fileText = text;
  const std::string persona = JsonFindString(text, "persona");
  if (!persona.empty()) prefs.persona = persona;
  const std::string skillifier = JsonFindString(text, "skillifier");
  if (!skillifier.empty()) prefs.skillifier = PrefsLowerAZ(skillifier);
  prefs.color = JsonFindBool(text, "color", prefs.color);
  prefs.startupBoot = JsonFindBool(text, "boot", prefs.startupBoot);
  prefs.startupMcp = JsonFindBool(text, "mcp", prefs.startupMcp);
  prefs.startupGui = JsonFindBool(text, "gui", prefs.startupGui);
  prefs.loadout = JsonFindStringList(text, "loadout");
  prefs.skillOrder = JsonFindStringList(text, "skillOrder");
  prefs.disabledSkills = JsonFindStringList(text, "disabledSkills");
  return prefs;
}

std::string RenderPrefsJson(const Prefs& prefs) {
  auto flag = [](bool on) { return on ? "true" : "false"; };
  return std::string("{\n") + "  \"$schema\": \"./claude-config.schema.json\",\n" +
         "  \"_comment\": \"ClaudeConfigurator preferences \xe2\x80\x94 the engine reads, writes, and APPLIES these. "
         "Edit by hand or via claude.* verbs.\",\n" +
         "  \"persona\": \"" + JsonEscapeFull(prefs.persona) + "\",\n" + "  \"skillifier\": \"" +
         JsonEscapeFull(prefs.skillifier) + "\",\n" + "  \"color\": " + flag(prefs.color) + ",\n" +
         "  \"startup\": { \"boot\": " + flag(prefs.startupBoot) + ", \"mcp\": " + flag(prefs.startupMcp) +
         ", \"gui\": " + flag(prefs.startupGui) + " },\n" + "  \"loadout\": " + JsonStringArray(prefs.loadout) +
         ",\n" + "  \"skillOrder\": " + JsonStringArray(prefs.skillOrder) + ",\n" +
         "  \"disabledSkills\": " + JsonStringArray(prefs.disabledSkills) + "\n}\n";
}

std::string LocalDateTimeString() { return FormatDateTime(LocalDateTimeNow()); }
