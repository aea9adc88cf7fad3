// The four renderings of the help registry and the help command that picks
// one of them.
#include <vector>

#include "interpreter/help_registry.h"
#include "interpreter/help_topics.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/served_port.h"
#include "support/text.h"

namespace {

// A help text with the data root of this process in place of "{root}".
std::string Placed(const char* text) {
  std::string placed = text;
  const std::string root = StripTrailingSeparators(DataRoot());
  constexpr std::string_view kRoot = "{root}";
  for (std::size_t at = 0; (at = placed.find(kRoot, at)) != std::string::npos; at += root.size()) {
    placed.replace(at, kRoot.size(), root);
  }
  return placed;
}

// A row as the section listing and the full reference write it.
std::string RowBlock(const HelpRow& row) {
  std::string block =
      std::string("  ") + row.verb + " — " + Placed(row.what) + (RowBuilt(row) ? "" : kNotBuiltMark) + "\n";
  block += "      try: " + Placed(row.example) + "\n";
  if (*row.best != '\0') block += "      best: " + Placed(row.best) + "\n";
  return block;
}

std::string Overview() {
  std::vector<std::string> keys;  // in the order of first appearance
  for (const HelpRow& row : HelpRegistry()) PushUnique(keys, SectionKey(row.section));
  std::string text =
      "Marrowin — say what you want in plain language; version control is automatic (this FS's own, not git).\n\n";
  for (const std::string& key : keys) {
    std::vector<std::string> verbs;
    for (const HelpRow& row : HelpRegistry()) {
      if (SectionKey(row.section) == key) verbs.push_back(row.verb);
    }
    text += "  " + key + " — " + JoinStrings(verbs, ", ") + "\n";
  }
  text += "  Topics — " + HelpTopicNames() + "\n";
  std::vector<std::string> notBuilt;
  for (const HelpRow& row : HelpRegistry()) {
    if (!RowBuilt(row)) notBuilt.push_back(row.verb);
  }
  if (!notBuilt.empty()) text += "\n  not in this build yet: " + JoinStrings(notBuilt, ", ") + "\n";
  text +=
      "\n"
      "  help <topic>   detail on a section (help filesystem), topic (help memory) or command (help revert)\n"
      "  help all       the full generated reference\n";
  // The workstation of the resident that answers, on its own port.
  const std::uint32_t port = ServedPort();
  text += port == 0 ? "  gui            start mw's resident and open its workstation (port 9999 unless --port "
                      "names another)\n"
                    : "  gui            the workstation of this resident: http://127.0.0.1:" + std::to_string(port) +
                          "/ui/\n";
  return text;
}

}  // namespace

bool RowBuilt(const HelpRow& row) { return row.built == nullptr || row.built(); }

std::string SectionKey(const std::string& section) {
  if (section == "Files" || section == "Version control" || section == "Concurrency" || section == "Inspect") {
    return "Filesystem";
  }
  return section;
}

std::string TopicAlias(const std::string& topic) {
  static const char* const kFilesystemTopics[] = {"fs",      "files",          "file",    "vc",
                                                  "vctl",    "versioncontrol", "version", "sourcecontrol"};
  for (const char* alias : kFilesystemTopics) {
    if (topic == alias) return "filesystem";
  }
  return topic;
}

std::string FormatHelpRow(Console&, const std::string& verb) {
  for (const HelpRow& row : HelpRegistry()) {
    if (verb != row.verb) continue;
    std::string entry = std::string(row.verb) + " — " + Placed(row.what) + (RowBuilt(row) ? "" : kNotBuiltMark) +
                        "\n      try: " + Placed(row.example);
    if (*row.best != '\0') entry += "\n      best: " + Placed(row.best);
    return entry;
  }
  return std::string();
}

std::string FullHelpReference(Console&) {
  std::string text =
      "OK: Marrowin — one entrypoint; say what you want in plain language. Version control\n"
      "is automatic (this FS's own, NOT git) — you never check in by hand.\n"
      "\n"
      "Full reference (generated from the live registry):\n";
  std::string previousKey;
  for (const HelpRow& row : HelpRegistry()) {
    const std::string key = SectionKey(row.section);
    if (key != previousKey) text += "\n== " + key + " ==\n";
    previousKey = key;
    text += RowBlock(row);
  }
  return text;
}

std::string HelpCommand(Console& console, const std::string& topic) {
  const std::string trimmed = Trim(topic);
  const std::string lowered = ToLowerCopy(trimmed);
  if (lowered == "all" || lowered == "full" || lowered == "man" || lowered == "manifest" || lowered == "everything") {
    return FullHelpReference(console);
  }
  if (trimmed.empty() || lowered == "help" || trimmed == "?") return Overview();

  const std::string key = TopicAlias(lowered);
  std::string listing;
  std::string sectionName;
  for (const HelpRow& row : HelpRegistry()) {
    const std::string rowKey = SectionKey(row.section);
    if (ToLowerCopy(rowKey) != key) continue;
    sectionName = rowKey;
    listing += RowBlock(row);
  }
  if (!listing.empty()) return "== " + sectionName + " ==\n" + listing;

  const std::string firstWord = lowered.substr(0, lowered.find_first_of(" \t"));
  if (const HelpTopic* row = FindHelpTopic(firstWord)) return FormatHelpTopic(*row);
  const std::string entry = FormatHelpRow(console, firstWord);
  if (!entry.empty()) return entry;
  return "ERROR: no help topic '" + trimmed + "'. Topics: " + HelpTopicNames() +
         ".   `help` = overview   ·   `help all` = everything.";
}
