// Value: what every script expression and every record-query node evaluates
// to. A small tagged record, copied and moved by value: a bool, a number, a
// string or an array of strings (arrays never nest). Only the field of the
// kind carries meaning; the others stay false, 0 and empty.
//
// The conversions below never fail and never change their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class ValueKind : std::uint32_t { Bool = 0, Number = 1, String = 2, Array = 3 };

struct Value {
  ValueKind kind = ValueKind::Bool;
  std::uint8_t flag = 0;            // Bool: 0 or 1
  double number = 0;                // Number
  std::string text;                 // String
  std::vector<std::string> items;   // Array

  // The Bool false.
  Value() = default;
  explicit Value(bool truth) : flag(truth ? 1 : 0) {}
  explicit Value(double value) : kind(ValueKind::Number), number(value) {}
  explicit Value(std::string value) : kind(ValueKind::String), text(std::move(value)) {}
  explicit Value(std::vector<std::string> list) : kind(ValueKind::Array), items(std::move(list)) {}
  // A literal would otherwise become the Bool true through the pointer.
  explicit Value(const char*) = delete;
};

// Bool: its flag; Number: not equal to 0 (a NaN is true); String: not
// empty; Array: at least one item.
bool IsTruthy(const Value& value);

// Number: itself; String: the atof reading (longest numeric prefix after
// leading white space, 0 when none); Array: the item count; Bool: 1 or 0.
double ValueToNumber(const Value& value);

// ValueToNumber truncated toward zero. NaN and anything outside the 32-bit
// range give the smallest 32-bit integer.
std::int32_t ValueToInt32(const Value& value);

// String: its text; Array: its first item or ""; Bool: "1" or "0";
// Number: FormatNumber.
std::string ValueToText(const Value& value);

// "%f", then, when a point is present, trailing zeros and a trailing point
// removed: 3 -> "3", 2.5 -> "2.5", 0.1234567 -> "0.123457", -1e-9 -> "-0".
// Infinities and NaN print as "%f" prints them.
std::string FormatNumber(double number);

// The answer tokens a value gives a turn: an Array's items; a non-empty
// String as one token, unsplit and with its case; a Number or Bool as one
// token, its text.
std::vector<std::string> ValueToTokens(const Value& value);

// The equality of "==" and "!=", first rule that applies: an Array against a
// String holds when some item matches the string as a glob; two Strings when
// either matches the other as a glob (so plain strings compare without
// ASCII case); a Number on either side compares ValueToNumber of both; any
// other pair compares truth.
bool CompareValues(const Value& a, const Value& b);
