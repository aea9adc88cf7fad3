#include "agentproto/mcp_tool_schema.h"

#include <cmath>
#include <mutex>
#include <unordered_map>

namespace {

// Whether the value is of the JSON Schema type; an unknown type name
// takes anything.
bool OfType(const JsonValue& value, const std::string& type) {
  if (type == "string") return value.kind == JsonValue::kString;
  if (type == "boolean") return value.kind == JsonValue::kBool;
  if (type == "number") return value.kind == JsonValue::kNumber;
  if (type == "integer")
    return value.kind == JsonValue::kNumber && std::isfinite(value.number) && value.number == std::floor(value.number);
  if (type == "object") return value.kind == JsonValue::kObject;
  if (type == "array") return value.kind == JsonValue::kArray;
  if (type == "null") return value.kind == JsonValue::kNull;
  return true;
}

const char* Article(const std::string& type) {
  return !type.empty() && (type[0] == 'a' || type[0] == 'i' || type[0] == 'o') ? "an " : "a ";
}

// A schema parsed on its first call and kept for the process's life: the
// map's nodes never move or go, so the reference stays good after the
// lock is let go. Keyed by the address of the tool table's literal (every
// caller passes one), and entered only once parsed, so a parse that
// throws leaves no empty schema behind to switch the checks off.
const JsonValue& ParsedSchema(const char* inputSchema) {
  static std::mutex lock;
  static std::unordered_map<const char*, JsonValue> parsed;  // guarded by lock
  std::lock_guard<std::mutex> hold(lock);
  auto found = parsed.find(inputSchema);
  if (found != parsed.end()) return found->second;
  const std::string text(inputSchema);
  JsonReader reader(text);
  JsonValue schema = ParseJsonText(reader);
  return parsed.emplace(inputSchema, std::move(schema)).first->second;
}

}  // namespace

std::string ToolArgumentsMismatch(const char* inputSchema, const JsonValue* arguments) {
  if (arguments != nullptr && arguments->kind == JsonValue::kNull) arguments = nullptr;
  if (arguments != nullptr && arguments->kind != JsonValue::kObject) return "arguments must be an object";
  const JsonValue& schema = ParsedSchema(inputSchema);
  if (const JsonValue* required = JsonObjectMember(schema, "required")) {
    for (const JsonValue& name : required->items)
      if (JsonObjectMember(arguments, name.text) == nullptr) return "missing required argument '" + name.text + "'";
  }
  const JsonValue* properties = JsonObjectMember(schema, "properties");
  if (properties == nullptr || arguments == nullptr) return std::string();
  for (const JsonMember& property : properties->members) {
    const JsonValue* value = JsonObjectMember(arguments, property.key);
    const std::string type = JsonMemberText(property.value, "type", "");
    if (value != nullptr && !OfType(*value, type))
      return "argument '" + property.key + "' must be " + Article(type) + type;
  }
  return std::string();
}
