// Drives the real mw binary.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct RunResult {
  std::string out;
  int status = -1;
};

RunResult RunMw(const std::string& args) {
  RunResult result;
  std::string command = std::string(MW_BINARY) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk{};
  size_t n = 0;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.out.append(chunk.data(), n);
  result.status = pclose(pipe);
  return result;
}

TEST(FrontDoor, VersionPrintsProductVersion) {
  RunResult r = RunMw("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Marrowin 1.0.11\n");
}

TEST(FrontDoor, HelpAlignsDescriptionsAfterColumn26) {
  RunResult r = RunMw("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  mw gui                  open the workstation UI in your browser\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Claude Code drives all of this automatically over MCP (mw mcp)."), std::string::npos);
}

}  // namespace
