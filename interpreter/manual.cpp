#include "interpreter/manual.h"

#include <algorithm>
#include <vector>

#include "interpreter/console.h"
#include "interpreter/help_topics.h"
#include "interpreter/line_router.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

std::vector<std::string> ListPages(const std::string& folder) {
  std::vector<std::string> pages;
  WalkVisibleFiles(folder, "", pages);  // a missing folder adds nothing
  std::sort(pages.begin(), pages.end());
  return pages;
}

std::string Listing(const std::string& folder, const std::vector<std::string>& pages) {
  std::string text = "OK: " + std::to_string(pages.size()) +
                     " manual page(s) — `manual <page>` reads one (partial names match)\n";
  for (const std::string& page : pages) {
    const std::string title = ManualPageTitle(folder, page);
    text += "  " + page + (title.empty() ? "" : "  — " + title) + "\n";
  }
  return text;
}

// An exact name (with or without ".md") beats the page of the help topic
// the text names (memory, terminal, mterm ...), which beats a name that
// merely contains the wanted text; among names that contain it the first in
// sorted order wins.
const std::string* ChoosePage(const std::vector<std::string>& pages, const std::string& wanted) {
  const std::string lowered = ToLowerCopy(wanted);
  for (const std::string& page : pages) {
    const std::string name = ToLowerCopy(page);
    if (name == lowered || name == lowered + ".md") return &page;
  }
  if (const HelpTopic* topic = FindHelpTopic(lowered)) {
    for (const std::string& page : pages) {
      if (page == topic->page) return &page;
    }
  }
  for (const std::string& page : pages) {
    if (ToLowerCopy(page).find(lowered) != std::string::npos) return &page;
  }
  return nullptr;
}

std::string ManualReply(const std::string& folder, const std::string& argument) {
  const std::vector<std::string> pages = ListPages(folder);
  if (pages.empty()) return "ERROR: no manual pages found in " + folder + " (drop .md files there)";
  if (argument.empty()) return Listing(folder, pages);
  const std::string* page = ChoosePage(pages, argument);
  if (page == nullptr) return "ERROR: no manual page matching '" + argument + "' — `manual` lists them";
  const std::string path = JoinPath(folder, *page);
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) return "ERROR: cannot read " + path;
  return bytes;
}

}  // namespace

std::string ManualFolder() { return JoinPath(ExeDirectory(), "docs/manual"); }

std::string ManualCommand(Console& console, const std::string& argument) {
  return ManualCommandAt(console, ManualFolder(), argument);
}

std::string ManualCommandAt(Console& console, const std::string& folder, const std::string& argument) {
  NestingFrame frame(console);
  const std::string wanted = Trim(argument);
  const std::string reply = ManualReply(folder, wanted);
  return RecordCommandResult(console, wanted.empty() ? "manual" : "manual " + wanted, reply);
}

std::string MarkdownTitle(const std::string& text) {
  const std::size_t hash = text.find('#');
  if (hash == std::string::npos) return std::string();
  const std::size_t end = text.find('\n', hash);
  std::string title = text.substr(hash, end == std::string::npos ? std::string::npos : end - hash);
  const std::size_t start = title.find_first_not_of("# ");
  if (start == std::string::npos) return std::string();
  title.erase(0, start);
  while (!title.empty() && (title.back() == ' ' || title.back() == '\r')) title.pop_back();
  return title;
}

std::string ManualPageTitle(const std::string& folder, const std::string& page) {
  std::string text;
  if (!ReadFileBytes(JoinPath(folder, page), text)) return std::string();
  return MarkdownTitle(text);
}
