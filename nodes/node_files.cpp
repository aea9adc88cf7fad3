#include "nodes/node_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "nodes/node.h"
#include "nodes/node_list.h"
#include "nodes/xml_reader.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

Node* BuildNodeFromXml(const XmlElement* element, std::uint64_t userWord1, std::uint64_t userWord2) {
  if (element == nullptr || std::strcmp(element->name, "instance") != 0) return nullptr;
  Node* node = NewNodeByType(XmlAttr(element, "type", ""), userWord1, userWord2);
  if (node == nullptr) return nullptr;
  for (std::int32_t i = 0; i < element->attrCount; ++i)
    if (std::strcmp(element->attrs[i].name, "type") != 0) ApplyNodeSetting(node, element->attrs[i].name, element->attrs[i].value);
  for (const XmlElement* child = element->firstChild; child != nullptr; child = child->nextSibling) {
    if (std::strcmp(child->name, "set") == 0) {
      const char* key = XmlAttr(child, "key", nullptr);
      if (key != nullptr) ApplyNodeSetting(node, key, XmlAttr(child, "value", ""));
    } else if (std::strcmp(child->name, "instance") == 0) {
      Node* kid = BuildNodeFromXml(child, userWord1, userWord2);
      if (kid == nullptr) continue;
      std::int32_t before = node->childCount;
      NodeAddChild(node, kid);
      if (node->childCount == before) FreeNode(kid);  // the child array could not grow
    }
  }
  return node;
}

std::string NodeFilesFolder() { return JoinPath(WorkspaceRoot(), ".Marrowin/nodes"); }

void LoadNodeInstances() {
  const std::string folder = NodeFilesFolder();
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(folder, entries);  // a missing folder lists nothing
  std::vector<std::string> names;
  for (const platform::DirEntry& entry : entries)
    if (HasSuffix(entry.name, ".xml")) names.push_back(entry.name);
  std::sort(names.begin(), names.end());  // the system's listing order is arbitrary

  for (const std::string& name : names) {
    const std::string path = JoinPath(folder, name);
    if (!IsRegularFile(path)) continue;  // a FIFO or device could block the start-up
    Node* node = nullptr;
    if (FileSize(path) <= kNodeFileSizeCap) {
      std::string text = ReadTextFile(path);
      if (text.empty()) continue;
      XmlElement* root = ParseXml(text.data(), text.size());
      node = BuildNodeFromXml(root, 0, 0);
      FreeXml(root);
    }
    if (node == nullptr) {
      std::fprintf(stderr, "[nodes] %s: no <instance> root or unknown type \xe2\x80\x94 skipped\n", name.c_str());
      continue;
    }
    NodeList.push_back(node);
    std::fprintf(stderr, "[nodes] %s -> %s '%s' (+%d kids)\n", name.c_str(), NodeKindName(node), NodeName(node),
                 node->childCount);
  }
}
