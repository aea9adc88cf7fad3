#include "configurator/catalogue.h"

#include "support/json.h"

namespace {

template <typename Row, std::size_t N>
const Row* RowAt(const Row (&table)[N], int i) {
  return static_cast<unsigned>(i) < N ? &table[i] : nullptr;
}

template <typename Row, std::size_t N>
std::string CatalogJson(const char* key, const Row (&table)[N]) {
  std::string json = std::string("{\"") + key + "\":[";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) json += ",";
    json += "{\"name\":\"" + JsonEscape(table[i].name) + "\",\"description\":\"" + JsonEscape(table[i].description) +
            "\"}";
  }
  return json + "]}";
}

}  // namespace

int SkillCount() { return static_cast<int>(std::size(SkillTable)); }

std::string SkillNameAt(int i) {
  const SkillRow* row = RowAt(SkillTable, i);
  return row ? row->name : "";
}

std::string SkillDescriptionAt(int i) {
  const SkillRow* row = RowAt(SkillTable, i);
  return row ? row->description : "";
}

std::string SkillTextByName(const std::string& name) {
  for (const SkillRow& row : SkillTable)
    if (name == row.name) return row.body;
  return "";
}

int PromptCount() { return static_cast<int>(std::size(PromptTable)); }

std::string PromptNameAt(int i) {
  const PromptRow* row = RowAt(PromptTable, i);
  return row ? row->name : "";
}

std::string PromptDescriptionAt(int i) {
  const PromptRow* row = RowAt(PromptTable, i);
  return row ? row->description : "";
}

std::string PromptBodyByName(const std::string& name) {
  for (const PromptRow& row : PromptTable)
    if (name == row.name) return row.body;
  return "";
}

std::string SkillsCatalogJson() { return CatalogJson("skills", SkillTable); }
std::string PromptsCatalogJson() { return CatalogJson("prompts", PromptTable); }
