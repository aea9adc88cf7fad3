#include "support/redact.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr const char* kMask = "***";

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Where a secret value ends.
bool EndsValue(char c) {
  switch (c) {
    case ' ': case '\t': case '\r': case '\n': case '"': case '\'': case '`': case '&': case ';': case ',':
    case '|': case '<': case '>': case '(': case ')': case '[': case ']': case '{': case '}': case '\\':
      return true;
    default:
      return false;
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithWord(const std::string& name, const char* word) {
  std::size_t length = 0;
  while (word[length] != '\0') ++length;
  if (name.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (Lower(name[name.size() - length + i]) != word[i]) return false;
  return true;
}

bool IsSecretName(const std::string& name) {
  for (const char* word : {"key", "token", "secret", "pass", "passwd", "password"})
    if (EndsWithWord(name, word)) return true;
  return false;
}

// The name that ends just before `end` (its bytes IsNameByte).
std::string NameBefore(const std::string& text, std::size_t end) {
  std::size_t begin = end;
  while (begin > 0 && IsNameByte(text[begin - 1])) --begin;
  return text.substr(begin, end - begin);
}

std::size_t ValueEnd(const std::string& text, std::size_t from) {
  while (from < text.size() && !EndsValue(text[from])) ++from;
  return from;
}

// "name=value" items of a query (or bare items) with their values masked.
std::string RedactQuery(const std::string& query) {
  std::string out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(start, end - start);
    const std::size_t equals = item.find('=');
    if (equals != std::string::npos) {
      out.append(item, 0, equals + 1);
      if (equals + 1 < item.size()) out += kMask;
    } else if (!item.empty()) {
      out += kMask;
    }
    if (end < query.size()) out += '&';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string RedactUrlSecrets(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t authorityStart = scheme == std::string::npos ? 0 : scheme + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  const std::size_t at = authority.rfind('@');
  if (scheme != std::string::npos && at != std::string::npos) authority.replace(0, at, kMask);
  std::string out = url.substr(0, authorityStart) + authority;
  const std::size_t fragment = url.find('#', authorityEnd);
  const std::size_t query = url.find('?', authorityEnd);
  const bool hasQuery = query != std::string::npos && query < fragment;
  const std::size_t pathEnd = hasQuery ? query : std::min(fragment, url.size());
  out.append(url, authorityEnd, pathEnd - authorityEnd);
  if (hasQuery) {
    out += '?';
    out += RedactQuery(url.substr(query + 1, std::min(fragment, url.size()) - query - 1));
  }
  if (fragment != std::string::npos) out += fragment + 1 < url.size() ? "#***" : "#";
  return out;
}

std::string RedactSecrets(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // "scheme://userinfo@host": the user info goes.
    if (c == ':' && text.compare(i, 3, "://") == 0) {
      std::size_t at = i + 3;
      while (at < text.size() && !EndsValue(text[at]) && text[at] != '/' && text[at] != '@' && text[at] != '?' &&
             text[at] != '#')
        ++at;
      out += "://";
      if (at < text.size() && text[at] == '@' && at > i + 3) {
        out += kMask;
        i = at;  // the "@" is copied next
      } else {
        i += 3;
      }
      continue;
    }
    if (c == '=' && IsSecretName(NameBefore(text, i))) {
      const std::size_t end = ValueEnd(text, i + 1);
      out += '=';
      if (end > i + 1) out += kMask;
      i = end;
      continue;
    }
    // "--token value": an option of a secret name, blanks, then its value.
    if (c == '-' && (i == 0 || !IsNameByte(text[i - 1]))) {
      std::size_t nameEnd = i;
      while (nameEnd < text.size() && IsNameByte(text[nameEnd])) ++nameEnd;
      const std::string option = text.substr(i, nameEnd - i);
      if (option.size() > 1 && option.find_first_not_of('-') != std::string::npos && IsSecretName(option) &&
          nameEnd < text.size() && IsBlank(text[nameEnd])) {
        std::size_t valueStart = nameEnd;
        while (valueStart < text.size() && IsBlank(text[valueStart])) ++valueStart;
        const std::size_t end = ValueEnd(text, valueStart);
        if (end > valueStart && text[valueStart] != '-') {
          out.append(text, i, valueStart - i);
          out += kMask;
          i = end;
          continue;
        }
      }
      out.append(text, i, nameEnd - i);
      i = nameEnd;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}
