// How the translator tells a shell command from plain English, and the
// wrapping of shell output that the translator and the dispatcher's "!"
// lines share. Finding a program is a PATH search done here, in-process:
// no shell is started to ask.
#include "interpreter/console.h"
#include "interpreter/shell_runner.h"
#include "interpreter/translator.h"
#include "interpreter/word_list.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/environment.h"
#include "support/paths.h"
#include "support/reply_facts.h"
#include "support/text.h"

namespace {

// Names that /bin/sh answers itself (no PATH search would find them) and
// the directory commands the runner answers. Other names count only when
// PATH holds such a program: a word of prose is no command.
constexpr const char* kShellBuiltinNames = "echo set type cd chdir pushd popd pwd";

bool IsRunnableFile(const std::string& path) {
  const platform::FileStat status = platform::Stat(path);
  return status.kind == platform::FileKind::File && (status.permissions & 0111) != 0;
}

// Whether /bin/sh would find the name as a program: each PATH entry in order
// (an empty entry is the folder the line would run in, as for the shell).
bool FoundOnPath(const std::string& name, const std::string& directory) {
  std::string path = GetEnvOrEmpty("PATH");
  if (path.empty()) path = "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    const std::string entry = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (IsRunnableFile(JoinPath(entry.empty() ? directory : entry, name))) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

}  // namespace

bool IsShellCommand(const std::string& token, const std::string& directory) {
  const std::string word = UnquoteArg(token);
  if (word.empty() || word.size() > 260 || HoldsShellSyntax(word) || word.find_first_of("^\"") != std::string::npos) {
    return false;
  }
  if (WordInList(ToLowerCopy(word), kShellBuiltinNames)) return true;
  if (word.find('/') != std::string::npos) {
    const std::string resolved = ResolveAgainstCwd(directory, word);
    return PathExists(resolved) && !IsDirectory(resolved);
  }
  return FoundOnPath(word, directory);
}

std::string ShellOutputReply(Console& console, const std::string& line) {
  int status = 1;
  const std::string output = RunShellLine(line, console.currentIdentity, kShellTimeLimit, &status);
  if (HasPrefix(output, "ERROR")) return output;
  std::string reply = "OK: shell output:\n" + output;
  // The line's own status is the answer's: "OK" says only that it ran.
  NoteReplyFacts(reply, ReplyFacts{status});
  return reply;
}
