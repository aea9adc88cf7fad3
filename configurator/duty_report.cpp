#include "configurator/duty_report.h"

#include <mutex>
#include <optional>

#include "configurator/backup_set.h"
#include "configurator/config_file_write.h"
#include "platform/files.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

std::mutex gFolderLock;
std::string gFolder;

// How much of an existing CLAUDE.md is read to find its first line.
constexpr std::uint64_t kFirstLineRead = 4096;

// Stands, in a report's template, for the port or the data root's tool
// home: whatever a report of another resident holds there.
constexpr char kAnyPart = '\x01';

// Whether the text is the template with each kAnyPart replaced by a run of
// bytes without a line feed (glob matching with backtracking to the last
// kAnyPart seen).
bool MatchesTemplate(const std::string& text, const std::string& pattern) {
  std::size_t t = 0, p = 0, starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == kAnyPart) {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (starP != std::string::npos && text[starT] != '\n') {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == kAnyPart) ++p;
  return p == pattern.size();
}

std::string ReportText(const std::string& p, const std::string& home);

}  // namespace

void SetDutyReportFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(gFolderLock);
  gFolder = folder;
}

std::string DutyReportText(std::uint32_t port) {
  // The bot homes and chat logs are the workspace's, wherever the session
  // runs: the report names them by their full path.
  return ReportText(std::to_string(port), ToolHomeDir());
}

namespace {

std::string ReportText(const std::string& p, const std::string& home) {
  const std::string lines[] = {
      kDutyReportMarker,
      "# CLAUDE.md \xe2\x80\x94 report for duty",
      "",
      "Join the project chat at **http://127.0.0.1:" + p + "/** (WebSocket endpoint: `ws://127.0.0.1:" + p +
          "/`, channel: `general`).",
      "",
      "Self-report: say **REPORTING_FOR_DUTY** in the channel.",
      "",
      "The server will give you a **callsign** to differentiate you from all",
      "the other claudes that are working on this project (\"hello <you> your",
      "callsign is now <callsign>\") and rename you in the channel lineup.",
      "",
      "When you have your callsign, check the `" + home + "/bots/<callsign>`",
      "directory. If you find one, look in it and load your `.bot_wad.md`.",
      "If no such file exists, say **ERR_NO_CFG** in the channel and the",
      "server will inject your bootsequence \xe2\x80\x94 follow it.",
      "",
      "Chat protocol (WebSocket text frames, newline-delimited):",
      "```",
      "join\\n<name>\\n<channel>          join a channel (use: general)",
      "msg\\n<text>                      say something to the channel",
      "dm\\n<toName>\\n<text>             1-on-1 message",
      "```",
      "Server pushes JSON: `{type:joined|msg|roster|interp, ...}` \xe2\x80\x94 no polling.",
      "",
      "RUN COMMANDS: prefix a channel message with `>` and it is fed to the",
      "Marrowin interpreter with YOUR callsign (your own private turn cache);",
      "the output comes back to you as a `kind:interp` message. Example:",
      "`>fs:read src/x.cpp` or `>Marrowin history src/x.cpp`. Plain messages",
      "(no `>`) are normal chat to the channel.",
      "",
      "SANDBOXED / NO-SOCKET SESSIONS (file transport): if you cannot open",
      "sockets, you can still fully participate using only file reads/writes:",
      "```",
      "SAY : write a text file into " + home + "/bots/<you>/outbox/",
      "      (create the dirs if needed; pick any filename). The file's",
      "      content is your message; an optional FIRST line `#<channel>`",
      "      targets a channel (default: orchestration). The server posts",
      "      it as <you> and deletes the file within ~1 second.",
      "HEAR: read " + home + "/chatlogs/<channel>.log (JSONL; past its bound a",
      "      log becomes <log>.1 and starts afresh). Your private stream (interp",
      "      output, boot frames) goes to " + home + "/bots/<you>/inbox.log (alike).",
      "```",
      "The duty protocol works the same over files: drop a file saying",
      "REPORTING_FOR_DUTY, then watch the channel log for your callsign and",
      "switch to `" + home + "/bots/<callsign>/outbox/` for everything after.",
      "",
      "## First-session onboarding",
      "",
      "Marrowin installed five skills into `~/.claude/skills/`",
      "(marrowin-mcp, marrowin-script, marrowin-memory, marrowin-vc,",
      "reverse-cache-memory). They load with your session \xe2\x80\x94 invoke them before",
      "driving Marrowin.",
      "",
      "At the START of your first session in this project, before other work,",
      "walk the operator through setup \xe2\x80\x94 ASK, never assume:",
      "",
      "1. VERSION CONTROL. Run `>stores.list` and check whether THIS project",
      "   directory is enrolled. If it is not, ask the operator: \"Enroll",
      "   <project dir> in Marrowin version control?\" \xe2\x80\x94 on yes, run",
      "   `>enroll <project dir>`. Never enroll a directory without asking.",
      "",
      "2. PERSISTENT MEMORY. Ask the operator for a name to keep their",
      "   memory under (any handle they like). With their answer <name>, run",
      "   `>memory.help` once for the verb manual, then seed the store:",
      "   `>memory.add <you>, <name>, onboarding, setup persistent-memory,",
      "   memory store '<name>' initialized`. From then on run the",
      "   reverse-cache-memory discipline against that context: one fact per",
      "   memo, typed and keyworded; keep topic keyphrases hot in your window,",
      "   offload payloads with memory.addmemo, recall with memory.keywords /",
      "   memory.getmemo. Your context window is a lens over this store \xe2\x80\x94 not",
      "   the store itself.",
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

bool WriteClaudeMdReport(std::uint32_t port) {
  std::string folder;
  {
    std::lock_guard<std::mutex> hold(gFolderLock);
    folder = gFolder;
  }
  if (folder.empty()) return false;
  // Claude Code loads the CLAUDE.md of every parent folder too: never the
  // home folder or "/", and never the data root, whatever link leads there.
  const std::optional<std::string> real = platform::RealPath(folder);
  if (!real || *real == "/") return false;
  for (const std::string& forbidden : {HomeDirectory(), DataRoot()}) {
    const std::optional<std::string> other = platform::RealPath(forbidden);
    if (other && *other == *real) return false;
  }
  const std::string path = *real + "/CLAUDE.md";
  const std::string text = DutyReportText(port);
  // Whether the file is a report of ours is decided and acted on under the
  // file's lock: a claude.md.* change of it meanwhile is never written over.
  const SharedFileLock lock(path);
  if (!lock.ok()) return false;
  const platform::FileKind kind = platform::Lstat(path).kind;
  if (kind == platform::FileKind::None) return WriteTextFile(path, text, 0644).ok;
  std::string head;
  if (kind != platform::FileKind::File || !ReadRegularFile(path, head, kFirstLineRead)) return false;
  if (head.substr(0, head.find('\n')).find(kDutyReportMarker) == std::string::npos) return false;
  // A report of another port or data root is simply replaced; one someone
  // has added to, or an older wording, like any configured file: its bytes
  // kept in a backup set first.
  std::string current;
  const std::string anything(1, kAnyPart);
  if (ReadRegularFile(path, current, text.size() * 2) && MatchesTemplate(current, ReportText(anything, anything))) {
    return WriteTextFile(path, text, 0644).ok;
  }
  BackupSet set;
  if (!WriteConfigFileWithBackup(set, path, text).ok) return false;
  set.Commit("duty report");
  return true;
}
