#include "interpreter/machine_words.h"

#include <string_view>
#include <vector>

#include "interpreter/word_list.h"
#include "support/text.h"

namespace {

// Programs that change this machine or end processes. A word typed to mean
// an action of ours ("shutdown", "stop") must never power the machine off,
// so the program-word road runs none of them; a "!" line still does, since
// running what it says is its job. A name ending in "*" stands for every
// name it begins.
constexpr const char* kMachineChangingPrograms =
    "shutdown reboot halt poweroff init telinit systemctl loginctl kill killall killall5 pkill mkfs* dd wipefs "
    "fdisk sfdisk cfdisk parted";

// Programs that run the program named by one of their later words; the
// shells read a later word as a script of their own ("sh -c reboot").
// "watch" is missing on purpose: a line that begins with it is always our
// own verb (watch a file), never a program line.
constexpr const char* kProgramRunners =
    "sudo doas pkexec su sg runuser env nohup nice ionice timeout setsid stdbuf taskset chrt time flock "
    "xargs busybox chroot unshare nsenter systemd-run "
    "sh ash dash bash rbash zsh ksh ksh93 mksh pdksh oksh yash posh lksh csh tcsh fish";

// The word after the shell's quote removal: the line runs through /bin/sh,
// so "re''boot", "'reboot'" and "re\boot" all run reboot.
std::string QuotesRemoved(const std::string& word) {
  std::string text;
  for (char c : word) {
    if (c != '\'' && c != '"' && c != '\\') text += c;
  }
  return text;
}

// The name a word runs: quotes removed, without its folder.
std::string ProgramName(const std::string& word) {
  const std::string unquoted = QuotesRemoved(word);
  return unquoted.substr(unquoted.rfind('/') + 1);
}

// The names a shell's brace expansion makes of the word: "{a,b}" gives each
// alternative, "{a..z}" (a sequence) any text, so it stands as '*'; braces
// that hold neither stay as they are ("{x}", JSON). Past kMostExpansions the
// whole word stands as '*'.
constexpr std::size_t kMostExpansions = 64;

std::size_t ClosingBrace(const std::string& text, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return i;
  }
  return std::string::npos;
}

void ExpandBraces(const std::string& name, std::size_t from, std::vector<std::string>& out) {
  if (out.size() > kMostExpansions) return;
  for (std::size_t open = name.find('{', from); open != std::string::npos; open = name.find('{', open + 1)) {
    const std::size_t close = ClosingBrace(name, open);
    if (close == std::string::npos) break;
    std::vector<std::string> alternatives;
    int depth = 0;
    std::size_t start = open + 1;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (name[i] == '{') ++depth;
      if (name[i] == '}') --depth;
      if (name[i] == ',' && depth == 0) {
        alternatives.push_back(name.substr(start, i - start));
        start = i + 1;
      }
    }
    const std::string prefix = name.substr(0, open), suffix = name.substr(close + 1);
    if (!alternatives.empty()) {
      alternatives.push_back(name.substr(start, close - start));
      for (const std::string& alternative : alternatives) ExpandBraces(prefix + alternative + suffix, 0, out);
      return;
    }
    if (name.find("..", open) < close) return ExpandBraces(prefix + "*" + suffix, prefix.size() + 1, out);
  }
  out.push_back(name);
}

std::vector<std::string> BraceExpansions(const std::string& name) {
  std::vector<std::string> out;
  ExpandBraces(name, 0, out);
  if (out.size() > kMostExpansions) return {"*"};
  return out;
}

