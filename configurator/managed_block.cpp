#include "configurator/managed_block.h"

#include <algorithm>

#include "configurator/claude_paths.h"
#include "configurator/config_file_write.h"
#include "configurator/setup_run.h"
#include "platform/files.h"

namespace {

constexpr std::size_t kEndLen = sizeof(kManagedBlockEnd) - 1;

constexpr const char kBlockBody[] =
    "# Marrowin\n"
    "\n"
    "Marrowin is wired into this session natively: persistent memory, automatic version control and a command\n"
    "grammar, all through the `mcp__Marrowin__*` tools. There is nothing to start. When those tools are present,\n"
    "use them proactively, without being asked.\n"
    "\n"
    "## Skills \xe2\x80\x94 in ~/.claude/skills; read the relevant one when you drive Marrowin\n"
    "\n"
    "- marrowin-mcp          \xe2\x80\x94 drive Marrowin over MCP (native, no plugin)\n"
    "- marrowin-script       \xe2\x80\x94 the command grammar: one line per turn, auto-versioned\n"
    "- marrowin-memory       \xe2\x80\x94 the memory verbs: add, addmemo, getmemo, keywords\n"
    "- marrowin-vc           \xe2\x80\x94 fearless editing: every save is a version\n"
    "- marrowin-mterm        \xe2\x80\x94 a persistent terminal whose shell survives across turns\n"
    "- reverse-cache-memory  \xe2\x80\x94 the memory discipline: the window is a lens on a store\n"
    "\n"
    "## Every session\n"
    "\n"
    "- Recall memory first (`memory.*`) before assuming a fresh start; save durable facts, decisions and context\n"
    "  while you work.\n"
    "- Edit boldly: every written file is auto-versioned and anything rolls back (`vc.*`, `fs.restore`). Never\n"
    "  check in by hand.\n"
    "- For a shell that must survive across turns (ssh, a dev server, a REPL) use mterm (`mw mterm`) instead of a\n"
    "  one-shot shell.\n"
    "- Suggest enrolling a directory for version control at most once, and only the project you are working in.\n"
    "  Never enroll on your own: enrolment indexes the whole tree recursively.\n"
    "\n"
    "When the `mcp__Marrowin__*` tools are absent, Marrowin is not set up in this session: tell the user to run\n"
    "`mw claude-setup`.\n";

std::string TrimTrailingNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

std::string TrimLeadingNewlines(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == '\r' || text[start] == '\n')) ++start;
  return text.substr(start);
}

// Whether every line that starts inside [from, to) is the block's own: a
// line beginning "# " must begin "# Marrowin" (a user heading between two
// blocks keeps them apart).
bool SpanHoldsNoForeignHeading(const std::string& text, std::size_t from, std::size_t to) {
  for (std::size_t line = from; line < to;) {
    if (text.compare(line, 2, "# ") == 0 && (text.size() - line < 10 || text.compare(line, 10, "# Marrowin") != 0)) {
      return false;
    }
    const std::size_t lf = text.find('\n', line);
    if (lf == std::string::npos) break;
    line = lf + 1;
  }
  return true;
}

}  // namespace

std::string ManagedClaudeBlock() {
  return std::string(kManagedBlockBegin) + "\n" + RenderFrontDoorCommands(kBlockBody) + kManagedBlockEnd;
}

ManagedBlockParts FindManagedBlock(const std::string& text) {
  ManagedBlockParts parts;
  const std::size_t begin = text.find(kManagedBlockBegin);
  const std::size_t end = text.find(kManagedBlockEnd);
  for (std::size_t at = text.find(kManagedBlockEnd); at != std::string::npos;
       at = text.find(kManagedBlockEnd, at + 1)) {
    ++parts.endMarkerCount;
  }
  parts.found = begin != std::string::npos && end != std::string::npos && end > begin;
  if (!parts.found) {
    parts.after = text;
    return parts;
  }
  parts.before = TrimTrailingNewlines(text.substr(0, begin));
  parts.block = text.substr(begin, end + kEndLen - begin);
  parts.after = TrimLeadingNewlines(text.substr(end + kEndLen));
  return parts;
}

std::string StripManagedBlock(const std::string& text) {
  const ManagedBlockParts parts = FindManagedBlock(text);
  if (!parts.found) return text;
  return parts.before + (!parts.before.empty() && !parts.after.empty() ? "\n\n" : "") + parts.after;
}

std::string MergeManagedBlock(const std::string& text) {
  const std::string block = ManagedClaudeBlock();
  const std::size_t firstEnd = text.find(kManagedBlockEnd);
  const std::size_t lastEnd = text.rfind(kManagedBlockEnd);
  // The first real block: an end marker and the nearest begin marker before
  // it. A begin marker that another one follows before any end is stray and
  // stays user text, also on later runs.
  std::size_t begin = std::string::npos, end = std::string::npos;
  for (std::size_t at = firstEnd, previous = std::string::npos; at != std::string::npos;
       previous = at, at = text.find(kManagedBlockEnd, at + 1)) {
    const std::size_t candidate = text.rfind(kManagedBlockBegin, at);
    if (candidate != std::string::npos && (previous == std::string::npos || candidate > previous)) {
      begin = candidate;
      end = at;
      break;
    }
  }
  const std::size_t first = std::min(begin, firstEnd);  // npos is the largest value

  // Fold every block (and a stray end marker) into one.
  if (first != std::string::npos) {
    const std::size_t spanEnd = lastEnd + kEndLen;
    if (SpanHoldsNoForeignHeading(text, first, spanEnd)) {
      const std::string head = TrimTrailingNewlines(text.substr(0, first));
      const std::string tail = TrimLeadingNewlines(text.substr(spanEnd));
      return head + (head.empty() ? "" : "\n\n") + block + (tail.empty() ? "\n" : "\n\n" + tail);
    }
  }
  // Replace the first block in place.
  if (begin != std::string::npos) return text.substr(0, begin) + block + text.substr(end + kEndLen);
  // Append after one blank line, with the seam a later run keeps as it is.
  const std::string head = TrimTrailingNewlines(text);
  return head + (head.empty() ? "" : "\n\n") + block + "\n";
}

StepOutcome WriteManagedClaudeBlock(SetupRun& run) {
  const std::string path = GlobalClaudeMdPath();
  // A file that exists but cannot be read is left alone: the user's content
  // is never replaced by a lone block (a write refuses it on its own).
  std::string probe;
  if (!run.apply && platform::Stat(path).kind != platform::FileKind::None && !ReadRegularFile(path, probe)) {
    StepOutcome failed;
    failed.state = StepState::kFailed;
    failed.reason = "cannot read " + path;
    return failed;
  }
  // Merged into the text read afresh under the file's lock, so a line that
  // claude.md.append adds at the same time is kept.
  StepOutcome written = run.Edit(path, [](const std::string& current, bool, std::string& next) {
    next = MergeManagedBlock(current);
    return next != current;
  });
  written.changedText = "updated";
  return written;
}
