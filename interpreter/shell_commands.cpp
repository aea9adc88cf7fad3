// How the translator tells a shell command from plain English, which
// programs it never runs for a bare word, and the wrapping of shell output
// that the translator and the dispatcher's "!" lines share. Finding a program is a PATH search done here, in-process:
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

// Programs that change this machine or end processes. A word typed to mean
// an action of ours ("shutdown", "stop") must never power the machine off,
// so the program-word road runs none of them; a "!" line still does, since
// running what it says is its job. A name ending in "*" stands for every
// name it begins.
constexpr const char* kMachineChangingPrograms =
    "shutdown reboot halt poweroff init telinit systemctl loginctl kill killall killall5 pkill mkfs* dd wipefs "
    "fdisk sfdisk cfdisk parted";

// Programs that run the program named by one of their later words.
constexpr const char* kProgramRunners =
    "sudo doas pkexec su sg runuser env nohup nice ionice timeout setsid stdbuf taskset chrt time watch flock "
    "xargs busybox chroot unshare nsenter systemd-run";

// The name a word runs: unquoted, without its folder.
std::string ProgramName(const std::string& word) {
  const std::string unquoted = UnquoteArg(word);
  return unquoted.substr(unquoted.rfind('/') + 1);
}

bool ChangesMachine(const std::string& name) {
  for (const std::string& entry : SplitBlanks(kMachineChangingPrograms)) {
    if (entry.back() == '*' ? HasPrefix(name, entry.substr(0, entry.size() - 1)) : name == entry) return true;
  }
  return false;
}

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

std::string MachineChangingWord(const std::string& line) {
  const std::vector<std::string> words = SplitBlanks(line);
  if (words.empty()) return std::string();
  const std::string first = ProgramName(words[0]);
  if (ChangesMachine(first)) return first;
  if (!WordInList(first, kProgramRunners)) return std::string();
  // A runner's options and values are not told apart from the program it
  // runs: any later word that names such a program counts.
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (ChangesMachine(ProgramName(words[i]))) return ProgramName(words[i]);
  }
  return std::string();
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
