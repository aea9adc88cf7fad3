// Tool scans as text: the output cut into lines, the argv as shown, what an
// exit code means and the arguments of clamscan and nmap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanner/tool_scan.h"

namespace {

std::vector<std::string> Lines(const std::vector<std::string>& pieces) {
  std::vector<std::string> lines;
  OutputLines splitter;
  const OutputLines::Sink keep = [&](const std::string& line) { lines.push_back(line); };
  for (const std::string& piece : pieces) splitter.Feed(piece.data(), piece.size(), keep);
  splitter.Finish(keep);
  return lines;
}

}  // namespace

TEST(ToolOutput, LinesAsTheyArrive) {
  using Pieces = std::vector<std::string>;
  using Result = std::vector<std::string>;
  EXPECT_EQ(Lines({"word\r\n\n   \nsecond"}), (Result{"word", "second"}));
  EXPECT_EQ(Lines({"wo", "rd\r", "\n\n \t", "\nsecond"}), (Result{"word", "second"}));
  EXPECT_EQ(Lines({"a  \t\r\nlast line  "}), (Result{"a", "last line  "}));  // the unfinished end stays as it is
  EXPECT_EQ(Lines({"\n\r\n"}), Result{});
  EXPECT_EQ(Lines(Pieces{}), Result{});
  // A line that never ends is cut at the limit, on a character boundary.
  const std::string euro = "\xe2\x82\xac";
  std::string longLine(OutputLines::kLongestLine - 1, 'x');
  longLine += euro + "tail";
  const Result cut = Lines({longLine});
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_TRUE(cut[0] == std::string(OutputLines::kLongestLine - 1, 'x')) << cut[0].size();
  EXPECT_EQ(cut[1], euro + "tail");
}

TEST(ToolOutput, CommandLinesAndExitCodes) {
  EXPECT_EQ(CommandLineText({"/usr/bin/nmap", "-F", "10.0.0.0/24"}), "/usr/bin/nmap -F 10.0.0.0/24");
  EXPECT_EQ(CommandLineText({"/usr/bin/clamscan", "/home/a b", "", "q\"\\"}),
            "/usr/bin/clamscan \"/home/a b\" \"\" \"q\\\"\\\\\"");
  EXPECT_EQ(ExitMeaning("/usr/bin/clamscan", 0), "");
  EXPECT_EQ(ExitMeaning("/usr/bin/clamscan", 1), "virus(es) found");
  EXPECT_EQ(ExitMeaning("/usr/bin/clamscan", 2), "error(s) occurred");
  EXPECT_EQ(ExitMeaning("/usr/bin/nmap", 1), "nmap reported an error");
  EXPECT_EQ(ExitMeaning("/usr/bin/nmap", 137), "ended by signal 9");
  EXPECT_EQ(ExitMeaning("/usr/bin/nmap", 3), "");
}

TEST(ToolOutput, ScannerArguments) {
  EXPECT_EQ(ClamscanArguments("/c", false, "", "/home/u"), (std::vector<std::string>{"/c", "-r", "-i", "/home/u"}));
  EXPECT_EQ(ClamscanArguments("/c", true, "/db.hsb", "/home/u"),
            (std::vector<std::string>{"/c", "-r", "-i", "-d", "/db.hsb", "--exclude-dir=^/(proc|sys|dev|run)(/|$)",
                                      "/"}));
  EXPECT_EQ(NmapArguments("/n", "127.0.0.1"),
            (std::vector<std::string>{"/n", "-F", "-T4", "--host-timeout", "30s", "127.0.0.1"}));
}
