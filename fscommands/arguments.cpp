#include "fscommands/arguments.h"

#include <limits>
#include <vector>

#include "interpreter/typed_words.h"
#include "support/markup.h"
#include "support/paths.h"
#include "support/text.h"
#include "vcstore/history.h"

bool FindPathElement(const std::string& args, std::string& text) {
  static const std::string kOpen = "<path>", kCdata = "<![CDATA[", kCdataEnd = "]]>";
  std::size_t from = 0;
  for (;;) {
    const std::size_t open = args.find(kOpen, from);
    if (open == std::string::npos) return false;
    const std::size_t cdata = args.find(kCdata, from);
    if (cdata == std::string::npos || open < cdata) {
      text = ExtractElementText(args.substr(open), "path");
      return true;
    }
    const std::size_t end = args.find(kCdataEnd, cdata + kCdata.size());
    if (end == std::string::npos) return false;
    from = end + kCdataEnd.size();
  }
}

std::string NamedPathArg(const std::string& args) {
  std::string path;
  if (FindPathElement(args, path) && !path.empty()) return path;
  const std::vector<TypedWord> words = SplitTypedWords(args);
  if (words.empty()) return std::string();
  if (words.front().quoted) return words.front().text;
  if (words.front().text[0] == '<') return std::string();
  return words.front().text;
}

std::string EmptyPathRefusal(const std::string& args, bool emptyMeansWhole) {
  std::string path;
  if (!FindPathElement(args, path) || !IsBlankPath(path)) return std::string();
  if (emptyMeansWhole && path.empty()) return std::string();
  return "ERROR: empty path: the <path> element names no file or folder; nothing done";
}

std::int64_t AtoiRule(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 10 - 1;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > kLimit) return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

bool HoldsControlByte(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

std::string StorePathRefusal(const std::string& path) {
  if (HoldsControlByte(path)) {
    return "ERROR: invalid store path '" + EscapeLogField(path) +
           "' (a control character in a store path would break the history log's lines)";
  }
  if (IsSafeRelativePath(path)) return std::string();
  return "ERROR: invalid store path '" + path +
         "' (a store path is relative, with '/' between names and no empty, '.' or '..' part)";
}
