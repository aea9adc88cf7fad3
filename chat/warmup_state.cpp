#include "chat/warmup_state.h"

#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/utf8.h"

namespace {

constexpr const char* kDash = "\xe2\x80\x94";

}  // namespace

std::string ColdStartWarmupState() {
  return std::string("\n\n--- WARMUP STATE (served live by the server) ---\n") +
         "NO CHECKPOINT ON RECORD (current-work.md absent). A fresh system has no prior state: WARMUP passes by "
         "DECLARING exactly that " + kDash + " answer systems-check item 7 with \"cold start " + kDash +
         " no checkpoint on record\". Do NOT author current-work.md yourself to manufacture warmth (self-authored "
         "warmth is fabrication). The operator or orchestrator records real state with:  checkpoint <what is in "
         "progress right now>   (bare `checkpoint` shows the newest entry).\n--- END WARMUP STATE ---";
}

std::string WarmupStateFrom(const std::string& logBytes, const std::string& botName) {
  std::string section;
  const size_t latest = logBytes.find("## LATEST");
  if (latest == std::string::npos) {
    section = logBytes;
  } else {
    const size_t next = logBytes.find("\n## ", latest + 9);
    section = logBytes.substr(latest, next == std::string::npos ? std::string::npos : next - latest);
  }
  while (!section.empty() && (section.back() == '\n' || section.back() == '\r')) section.pop_back();
  // The block goes out inside JSON text frames: it must be valid UTF-8, and
  // a cut must not leave half a character behind.
  section = ToValidUtf8(section);
  if (section.size() > kWarmupSectionLimit) {
    TruncateUtf8(section, kWarmupSectionLimit);
    section += std::string("\n[...truncated at 3KB ") + kDash + " read current-work.md for the rest]";
  }
  const std::string firstLine = section.substr(0, section.find('\n'));
  std::string author;
  const size_t by = firstLine.find(" -- by ");
  if (by != std::string::npos) {
    author = firstLine.substr(by + 7);
    while (!author.empty() && (author.back() == ' ' || author.back() == '\r')) author.pop_back();
  }
  std::string provenance;
  if (author.empty()) {
    provenance = std::string("\nPROVENANCE: no author stamp (hand-authored or legacy file) ") + kDash +
                 " treat with care; confirm with the operator before leaning on it.";
  } else if (author == botName) {
    provenance = "\nWARNING: this entry is SELF-AUTHORED (by you, " + botName +
                 "). Self-authored warmth is NOT a checkpoint " + kDash + " answer item 7 \"cold start " + kDash +
                 " latest entry is self-authored\" and tell the operator.";
  } else {
    provenance = "\nPROVENANCE: authored by '" + author + "'.";
  }
  return "\n\n--- WARMUP STATE (served live by the server from current-work.md) ---\n" + section + provenance +
         "\nAnswer systems-check item 7 with this entry's date/heading (or the cold-start declaration if flagged "
         "above). Live view anytime: bare `checkpoint`.\n--- END WARMUP STATE ---";
}

std::string BuildWarmupState(const std::string& botName) {
  std::string bytes;
  if (!ReadFileBytes(JoinPath(WorkspaceRoot(), "current-work.md"), bytes)) return ColdStartWarmupState();
  return WarmupStateFrom(bytes, botName);
}
