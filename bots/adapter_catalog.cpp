#include "bots/adapter_catalog.h"

#include <algorithm>

#include "bots/bot_answer.h"
#include "bots/bot_home.h"
#include "bots/launch_line.h"
#include "platform/files.h"
#include "support/agent_words.h"
#include "support/disk_io.h"
#include "support/json.h"
#include "support/name_registry.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "support/utf8.h"

namespace {

std::string Quoted(const std::string& text) { return BotJsonString(text); }

bool IsTagBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text from the first "<name" at or after `from` up to (not including)
// the next ">"; npos in `next` when there is none.
std::string TagAt(const std::string& text, const char* name, size_t from, size_t& next) {
  size_t start = text.find(name, from);
  if (start == std::string::npos) {
    next = std::string::npos;
    return "";
  }
  size_t end = text.find('>', start);
  next = end == std::string::npos ? text.size() : end;
  return text.substr(start, next - start);
}

std::vector<std::string> SpecFileNames() {
  std::vector<platform::DirEntry> entries;
  std::vector<std::string> names;
  if (!platform::ListDirectory(AdapterSpecsDir(), entries)) return names;
  for (const platform::DirEntry& entry : entries)
    if (entry.name.size() > 4 && HasSuffix(entry.name, ".xml") && entry.kind != platform::FileKind::Dir)
      names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

AdapterSpec ReadSpec(const std::string& fileName) {
  AdapterSpec spec;
  spec.fileName = fileName;
  std::string text;
  if (!platform::ReadWholeFile(JoinPath(AdapterSpecsDir(), fileName), text)) return spec;
  size_t next = 0;
  const std::string tag = TagAt(text, "<adapter", 0, next);
  spec.type = ReadXmlAttribute(tag, "type");
  spec.dll = ReadXmlAttribute(tag, "dll");
  spec.label = ReadXmlAttribute(tag, "label");
  spec.description = ReadXmlAttribute(tag, "description");
  spec.program = ReadXmlAttribute(tag, "program");
  for (size_t at = 0;;) {
    const std::string field = TagAt(text, "<field", at, next);
    if (next == std::string::npos) break;
    at = next;
    AdapterField item;
    item.key = ReadXmlAttribute(field, "key");
    if (item.key.empty()) continue;
    item.label = ReadXmlAttribute(field, "label");
    item.type = ReadXmlAttribute(field, "type");
    if (item.type.empty()) item.type = "string";
    item.defaultValue = ReadXmlAttribute(field, "default");
    item.required = ReadXmlAttribute(field, "required") == "true";
    const std::string options = ReadXmlAttribute(field, "options");
    if (!options.empty()) {
      item.hasOptions = true;
      size_t start = 0;
      for (;;) {
        size_t comma = options.find(',', start);
        if (comma == std::string::npos) {
          if (start < options.size()) item.options.push_back(options.substr(start));
          break;
        }
        item.options.push_back(options.substr(start, comma - start));
        start = comma + 1;
      }
    }
    spec.fields.push_back(std::move(item));
  }
  return spec;
}

std::string FieldsJson(const AdapterSpec& spec) {
  std::string out;
  for (const AdapterField& field : spec.fields) {
    if (!out.empty()) out += ",";
    out += "{\"key\":" + Quoted(field.key) + ",\"label\":" + Quoted(field.label) + ",\"type\":" + Quoted(field.type) +
           ",\"default\":" + Quoted(field.defaultValue) + ",\"required\":" + (field.required ? "true" : "false");
    if (field.hasOptions) {
      out += ",\"options\":[";
      for (size_t i = 0; i < field.options.size(); ++i) {
        if (i) out += ',';
        out += Quoted(field.options[i]);
      }
      out += "]";
    }
    out += "}";
  }
  return out;
}

BotAnswer Error(const std::string& status, const std::string& text) { return BotError(status, text); }

// One value of a dock setting is refused when it could change what the
// line-based adapter.cfg says: a line break or NUL would add a line.
bool SafeSettingText(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

}  // namespace

std::string ComFactoryDir() { return JoinPath(ExeDirectory(), "src/com_factory"); }
std::string AdapterSpecsDir() { return JoinPath(ComFactoryDir(), "specs"); }

std::string DecodeXmlEntities(const std::string& text) {
  static const struct {
    const char* entity;
    char value;
  } kEntities[] = {{"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool decoded = false;
    if (text[i] == '&')
      for (const auto& entity : kEntities) {
        const size_t length = std::char_traits<char>::length(entity.entity);
        if (text.compare(i, length, entity.entity) == 0) {
          out += entity.value;
          i += length;
          decoded = true;
          break;
        }
      }
    if (!decoded) out += text[i++];
  }
  return out;
}

std::string ReadXmlAttribute(const std::string& tag, const std::string& name) {
  const std::string needle = name + "=\"";
  for (size_t at = tag.find(needle); at != std::string::npos; at = tag.find(needle, at + 1)) {
    if (at != 0 && !IsTagBlank(tag[at - 1])) continue;
    const size_t start = at + needle.size();
    const size_t end = tag.find('"', start);
    if (end == std::string::npos) return "";
    return DecodeXmlEntities(tag.substr(start, end - start));
  }
  return "";
}

std::string AdapterDllName(const std::string& className) {
  std::string name = className;
  if (name.size() > 7 && HasSuffix(name, "Adapter")) name.resize(name.size() - 7);
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool upper = c >= 'A' && c <= 'Z';
    if (upper && i > 0 && name[i - 1] >= 'a' && name[i - 1] <= 'z') out += '_';
    out += upper ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out + "_adapter.so";
}

std::vector<AdapterSpec> ListAdapterSpecs() {
  std::vector<AdapterSpec> specs;
  for (const std::string& name : SpecFileNames()) {
    AdapterSpec spec = ReadSpec(name);
    if (!spec.type.empty()) specs.push_back(std::move(spec));
  }
  return specs;
}

std::string ResolveAdapterDll(const std::string& type) {
  if (type.empty()) return "";
  for (const AdapterSpec& spec : ListAdapterSpecs()) {
    if (spec.type != type) continue;
    std::string dll = spec.dll;
    if (dll.empty()) dll = AdapterDllName(spec.fileName.size() < 5 ? spec.fileName
                                                                   : spec.fileName.substr(0, spec.fileName.size() - 4));
    // The library is one file in the folder above the specs: a "dll"
    // attribute that names a path elsewhere is not one.
    if (dll.find('/') != std::string::npos || dll == "." || dll == "..") return "";
    return platform::Stat(JoinPath(ComFactoryDir(), dll)).kind == platform::FileKind::File ? dll : "";
  }
  return "";
}

std::string AdapterProgram(const std::string& type) {
  if (type.empty()) return "";
  for (const AdapterSpec& spec : ListAdapterSpecs())
    if (spec.type == type) return spec.program;
  return "";
}

std::string AdaptersListJson() {
  std::string items;
  for (const AdapterSpec& spec : ListAdapterSpecs()) {
    if (!items.empty()) items += ",";
    items += "{\"type\":" + Quoted(spec.type) + ",\"label\":" + Quoted(spec.label) +
             ",\"description\":" + Quoted(spec.description) + "}";
  }
  return "{\"ok\":true,\"adapters\":[" + items + "]}";
}

BotAnswer AdaptersSchemaAnswer(const std::string& type) {
  if (type.empty()) return Error("400 Bad Request", "type required");
  for (const AdapterSpec& spec : ListAdapterSpecs()) {
    if (spec.type != type) continue;
    const std::string fields = FieldsJson(spec);
    return {"200 OK", "{\"ok\":true,\"type\":" + Quoted(type) + ",\"label\":" + Quoted(spec.label) +
                          ",\"schema\":{\"fields\":[" + fields + "]},\"fields\":[" + fields + "]}"};
  }
  return Error("404 Not Found", "no spec for " + type);
}

BotAnswer DockAdapter(const std::string& type, const std::string& queryName, const std::string& body,
                          bool (*reserved)(const std::string&)) {
  if (type.empty()) return Error("400 Bad Request", "type required");
  if (!SafeSettingText(type) || ResolveAdapterDll(type).empty())
    return Error("400 Bad Request", "unknown or unbuilt adapter type '" + type + "'");
  std::map<std::string, std::string> settings;
  size_t start = 0;
  for (;;) {
    size_t bar = body.find('|', start);
    const std::string piece = body.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    const size_t equals = piece.find('=');
    if (equals != std::string::npos) {
      const std::string key = Trim(piece.substr(0, equals));
      std::string value = piece.substr(equals + 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      if (!key.empty()) settings[key] = value;
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::string name = settings.count("name") ? settings["name"] : queryName;
  if (name.empty()) name = type;
  if (const std::string error = SplicedWordError("seat name", name); !error.empty())
    return Error("400 Bad Request", error);
  if (!IsValidBotName(name) || (reserved && reserved(name)))
    return Error("400 Bad Request", "seat name must be [a-z0-9_-], <=40 chars (got '" + name + "')");
  for (const auto& [key, value] : settings)
    if (!SafeSettingText(key) || !SafeSettingText(value) || key.find('=') != std::string::npos)
      return Error("400 Bad Request", "setting '" + key + "' holds a line break");
  if (auto exec = settings.find("exec"); exec != settings.end()) {
    const std::string secret = SecretExecOption(exec->second);
    if (!secret.empty()) return Error("400 Bad Request", SecretExecRefusal(secret));
  }
  for (const auto& [key, value] : settings)
    if (const std::string error = AgentSettingsError(key + "=" + value); !error.empty())
      return Error("400 Bad Request", error);
  const HeldWhileMade held(name);  // until its folder holds it
  if (!held.refused().empty()) return Error("409 Conflict", held.refused());
  if (DirectoryExists(BotHomePath(name)))
    return Error("409 Conflict", "a seat named '" + name + "' already exists \xe2\x80\x94 pick another name");
  MakeDirectories(BotsRootPath());
  CreateBotHome(name);
  std::string text =
      "# staged by /adapters/dock (config collector) \xe2\x80\x94 bring it up from the Bots pane\nadapter=" + type +
      "\nchannel=general\n";
  for (const auto& [key, value] : settings)
    if (key != "adapter" && key != "channel") text += key + "=" + value + "\n";
  // Settings may hold keys and tokens: the file is the owner's alone.
  if (!platform::WriteWholeFile(JoinPath(BotHomePath(name), "adapter.cfg"), text, 0600))
    return Error("500 Internal Server Error", "could not write adapter.cfg");
  (void)platform::SetPermissions(JoinPath(BotHomePath(name), "adapter.cfg"), 0600);
  return {"200 OK", "{\"ok\":true,\"staged\":true,\"name\":" + Quoted(name) + ",\"type\":" + Quoted(type) +
                        ",\"message\":" + Quoted("staged as seat '" + name + "' \xe2\x80\x94 bring it up from the Bots pane") +
                        "}"};
}
