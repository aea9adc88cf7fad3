// The mw front door. For now it knows its version and its help; the roads to
// the resident and the in-process interpreter join it as they are built.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kProductVersion = MW_VERSION;

// The help text: each command padded so that its description begins after
// the 26th character.
std::string HelpText() {
  struct Row {
    const char* command;
    const char* description;
  };
  static const Row rows[] = {
      {"mw gui", "open the workstation UI in your browser"},
      {"mw terminal", "open the ride-along terminal"},
      {"mw grep <pattern>", "fast in-RAM search across your versioned trees"},
      {"mw fs:cat <path>", "read a file (every save is auto-versioned)"},
      {"mw fsvctl:log <path>", "version history   .   mw fsvctl:revert <path> <n>   roll back"},
      {"mw enroll <dir>", "put a directory under automatic version control"},
      {"mw memory.help", "persistent-memory verbs"},
      {"mw fssys:help", "the full command manual"},
  };
  std::string text =
      "Marrowin (mw) \xe2\x80\x94 persistent memory + automatic version control for your code, "
      "and a terminal.\n\n";
  for (const Row& row : rows) {
    std::string line = std::string("  ") + row.command;
    if (line.size() < 26) line.append(26 - line.size(), ' ');
    text += line + row.description + "\n";
  }
  text += "\nClaude Code drives all of this automatically over MCP (mw mcp).";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "version") == 0)) {
    std::printf("Marrowin %s\n", kProductVersion);
    return 0;
  }
  if (argc == 1 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0))) {
    std::puts(HelpText().c_str());
    return 0;
  }
  std::fprintf(stderr, "Marrowin: this build does not run commands yet\n");
  return 1;
}
