#include "nodes/node_json.h"

#include <cstring>

#include "nodes/node.h"
#include "nodes/node_list.h"
#include "support/json.h"
#include "support/utf8.h"

namespace {

void AppendString(std::string& out, const char* text) {
  out += '"';
  out += JsonEscape(ToValidUtf8(text));
  out += '"';
}

void AppendOrchestration(std::string& out, const OrchestrationNode* node) {
  out += ",\"forum\":";
  AppendString(out, node->forum);
  out += ",\"sync\":";
  AppendString(out, node->sync);
  out += ",\"panes\":[";
  for (std::int32_t i = 0; i < node->paneCount; ++i) {
    if (i > 0) out += ',';
    AppendString(out, node->panes[i]);
  }
  out += "],\"posts\":[";
  for (std::int32_t i = 0; i < node->postCount; ++i) {
    const OrchestrationPost& post = node->posts[i];
    if (i > 0) out += ',';
    out += "{\"name\":";
    AppendString(out, post.name);
    out += ",\"init\":[";
    for (std::int32_t j = 0; j < post.initCount; ++j) {
      if (j > 0) out += ',';
      AppendString(out, post.init[j]);
    }
    out += "]}";
  }
  out += ']';
}

}  // namespace

void NodeTreeJson(std::string& out, const Node* node) {
  if (node == nullptr) return;
  const char* kind = NodeKindName(node);
  out += "{\"type\":";
  AppendString(out, kind);
  out += ",\"name\":";
  AppendString(out, NodeName(node));
  if (std::strcmp(kind, "orchestration") == 0) AppendOrchestration(out, static_cast<const OrchestrationNode*>(node));
  out += ",\"kids\":[";
  bool first = true;
  for (std::int32_t i = 0; i < node->childCount; ++i) {
    if (node->children[i] == nullptr) continue;
    if (!first) out += ',';
    first = false;
    NodeTreeJson(out, node->children[i]);
  }
  out += "]}";
}

std::string NodeListJson() {
  std::string out = "{\"ok\":true,\"nodes\":[";
  bool first = true;
  for (const Node* node : NodeList) {
    if (node == nullptr) continue;
    if (!first) out += ',';
    first = false;
    NodeTreeJson(out, node);
  }
  out += "]}";
  return out;
}
