#include "script/value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "script/glob_match.h"

bool IsTruthy(const Value& value) {
  switch (value.kind) {
    case ValueKind::Bool: return value.flag != 0;
    case ValueKind::Number: return !(value.number == 0);
    case ValueKind::String: return !value.text.empty();
    case ValueKind::Array: return !value.items.empty();
  }
  return false;
}

double ValueToNumber(const Value& value) {
  switch (value.kind) {
    case ValueKind::Bool: return value.flag != 0 ? 1 : 0;
    case ValueKind::Number: return value.number;
    case ValueKind::String: return std::strtod(value.text.c_str(), nullptr);
    case ValueKind::Array: return static_cast<double>(value.items.size());
  }
  return 0;
}

std::int32_t ValueToInt32(const Value& value) {
  const double number = ValueToNumber(value);
  if (std::isnan(number) || number >= 2147483648.0 || number <= -2147483649.0) return INT32_MIN;
  return static_cast<std::int32_t>(number);
}

std::string ValueToText(const Value& value) {
  switch (value.kind) {
    case ValueKind::Bool: return value.flag != 0 ? "1" : "0";
    case ValueKind::Number: return FormatNumber(value.number);
    case ValueKind::String: return value.text;
    case ValueKind::Array: return value.items.empty() ? std::string() : value.items.front();
  }
  return std::string();
}

std::string FormatNumber(double number) {
  // "%f" of the largest double is 316 bytes; ask for the size to be safe.
  const int size = std::snprintf(nullptr, 0, "%f", number);
  if (size <= 0) return std::string();
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%f", number);
  text.resize(static_cast<std::size_t>(size));
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::vector<std::string> ValueToTokens(const Value& value) {
  switch (value.kind) {
    case ValueKind::Array: return value.items;
    case ValueKind::String:
      if (value.text.empty()) return {};
      return {value.text};
    case ValueKind::Bool:
    case ValueKind::Number: return {ValueToText(value)};
  }
  return {};
}

namespace {

bool ArrayHasMatch(const Value& array, const Value& pattern) {
  for (const std::string& item : array.items) {
    if (GlobMatch(pattern.text, item)) return true;
  }
  return false;
}

}  // namespace

bool CompareValues(const Value& a, const Value& b) {
  if (a.kind == ValueKind::Array && b.kind == ValueKind::String) return ArrayHasMatch(a, b);
  if (a.kind == ValueKind::String && b.kind == ValueKind::Array) return ArrayHasMatch(b, a);
  if (a.kind == ValueKind::String && b.kind == ValueKind::String) {
    return GlobMatch(b.text, a.text) || GlobMatch(a.text, b.text);
  }
  if (a.kind == ValueKind::Number || b.kind == ValueKind::Number) return ValueToNumber(a) == ValueToNumber(b);
  return IsTruthy(a) == IsTruthy(b);
}
