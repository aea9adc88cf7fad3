// Cuts the bytes of an MCP stdio session into its lines: LF-ended, every CR
// and LF cut from the end, empty lines skipped, a last line without LF
// still a line once the input has ended. A line longer than kMcpLineLimit
// is read to its end and dropped; its place in the order holds a mark, to
// be answered with the parse error.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

// Longest accepted input line.
inline constexpr std::size_t kMcpLineLimit = 33554432;

class McpLineFramer {
 public:
  // Takes bytes as they were read.
  void Feed(const char* data, std::size_t size);
  // The input has ended: what is left is the last line.
  void End();

  // Whether a line (or an overlong mark) is complete and not yet taken.
  bool HasLine() const { return !ready_.empty(); }
  // Moves the oldest complete line into line; false for the mark of an
  // overlong line (line is then empty). Requires HasLine.
  bool Take(std::string& line);

 private:
  struct Complete {
    std::string line;
    bool overlong = false;
  };
  void Finish();

  std::string line_;       // the line being read
  bool overlong_ = false;  // line_ went past the limit and is being skipped
  std::deque<Complete> ready_;
};
