// The `key = value` lines of the main configuration file
// (<data root>/config/Marrowin.cfg), read afresh at each call so that an
// edit takes effect without a restart. Each room reads the keys it owns and
// keeps its defaults for what is missing or malformed.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Every setting line in file order: the key trimmed and in lower case, the
// value trimmed (possibly empty). Comment lines (";" or "#") and lines
// without "=" are passed over. A missing file gives none.
std::vector<std::pair<std::string, std::string>> MainSettings();

// A whole decimal number from least to most, all of the value: true with
// it in `number`; false (and `number` unchanged) for anything else.
bool ReadWholeSetting(const std::string& value, int least, int most, int& number);
