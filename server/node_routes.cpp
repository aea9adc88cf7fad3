#include "server/node_routes.h"

#include <cstring>
#include <mutex>

#include "support/chat_mutex.h"
#include "nodes/node_json.h"
#include "nodes/node_catalog.h"
#include "server/server.h"

HttpAnswer HandleNodesList(const HttpRequest&) {
  std::string body;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    body = NodeListJson();
  }
  return TextAnswer("200 OK", "application/json", body);
}

HttpAnswer HandleNodesSpecs(const HttpRequest& request) {
  const std::string type = GetParam(request.query, "type");
  std::string items;
  for (const NodeSpec& spec : ReadNodeSpecs(NodeSpecDir(WebRoot()))) {
    if (!type.empty() && type == XmlAttr(spec.root.get(), "type", "")) return TextAnswer("200 OK", "application/xml", spec.text);
    if (!items.empty()) items += ",";
    items += NodeSpecJson(spec);
  }
  if (!type.empty()) return TextAnswer("404 Not Found", "application/json", "{\"error\":\"no such spec\"}");
  return JsonOk(",\"specs\":[" + items + "]");
}

HttpAnswer HandleNodesTemplate(const HttpRequest& request) {
  const std::string type = GetParam(request.query, "type");
  for (const NodeSpec& spec : ReadNodeSpecs(NodeSpecDir(WebRoot())))
    if (type == XmlAttr(spec.root.get(), "type", "")) return TextAnswer("200 OK", "application/xml", NodeTemplateXml(spec, type));
  return TextAnswer("404 Not Found", "application/json", "{\"error\":\"no such spec type\"}");
}
