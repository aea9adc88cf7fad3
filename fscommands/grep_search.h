// One grep command's search over the files' bytes: which lines are selected
// and what each output mode writes for them, the 96 KiB cap, the hit list
// and the notes for lines too complex to match. Everything here belongs to
// the one command that runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fscommands/grep_chunks.h"
#include "fscommands/grep_matcher.h"
#include "fscommands/grep_options.h"
#include "fscommands/grep_scope.h"
#include "support/line_cancel.h"

inline constexpr std::size_t kGrepOutputCap = 98'304;
inline constexpr std::size_t kGrepMaxHits = 256;
// After this many lines too complex for the engine the search gives up.
inline constexpr std::int32_t kGrepMaxLimitedLines = 100;

struct GrepSearch {
  GrepSearch(const GrepOptions& options, GrepMatcher& matcher, bool namesShown)
      : options(options), matcher(matcher), namesShown(namesShown) {}

  const GrepOptions& options;
  GrepMatcher& matcher;
  // Set before the first file is searched (a walked folder's search knows
  // it once the walk has found two files or ended).
  bool namesShown;

  std::string output;
  std::string notes;
  std::vector<std::string> hits;
  GrepCounters counters;
  bool truncated = false;
  // The output's size at the latest check against the cap (line modes
  // check after each line written): a later search that starts from more
  // output is truncated exactly when that start plus this exceeds the cap.
  std::size_t checkedOutput = 0;
  bool anySelected = false;
  bool stopped = false;  // too many lines hit the engine's limit
  // The line's token (taken on the command's thread, handed to helpers):
  // once raised the search stops after the file it is in.
  CancelToken cancel = CurrentLineCancel();
  std::int32_t limitedLines = 0;
  // Threads beside this one that may search a large file's chunks (0: the
  // file is searched by this thread alone).
  std::size_t chunkHelpers = 0;

  // Searches one file's bytes and writes its output. Afterwards the caller
  // stops the file loop when Done().
  void SearchFile(std::string_view display, std::string_view bytes);
  bool Done() const { return truncated || stopped || (options.quiet && anySelected) || cancel.Raised(); }

 private:
  // Writes the selected lines of a file in the line modes and counts them;
  // lines too complex for the engine go to limited. The matching lines come
  // from chunks when given, else from the command's matcher.
  std::int64_t SelectLines(std::string_view display, std::string_view bytes, bool binary, GrepChunkedMatches* chunks,
                           std::vector<std::size_t>& limited);
};
