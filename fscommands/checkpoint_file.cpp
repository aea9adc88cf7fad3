#include "fscommands/checkpoint_file.h"

#include "support/disk_io.h"
#include "support/roots.h"
#include "support/text.h"
#include "support/time.h"

namespace {

const char kHeader[] =
    "# current-work.md \xe2\x80\x94 checkpoint log (newest first; `checkpoint <text>` records, bare `checkpoint` "
    "shows)\n\n";

std::string Show() {
  std::string text;
  if (!ReadFileBytes(CheckpointFilePath(), text)) {
    return "OK: no checkpoint on record (current-work.md absent) \xe2\x80\x94 cold start is the state. Record one: "
           "checkpoint <what is in progress right now>";
  }
  const std::size_t latest = text.find("## LATEST");
  if (latest == std::string::npos) {
    return "OK: current-work.md exists but has no LATEST entry (legacy/hand file). Head:\n" + text.substr(0, 1200);
  }
  const std::size_t next = text.find("\n## ", latest + 9);
  return "OK: newest checkpoint entry:\n" +
         text.substr(latest, next == std::string::npos ? std::string::npos : next - latest);
}

// A file that exists but cannot be read is never replaced with less.
std::string Record(const std::string& entry, const std::string& author) {
  const std::string path = CheckpointFilePath();
  std::string old;
  if (!ReadFileBytes(path, old) && PathExists(path)) return "ERROR: checkpoint write failed (cannot read current-work.md)";
  if (HasPrefix(old, "# current-work.md")) {
    // A header without its blank line (a hand edit with CR LF ends) is kept
    // below the new entry rather than dropped with what follows it.
    const std::size_t end = old.find("\n\n");
    if (end != std::string::npos) old.erase(0, end + 2);
  }
  const std::size_t latest = old.find("## LATEST");
  if (latest != std::string::npos) old.replace(latest, 9, "## (was LATEST)");
  const std::string stamp = FormatDateTime(LocalDateTimeNow());
  std::string text = kHeader;
  text += "## LATEST -- " + stamp + " -- by " + author + "\n" + entry + "\n\n";
  text += old;
  if (!WriteFileAtomic(path, text)) return "ERROR: checkpoint write failed (temp)";
  return "OK: checkpoint recorded \xe2\x80\x94 LATEST -- " + stamp + " -- by " + author +
         "\n  every booting bot now receives this entry in its WARMUP frame; bare `checkpoint` shows it";
}

}  // namespace

// The workspace of a resident is its data root: all its state lives under
// the one folder that "--conf" moves.
std::string CheckpointFilePath() { return DataRoot() + "/current-work.md"; }

std::string RunCheckpoint(const std::string& text, const std::string& author) {
  if (text.empty() || ToLowerCopy(text) == "show") return Show();
  return Record(text, author);
}
