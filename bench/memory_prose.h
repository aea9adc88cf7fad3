// Sentences of real prose taken from the text already on the machine: the
// plain-text documentation under /usr/share/doc (READMEs, copyright texts,
// notes), Perl's pod, the comments and docstrings of the Python library,
// the comments of the C headers under /usr/include and the manual pages
// (sections 1, 3, 5, 7 and 8, their markup dropped).
// A sentence is kept when it reads as prose: six to sixty words, most of
// them plain words, no code punctuation; each distinct sentence once (the
// licence texts repeat in every package). Files are read in sorted order
// and the sentences shuffled by a seed, so one machine gives the same
// sentences for the same seed.
#pragma once

#include <stdio.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "support/disk_io.h"

namespace bench_prose {

inline const std::vector<std::string>& SourceFolders() {
  static const std::vector<std::string> folders = {"/usr/share/doc", "/usr/share/perl", "/usr/lib/python3",
                                                   "/usr/include"};
  return folders;
}

// Plain-text files worth reading, sorted: no compressed or binary files,
// nothing over 4 MiB.
inline std::vector<std::string> ProseFiles() {
  std::vector<std::string> files;
  for (const std::string& folder : SourceFolders()) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                     error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
      const std::string path = it->path().string();
      const std::string ext = it->path().extension().string();
      if (ext == ".gz" || ext == ".xz" || ext == ".bz2" || ext == ".pyc" || ext == ".so" || ext == ".png" ||
          ext == ".html" || ext == ".svg" || ext == ".jpg" || ext == ".gif" || ext == ".pdf") {
        continue;
      }
      if (it->file_size(error) > 4 * 1024 * 1024) continue;
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The comments of a C or C++ source ("/* ... */" and "// ..." to the line's
// end), each line of them on a line of its own without its leading stars,
// so a blank comment line still ends a paragraph.
inline std::string CommentsOf(const std::string& bytes) {
  std::string prose;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t block = bytes.find("/*", at), line = bytes.find("//", at);
    if (block == std::string::npos && line == std::string::npos) break;
    const bool isBlock = line == std::string::npos || (block != std::string::npos && block < line);
    const std::size_t start = (isBlock ? block : line) + 2;
    std::size_t end = bytes.find(isBlock ? "*/" : "\n", start);
    if (end == std::string::npos) end = bytes.size();
    bool lineStart = true;
    for (std::size_t i = start; i < end; ++i) {
      const char c = bytes[i];
      if (lineStart && (c == '*' || c == ' ' || c == '\t')) continue;
      lineStart = c == '\n';
      prose += c;
    }
    prose += "\n\n";
    at = end + 2;
  }
  return prose;
}

// The lines of a source that hold prose: in Python its comments (after "#")
// and the lines inside triple-quoted strings, in a C or C++ header (every
// file under /usr/include) its comments; other files are prose whole.
inline std::string ProseOf(const std::string& path, const std::string& bytes) {
  if (path.rfind("/usr/include/", 0) == 0) return CommentsOf(bytes);
  if (!EndsWith(path, ".py")) return bytes;
  std::string prose;
  bool inString = false;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line(bytes.data() + start, end - start);
    const std::size_t quotes = line.find("\"\"\"");
    if (inString || quotes != std::string_view::npos) {
      prose.append(line).push_back('\n');
      // A line with two marks opens and closes its string.
      const bool twice = quotes != std::string_view::npos && line.find("\"\"\"", quotes + 3) != std::string_view::npos;
      if (quotes != std::string_view::npos && !twice) inString = !inString;
    } else if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
      prose.append(line.substr(hash + 1)).push_back('\n');
    }
    start = end + 1;
  }
  return prose;
}

