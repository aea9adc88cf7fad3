#include "nodes/node_catalog.h"

#include <algorithm>
#include <cstring>

#include "nodes/node_files.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/utf8.h"

namespace {

std::vector<std::string> XmlEntryNames(const std::string& folder) {
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(folder, entries);
  std::vector<std::string> names;
  for (const platform::DirEntry& entry : entries)
    if (HasSuffix(entry.name, ".xml")) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Quoted(const char* text) {
  std::string out(1, '"');
  out += JsonEscape(ToValidUtf8(text));
  out += '"';
  return out;
}

std::string EscapeXml(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += *p;
    }
  }
  return out;
}

bool IsRequired(const XmlElement* field) { return std::strcmp(XmlAttr(field, "required", ""), "true") == 0; }

}  // namespace

std::string NodeSpecDir(const std::string& exeFolder) {
  std::string preferred = JoinPath(exeFolder, "src/specs/nodes");
  if (!XmlEntryNames(preferred).empty()) return preferred;
  return JoinPath(exeFolder, "specs/nodes");
}

std::vector<NodeSpec> ReadNodeSpecs(const std::string& folder) {
  std::vector<NodeSpec> specs;
  for (const std::string& name : XmlEntryNames(folder)) {
    const std::string path = JoinPath(folder, name);
    if (!IsRegularFile(path) || FileSize(path) > kNodeFileSizeCap) continue;
    NodeSpec spec;
    spec.file = name;
    spec.text = ReadTextFile(path);
    spec.root.reset(ParseXml(spec.text.data(), spec.text.size()));
    if (spec.root == nullptr || std::strcmp(spec.root->name, "node") != 0) continue;
    specs.push_back(std::move(spec));
  }
  return specs;
}

std::string NodeSpecJson(const NodeSpec& spec) {
  const XmlElement* root = spec.root.get();
  std::string out = "{\"type\":" + Quoted(XmlAttr(root, "type", "")) + ",\"label\":" + Quoted(XmlAttr(root, "label", "")) +
                    ",\"file\":" + Quoted(spec.file.c_str()) + ",\"fields\":[";
  bool first = true;
  for (const XmlElement* field = root->firstChild; field != nullptr; field = field->nextSibling) {
    if (std::strcmp(field->name, "field") != 0) continue;
    if (!first) out += ',';
    first = false;
    out += "{\"key\":" + Quoted(XmlAttr(field, "key", "")) + ",\"label\":" + Quoted(XmlAttr(field, "label", "")) +
           ",\"type\":" + Quoted(XmlAttr(field, "type", "string")) + ",\"default\":" +
           Quoted(XmlAttr(field, "default", "")) + ",\"required\":" + (IsRequired(field) ? "true" : "false") + "}";
  }
  out += "]}";
  return out;
}

std::string NodeTemplateXml(const NodeSpec& spec, const std::string& type) {
  std::string out = "<instance type=\"" + EscapeXml(type.c_str()) + "\">\n";
  for (const XmlElement* field = spec.root->firstChild; field != nullptr; field = field->nextSibling) {
    if (std::strcmp(field->name, "field") != 0) continue;
    out += "  <set key=\"" + EscapeXml(XmlAttr(field, "key", "")) + "\" value=\"" +
           EscapeXml(XmlAttr(field, "default", "")) + "\"/>";
    if (IsRequired(field)) out += "  <!-- required -->";
    out += "\n";
  }
  out += "  <!-- nested <instance> children recursively prepare out of this one -->\n</instance>\n";
  return out;
}
