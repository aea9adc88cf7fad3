// The split of one command's argument text into positional words and options.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ParsedArgs {
  // Every word that is not an option, in input order.
  std::vector<std::string> positional;
  // Lower-cased option names mapped to their values; the last occurrence of a
  // name wins. An option without a value maps to "1".
  std::map<std::string, std::string> options;
  // The argument text exactly as it was passed in.
  std::string raw;
};

// Splits at blanks and tabs outside quotes (single or double quotes group and
// are removed); a word "--name=value", "--name value" (the next word not
// starting with "--") or "--name" becomes an option, every other word is
// positional.
ParsedArgs ParseArgs(const std::string& text);
