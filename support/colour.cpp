#include "support/colour.h"

#include "support/args.h"
#include "support/caller_context.h"
#include "support/environment.h"

bool ColorEnabled(const ParsedArgs& args) {
  if (args.options.count("no-color") != 0) return false;
  if (!GetEnvOrEmpty("NO_COLOR").empty()) return false;
  if (args.options.count("color") != 0) return true;
  return CallerContext::IsTty();
}

std::string Colorize(unsigned kind, const std::string& text, bool enabled) {
  if (!enabled) return text;
  static const char* const kSgr[] = {"1;36", "32", "1;31", "33", "2", "35", "32", "31", "2", "1;36", "1;32"};
  const char* sgr = kind < sizeof kSgr / sizeof kSgr[0] ? kSgr[kind] : "0";
  return std::string("\x1b[") + sgr + "m" + text + "\x1b[0m";
}
