#include "bots/launch_line.h"

#include <map>

#include "support/agent_words.h"
#include "support/text.h"

std::vector<std::string> SplitLaunchLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (quote == '"' && c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        word += line[++i];
      } else {
        word += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '"' || c == '\'')
      quote = c;
    else
      word += c;
  }
  if (inWord) words.push_back(word);
  return words;
}

bool IsSecretKey(const std::string& key) {
  for (const char* word : {"key", "token", "secret", "pass"})
    if (ContainsNoCaseAscii(key, word)) return true;
  return false;
}

namespace {

// "exec=" words: "--api-key=x" keeps its flag, "--token x" masks the word
// after the flag.
std::string MaskExecWords(const std::string& words) {
  std::vector<std::string> parts = SplitBlanks(words);
  bool maskNext = false;
  std::string out;
  for (std::string part : parts) {
    if (maskNext) {
      part = "***";
      maskNext = false;
    } else if (HasPrefix(part, "-")) {
      const size_t equals = part.find('=');
      if (equals != std::string::npos && IsSecretKey(part.substr(0, equals)))
        part = part.substr(0, equals + 1) + "***";
      else if (equals == std::string::npos && IsSecretKey(part))
        maskNext = true;
    }
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// One "key=value" line of adapter.cfg, masked; a line without "=" as it is.
std::string MaskSettingLine(const std::string& line) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return line;
  const std::string key = line.substr(0, equals);
  if (IsSecretKey(key)) return equals + 1 < line.size() ? key + "=***" : line;
  if (Trim(key) == "exec") return key + "=" + MaskExecWords(line.substr(equals + 1));
  return line;
}

std::string SettingKey(const std::string& line) {
  const size_t equals = line.find('=');
  return equals == std::string::npos ? std::string() : line.substr(0, equals);
}

}  // namespace

std::string SecretExecOption(const std::string& execValue) {
  for (const std::string& word : SplitBlanks(execValue)) {
    if (!HasPrefix(word, "-")) continue;
    const std::string option = word.substr(0, word.find('='));
    // "--key-file x" names where a secret lies, the safe form: not refused.
    if (IsSecretKey(option) && !ContainsNoCaseAscii(option, "file") && !ContainsNoCaseAscii(option, "path"))
      return option;
  }
  return std::string();
}

namespace {

// "A, B or C": the credential variables a setting may name.
std::string CredentialNames() {
  const std::vector<std::string>& names = AgentCredentialVariables();
  std::string out;
  for (size_t i = 0; i < names.size(); ++i)
    out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return out;
}

}  // namespace

std::string SecretExecRefusal(const std::string& option) {
  return "exec option '" + option +
         "' carries a secret, and exec words reach the agent program's command line, which every user of this "
         "machine can read; give it as a setting of its own named " + CredentialNames() +
         ", which the adapter hands to the program in its environment";
}

std::string MaskAdapterCfg(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    const size_t end = lf == std::string::npos ? text.size() : lf;
    out += MaskSettingLine(text.substr(start, end - start));
    if (lf == std::string::npos) break;
    out += '\n';
    start = lf + 1;
  }
  return out;
}

std::string UnmaskAdapterCfg(const std::string& posted, const std::string& current) {
  std::map<std::string, std::string> currentLines;  // key -> its line as stored (the first one of each key)
  size_t start = 0;
  while (start < current.size()) {
    size_t lf = current.find('\n', start);
    std::string line = current.substr(start, (lf == std::string::npos ? current.size() : lf) - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string key = SettingKey(line);
    if (!key.empty()) currentLines.emplace(key, line);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  std::string out;
  start = 0;
  while (start < posted.size()) {
    size_t lf = posted.find('\n', start);
    std::string line = posted.substr(start, (lf == std::string::npos ? posted.size() : lf) - start);
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.pop_back();
    auto kept = currentLines.find(SettingKey(line));
    if (kept != currentLines.end() && line != kept->second && line == MaskSettingLine(kept->second)) line = kept->second;
    out += line;
    if (cr) out += '\r';
    if (lf == std::string::npos) break;
    out += '\n';
    start = lf + 1;
  }
  return out;
}

std::vector<std::string> MaskArgvSecrets(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  bool maskNext = false;
  for (const std::string& word : argv) {
    const size_t equals = word.find('=');
    if (maskNext) {
      out.push_back("***");
      maskNext = false;
    } else if (equals != std::string::npos && IsSecretKey(word.substr(0, equals))) {
      out.push_back(word.substr(0, equals + 1) + "***");
    } else {
      maskNext = equals == std::string::npos && HasPrefix(word, "-") && IsSecretKey(word);
      out.push_back(word);
    }
  }
  return out;
}

std::string MaskSecrets(const std::string& config) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t bar = config.find('|', start);
    std::string piece = config.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    const size_t equals = piece.find('=');
    if (equals != std::string::npos) {
      const std::string key = piece.substr(0, equals);
      if (IsSecretKey(key))
        piece = key + "=***";
      else if (Trim(key) == "exec")
        piece = key + "=" + MaskExecWords(piece.substr(equals + 1));
    }
    out += piece;
    if (bar == std::string::npos) break;
    out += '|';
    start = bar + 1;
  }
  return out;
}

std::string ShowArgv(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& word : argv) {
    if (!out.empty()) out += ' ';
    if (!word.empty() && word.find_first_of(" \t\"'\\") == std::string::npos) {
      out += word;
      continue;
    }
    out += '"';
    for (char c : word) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}
