#include "interpreter/plain_request_words.h"

#include <cctype>

#include "interpreter/typed_words.h"

namespace {

// Tested in this order: the first marker found anywhere in the line decides,
// even when another marker stands earlier.
constexpr const char* kContentMarkers[] = {"content:",      "contents:", "body:",     "with content ",
                                           "with body ",    "saying ",   "that says ", "containing "};

constexpr const char* kVerbWords[] = {
    "save",     "write",    "update",    "overwrite", "modify",   "change",    "create",     "make",     "touch",
    "add",      "new",      "delete",    "remove",    "erase",    "trash",     "rm",         "del",      "destroy",
    "drop",     "copy",     "duplicate", "cp",        "move",     "rename",    "mv",         "unlock",   "locked",
    "holder",   "status",   "who",       "lock",      "exists",   "present",   "find",       "version",  "list",
    "ls",       "children", "checkout",  "grab",      "claim",    "edit",      "checkin",    "commit",   "undo",
    "discard",  "revert",   "rollback",  "restore",   "diff",     "compare",   "difference", "history",  "log",
    "changelog", "reload",  "flush",     "checkpoint", "ckpt",    "policy",    "read",       "show",     "print",
    "cat",      "open",     "display",   "view",      "get",      "see",       "fetch",      "peek",     "dump",
    "snapshot", "serialize", "export",   "backup",    "author",
};

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

const std::vector<std::string>& PlainRequestVerbWords() {
  static const std::vector<std::string> words(std::begin(kVerbWords), std::end(kVerbWords));
  return words;
}

bool IsPlainRequestVerb(const std::string& word) {
  for (const char* verb : kVerbWords) {
    if (word == verb) return true;
  }
  return false;
}

std::string OutsideQuotes(const std::string& line) {
  std::string masked = line;
  for (const TypedWord& word : SplitTypedWords(line)) {
    if (!word.quoted) continue;
    for (std::size_t i = word.begin + 1; i + 1 < word.end; ++i) masked[i] = 'x';
  }
  return masked;
}

PlainBodyOpening FindPlainBodyOpening(const std::string& text) {
  const std::string line = OutsideQuotes(text);
  const std::size_t open = line.find("<![CDATA[");
  if (open != std::string::npos) return {open, 9, true};
  const std::string lowered = Lowered(line);
  for (const char* marker : kContentMarkers) {
    const std::size_t at = lowered.find(marker);
    if (at != std::string::npos) return {at, std::char_traits<char>::length(marker), false};
  }
  return {};
}
