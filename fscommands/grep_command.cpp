#include "fscommands/grep_command.h"

#include <mutex>
#include <optional>

#include "fscommands/grep_matcher.h"
#include "fscommands/grep_options.h"
#include "fscommands/grep_parallel.h"
#include "fscommands/grep_scope.h"
#include "fscommands/grep_search.h"
#include "interpreter/console.h"
#include "interpreter/script_services.h"
#include "interpreter/shell_runner.h"
#include "support/reply_facts.h"
#include "support/text.h"

namespace {

// grep's exit status for trouble: a bad pattern or flag, a place that
// could not be searched.
constexpr int kGrepTrouble = 2;

std::string Footer(Console& console, const GrepSearch& search, bool cacheOn, const std::vector<std::string>& remembered) {
  const GrepCounters& c = search.counters;
  std::string footer = "-- " + std::to_string(c.selectedLines) + " matching line(s) in " +
                       std::to_string(c.filesWithMatches) + " file(s); searched " + std::to_string(c.searched) +
                       ": " + std::to_string(c.storeRead) + " store-cached, " + std::to_string(c.cacheRead) +
                       " grep-cached, " + std::to_string(c.diskRead) + " disk";
  if (search.truncated || search.stopped) footer += " (partial counts: the search stopped early)";
  if (cacheOn) {
    std::uint64_t cached = 0;
    {
      std::lock_guard<std::mutex> hold(console.grepMutex);
      cached = console.grepCacheBytes;
    }
    if (cached > 0) footer += "  [cache " + std::to_string((cached + 1023) / 1024) + "KB]";
  }
  if (!remembered.empty()) {
    footer += "\n-- TrackEditHistory: remembering " + JoinStrings(remembered, ", ") +
              " \xe2\x80\x94 tool edits will archive prior versions under .Marrowin/.versioncontrol (no file events; "
              "EnrollVersionControl for live tracking)";
  }
  return footer;
}

// The answer of a search its caller left: nobody reads it, but the line's
// status says it was ended, as a shell line's does.
std::string EndedGrepAnswer() {
  std::string answer = "ERROR: grep was ended: its caller left";
  NoteReplyFacts(answer, ReplyFacts{kShellInterruptedStatus});
  return answer;
}

}  // namespace

std::string GrepCommand(Console& console, const std::string& argumentText, std::vector<std::string>& hits) {
  LoadGrepSettings(console);
  GrepParse parse = ParseGrepOptions(argumentText);
  if (parse.answered) {
    // The usage after a refused or missing pattern is for standard error.
    ReplyFacts facts;
    facts.status = parse.status;
    if (parse.status != 0) facts.summaryAt = 0;
    NoteReplyFacts(parse.answer, facts);
    return parse.answer;
  }
  const GrepOptions& options = parse.options;
  const bool cacheOn = options.cache == 1 || (options.cache == -1 && console.grepCacheSearchedFiles);
  const bool trackOn = options.track == 1 || (options.track == -1 && console.grepTrackEditHistory);

  std::string error;
  std::unique_ptr<GrepMatcher> matcher = GrepMatcher::Create(options, error);
  if (matcher == nullptr) {
    std::string answer = "ERROR: bad pattern: " + error;
    NoteReplyFacts(answer, ReplyFacts{kGrepTrouble});
    return answer;
  }

  std::string scopeNotes;
  std::vector<std::string> remembered;
  std::int32_t scopeTroubles = 0;
  std::optional<GrepWalkedFolder> walked;
  const std::shared_ptr<const GrepFileList> listed =
      CollectGrepFiles(console, options, trackOn, scopeNotes, scopeTroubles, remembered, &walked);
  const GrepFileList& files = *listed;
  const bool namesShown = options.withFilename || (!options.noFilename && files.size() >= 2);

  GrepSearch search(options, *matcher, namesShown);
  search.notes = scopeNotes;
  search.counters.troubles = scopeTroubles;
  if (walked) {
    SearchWalkedFolder(console, *walked, cacheOn, search);
  } else {
    SearchGrepFiles(console, files, cacheOn, search);
  }
  if (search.cancel.Raised()) return EndedGrepAnswer();
  hits = std::move(search.hits);

  // grep's rule: 0 when a line was selected, 1 when none, 2 when a place
  // could not be searched (unless -q found a line: it needs no more).
  ReplyFacts facts;
  const bool trouble = search.counters.troubles > 0 || search.stopped;
  facts.status = (trouble && !(options.quiet && search.anySelected)) ? kGrepTrouble : search.anySelected ? 0 : 1;
  if (options.quiet) {
    std::string answer = search.anySelected ? "OK: match" : "OK: no match";
    facts.quiet = true;
    NoteReplyFacts(answer, facts);
    return answer;
  }
  // The matches are the answer; notes and the footer are its summary.
  std::string answer = std::move(search.output);
  if (!answer.empty() && answer.back() != '\n') answer += '\n';
  facts.summaryAt = answer.size();
  answer += search.notes;
  if (search.truncated) answer += "[output truncated at 96KB -- narrow the pattern, or use -l / -c]\n";
  if (!answer.empty() && answer.back() != '\n') answer += '\n';
  answer += Footer(console, search, cacheOn, remembered);
  NoteReplyFacts(answer, facts);
  return answer;
}

std::string RunGrepVerb(Console& console, const std::string&, const std::string& argumentText) {
  NestingFrame frame(console);
  std::vector<std::string> hits;
  const std::string answer = GrepCommand(console, argumentText, hits);
  if (console.nesting == 1) {
    RecordTurnOfCurrentIdentity(console, argumentText.empty() ? "grep" : "grep " + argumentText, hits);
  } else {
    console.chosenTurnTokens = std::move(hits);
  }
  return answer;
}