// Whether the pattern ('*' any run, '?' and a bracket expression any one
// character, anything else itself) can match the name. A table over the
// name's positions; a pattern that needs more characters than the name
// holds is out at once, so a huge word costs one pass over it.
bool PatternCanMatch(const std::string& pattern, std::string_view name) {
  // The pattern as elements: '*', '?' (also for a bracket expression) or a
  // character; runs of '*' are one.
  std::string elements;
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char element = pattern[i];
    if (element == '[') {
      // "[]" and "[!]" hold their ']' as a member, as the shell reads them.
      const std::size_t close = pattern.find(']', i + (i + 1 < pattern.size() && pattern[i + 1] == '!' ? 3 : 2));
      if (close != std::string::npos) {
        element = '?';
        i = close;
      }
    }
    if (element == '*' && !elements.empty() && elements.back() == '*') continue;
    elements += element;
    if (element != '*' && ++consumed > name.size()) return false;
  }
  std::vector<bool> at(name.size() + 1, false);  // at[j]: the elements so far can match name[0, j)
  std::vector<bool> next(name.size() + 1, false);
  at[0] = true;
  for (char element : elements) {
    next.assign(name.size() + 1, false);
    if (element == '*') {
      bool any = false;
      for (std::size_t j = 0; j <= name.size(); ++j) next[j] = any = any || at[j];
    } else {
      for (std::size_t j = 0; j < name.size(); ++j) next[j + 1] = at[j] && (element == '?' || element == name[j]);
    }
    at.swap(next);
  }
  return at[name.size()];
}

// The endings of the names a "name*" entry stands for that a pattern is
// held against: the programs that exist of that kind ("mkfs.ext4"), since
// a pattern expands only to names that exist, and "*.txt" names none.
constexpr const char* kProgramKinds =
    ".ext2 .ext3 .ext4 .xfs .btrfs .vfat .fat .msdos .exfat .ntfs .f2fs .minix .bfs .cramfs .jfs .reiserfs .hfsplus "
    ".udf .nilfs2";

bool ChangesMachineAsExpanded(const std::string& pattern) {
  const bool isPattern = pattern.find_first_of("*?[") != std::string::npos;
  static const std::vector<std::string> entries = SplitBlanks(kMachineChangingPrograms);
  static const std::vector<std::string> kinds = SplitBlanks(kProgramKinds);
  for (const std::string& entry : entries) {
    const bool prefixOnly = entry.back() == '*';
    const std::string program = prefixOnly ? entry.substr(0, entry.size() - 1) : entry;
    if (!isPattern) {
      if (prefixOnly ? HasPrefix(pattern, program) : pattern == program) return true;
      continue;
    }
    if (PatternCanMatch(pattern, program)) return true;
    if (!prefixOnly) continue;
    for (const std::string& kind : kinds) {
      if (PatternCanMatch(pattern, program + kind)) return true;
    }
  }
  return false;
}

bool ChangesMachine(const std::string& name) {
  if (name.empty()) return false;
  for (const std::string& pattern : BraceExpansions(name))
    if (ChangesMachineAsExpanded(pattern)) return true;
  return false;
}

// A word the shell would turn into whatever files lie here ("*", "?*"): as
// a runner's argument it names no program of ours to refuse.
bool OnlyPattern(const std::string& word) { return word.find_first_not_of("*?") == std::string::npos; }

}  // namespace

std::string MachineChangingWord(const std::string& line) {
  // Every line the door forwards comes here: the rest of a long line (a
  // write's body) is split only behind a runner.
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  const std::size_t end = line.find_first_of(" \t", start);
  const std::string first = ProgramName(line.substr(start, end == std::string::npos ? end : end - start));
  if (ChangesMachine(first)) return first;
  if (!WordInList(first, kProgramRunners)) return std::string();
  const std::vector<std::string> words = SplitBlanks(line);
  // A runner's options and values are not told apart from the program it
  // runs: any later word that names such a program counts.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string name = ProgramName(words[i]);
    if (i > 1 && OnlyPattern(name)) continue;
    if (ChangesMachine(name)) return name;
  }
  return std::string();
}

std::string MachineWordRefusal(const std::string& word) {
  return "ERROR: '" + word + "' changes this machine; run it as a '!' line if you mean it";
}