// The text of manual pages in roff: request lines end a paragraph (those of
// the font requests keep their words), escapes are dropped.
inline std::string TextOfRoff(const std::string& roff) {
  std::string text;
  std::size_t start = 0;
  while (start < roff.size()) {
    std::size_t end = roff.find('\n', start);
    if (end == std::string::npos) end = roff.size();
    std::string_view line(roff.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
      const std::size_t space = line.find(' ');
      const std::string_view request = line.substr(1, space == std::string_view::npos ? line.size() : space - 1);
      const bool font = request == "B" || request == "I" || request == "BR" || request == "IR" || request == "RB" ||
                        request == "BI" || request == "IB" || request == "RI";
      if (!font || space == std::string_view::npos) {
        text += "\n\n";
        continue;
      }
      line.remove_prefix(space + 1);
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') continue;
      if (c != '\\') {
        text += c;
        continue;
      }
      if (++i == line.size()) break;
      const char e = line[i];
      if (e == '-') {
        text += '-';
      } else if (e == 'f' || e == '*') {
        // A font or string: one letter, "(xx" or "[name]".
        if (i + 1 < line.size() && line[i + 1] == '(') i += 3;
        else if (i + 1 < line.size() && line[i + 1] == '[') i = std::min(line.find(']', i), line.size() - 1);
        else ++i;
      } else if (e == '(') {
        i += 2;
        text += ' ';
      }
    }
    text += '\n';
  }
  return text;
}

// The manual pages of the sections of prose, in sorted order, as text.
inline std::string ManualPages() {
  std::string roff;
  FILE* pipe = ::popen(
      "find /usr/share/man/man1 /usr/share/man/man3 /usr/share/man/man5 /usr/share/man/man7 /usr/share/man/man8 "
      "-name '*.gz' 2>/dev/null | LC_ALL=C sort | xargs -r zcat 2>/dev/null",
      "r");
  if (pipe == nullptr) return roff;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) roff.append(buffer, got);
  ::pclose(pipe);
  return TextOfRoff(roff);
}

// A word of prose: letters, perhaps an inner apostrophe or hyphen, perhaps
// one closing comma, colon, semicolon or parenthesis.
inline bool IsProseWord(std::string_view word) {
  while (!word.empty() && (word.back() == ',' || word.back() == ';' || word.back() == ':' || word.back() == ')')) {
    word.remove_suffix(1);
  }
  if (!word.empty() && word.front() == '(') word.remove_prefix(1);
  if (word.empty()) return false;
  for (char c : word) {
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '\'' && c != '-') return false;
  }
  return std::isalpha(static_cast<unsigned char>(word.front())) != 0;
}

// The sentence (blanks already folded) when it reads as prose.
inline bool IsProse(const std::string& sentence) {
  std::size_t words = 0, plain = 0;
  for (std::size_t at = 0; at < sentence.size();) {
    std::size_t end = sentence.find(' ', at);
    if (end == std::string::npos) end = sentence.size();
    ++words;
    if (IsProseWord(std::string_view(sentence).substr(at, end - at))) ++plain;
    at = end + 1;
  }
  if (words < 6 || words > 60 || plain * 10 < words * 9) return false;
  return sentence.find_first_of("=<>{}[]|\\$@#_/~^") == std::string::npos;
}

// Every distinct prose sentence of the machine's text, shuffled by the
// seed. Sentences end at ".", "!" or "?" before a blank or the end, and at
// a blank line.
inline std::vector<std::string> Sentences(std::uint64_t seed) {
  std::vector<std::string> sentences;
  std::unordered_set<std::string> seen;
  std::string sentence;
  auto close = [&] {
    while (!sentence.empty() && sentence.back() == ' ') sentence.pop_back();
    if (IsProse(sentence) && seen.insert(sentence).second) sentences.push_back(sentence);
    sentence.clear();
  };
  std::vector<std::string> files = ProseFiles();
  files.push_back("");  // the manual pages
  for (const std::string& path : files) {
    std::string bytes;
    if (path.empty()) {
      bytes = ManualPages();
    } else if (!ReadFileBytes(path, bytes) || bytes.find('\0') != std::string::npos) {
      continue;
    }
    const std::string text = path.empty() ? bytes : ProseOf(path, bytes);
    bool lineEmpty = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\n') {
        if (lineEmpty) close();
        lineEmpty = true;
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (!sentence.empty() && sentence.back() != ' ') sentence += ' ';
        continue;
      }
      lineEmpty = false;
      if (c == '`' || c == '*') continue;  // markup around words
      sentence += c;
      const bool ends = (c == '.' || c == '!' || c == '?') &&
                        (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n');
      if (ends) close();
    }
    close();
  }
  std::mt19937_64 rng(seed);
  std::shuffle(sentences.begin(), sentences.end(), rng);
  return sentences;
}

}  // namespace bench_prose
