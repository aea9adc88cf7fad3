#include "configurator/catalogue.h"
#include "server/agent_doors.h"

namespace {

// The rest of the path after the prefix, taken as it stands (not decoded).
HttpAnswer CatalogueRoute(const HttpRequest& request, const std::string& base, std::string (*catalogue)(),
                          std::string (*body)(const std::string&), const char* missing) {
  if (request.path == base) return TextAnswer("200 OK", "application/json", catalogue());
  std::string text = body(request.path.substr(base.size() + 1));
  if (text.empty()) return TextAnswer("404 Not Found", "text/plain", missing);
  return TextAnswer("200 OK", "text/markdown; charset=utf-8", text);
}

}  // namespace

HttpAnswer HandleSkillsRoute(const HttpRequest& request) {
  return CatalogueRoute(request, "/skills", SkillsCatalogJson, SkillTextByName, "no such skill");
}

HttpAnswer HandlePromptsRoute(const HttpRequest& request) {
  return CatalogueRoute(request, "/prompts", PromptsCatalogJson, PromptBodyByName, "no such prompt");
}
