#include "script/actions.h"

#include <algorithm>
#include <mutex>

#include "interpreter/caller_place.h"
#include "interpreter/console.h"
#include "interpreter/family_table.h"
#include "interpreter/syntax_tree.h"
#include "script/record_query.h"
#include "script/script_context.h"
#include "script/script_limits.h"
#include "script/turn_log.h"
#include "script/turn_lookup.h"
#include "script/turn_ring.h"
#include "support/caller_context.h"
#include "support/text.h"
#include "vcstore/node.h"
#include "vcstore/store.h"
#include "vcstore/watcher_pass.h"

namespace {

// The replay bounds of the command line running on this thread.
struct ReplayState {
  bool owned = false;   // a ReplayLineBudget owns the line count
  int depth = 0;        // replays running, outermost first
  int lines = 0;        // lines replayed by this command line
  bool reported = false;  // the line-limit error was already given
};

thread_local ReplayState gReplay;

bool ValidActionName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string NoActionReply(const std::string& name) {
  return "ERROR: no action named '" + name + "' (promote one first)";
}

// One depth level of replay for as long as it lives.
class ReplayLevel {
 public:
  ReplayLevel() { ++gReplay.depth; }
  ~ReplayLevel() { --gReplay.depth; }
  ReplayLevel(const ReplayLevel&) = delete;
  ReplayLevel& operator=(const ReplayLevel&) = delete;
};

// Runs the action's lines, handing each answer to `append`; `stop` says when
// the caller's own budget is spent. Returns false when a replay bound
// stopped it (the error line already handed over).
template <class Append, class Stop>
void ReplayLines(Console& console, const std::vector<std::string>& lines, const std::vector<std::string>& registers,
                 Append append, Stop stop) {
  if (gReplay.depth >= kMaxReplayDepth) {
    append("ERROR: actions nest deeper than " + std::to_string(kMaxReplayDepth) + " replays \xe2\x80\x94 replay stopped\n");
    return;
  }
  ReplayLevel level;
  for (const std::string& raw : lines) {
    const std::string line = Trim(raw);
    if (line.empty()) continue;
    if (stop()) return;
    if (gReplay.lines >= kMaxReplayLines) {
      if (!gReplay.reported) {
        gReplay.reported = true;
        append("ERROR: more than " + std::to_string(kMaxReplayLines) +
               " replayed lines in one command line \xe2\x80\x94 replay stopped\n");
      }
      return;
    }
    ++gReplay.lines;
    if (!console.runLine) return;
    std::string answer = console.runLine(SubstituteRegisters(line, registers));
    if (!answer.empty() && answer.back() != '\n') answer += '\n';
    append(answer);
  }
}

}  // namespace

ReplayLineBudget::ReplayLineBudget() : owner_(!gReplay.owned) {
  if (!owner_) return;
  gReplay.owned = true;
  gReplay.lines = 0;
  gReplay.reported = false;
}

ReplayLineBudget::~ReplayLineBudget() {
  if (owner_) gReplay.owned = false;
}

bool ParseDigitsU32(const std::string& text, bool& valid, std::uint32_t& number) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return false;
  if (trimmed.size() > 9 || !std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    valid = false;
    return false;
  }
  number = static_cast<std::uint32_t>(std::stoul(trimmed));
  return true;
}

std::string SubstituteRegisters(const std::string& line, const std::vector<std::string>& registers) {
  const std::size_t count = registers.size();
  std::string result;
  bool quoted = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char byte = line[i];
    if (byte == '"') {
      quoted = !quoted;
      result += byte;
      ++i;
      continue;
    }
    if (quoted || byte != '$' || i + 1 >= line.size()) {
      result += byte;
      ++i;
      continue;
    }
    const char next = line[i + 1];
    if (next == '#') {
      result += std::to_string(count);
      i += 2;
      continue;
    }
    if (next >= '0' && next <= '9') {
      std::size_t end = i + 1;
      while (end < line.size() && end - (i + 1) < 10 && line[end] >= '0' && line[end] <= '9') ++end;
      const std::size_t digits = end - (i + 1);
      if (digits <= 9) {
        const std::size_t n = std::stoul(line.substr(i + 1, digits));
        if (n < count) result += registers[n];
        i = end;
        continue;
      }
    } else if (next == '[') {
      const std::size_t close = line.find(']', i + 2);
      if (close != std::string::npos) {
        const std::string inner = line.substr(i + 2, close - (i + 2));
        bool valid = true;
        bool replaced = false;
        const std::size_t dots = inner.find("..");
        if (inner.size() > 1 && dots != std::string::npos) {
          std::uint32_t from = 0;
          std::uint32_t to = 0;
          const bool hasFrom = ParseDigitsU32(inner.substr(0, dots), valid, from);
          const bool hasTo = ParseDigitsU32(inner.substr(dots + 2), valid, to);
          if (valid) {
            const std::int64_t start = hasFrom ? from : 0;
            const std::int64_t end = std::min<std::int64_t>(hasTo ? to : static_cast<std::int64_t>(count) - 1,
                                                            static_cast<std::int64_t>(count) - 1);
            for (std::int64_t k = start; k <= end; ++k) {
              if (k > start) result += ' ';
              result += registers[static_cast<std::size_t>(k)];
            }
            replaced = true;
          }
        } else {
          std::uint32_t index = 0;
          if (ParseDigitsU32(inner, valid, index)) {
            if (index < count) result += registers[index];
            replaced = true;
          }
        }
        if (replaced) {
          i = close + 1;
          continue;
        }
      }
    }
    result += byte;
    ++i;
  }
  return result;
}

std::string PromoteAction(Console& console, const std::string& name, std::int32_t seqA, std::int32_t seqB) {
  if (name.empty()) return "ERROR: promote needs a name";
  if (!ValidActionName(name)) return "ERROR: action name must be [A-Za-z0-9_-]+ : '" + name + "'";
  TurnRing& ring = CurrentTurnRing(console);
  std::int64_t lo = std::max<std::int64_t>(std::min(seqA, seqB), 1);
  const std::int64_t hi = std::min<std::int64_t>(std::max(seqA, seqB), ring.lastSeq);
  const std::int64_t reach = std::max<std::int64_t>(static_cast<std::int64_t>(ring.depth), 4096);
  const std::int64_t oldest = static_cast<std::int64_t>(ring.lastSeq) - static_cast<std::int64_t>(ring.turns.size()) + 1;
  if (lo < oldest && oldest - lo > reach) lo = oldest - reach;
  std::vector<std::string> commands;
  for (std::int64_t seq = lo; seq <= hi; ++seq) {
    const TurnRecord* turn = nullptr;
    if (seq >= oldest && !ring.turns.empty()) {
      turn = &ring.turns[static_cast<std::size_t>(seq - oldest)];
    } else {
      turn = ReadTurnFromLog(ring, static_cast<std::int32_t>(seq));
    }
    if (turn != nullptr && !turn->cmd.empty()) commands.push_back(turn->cmd);
  }
  const std::string range = std::to_string(seqA) + ".." + std::to_string(seqB);
  if (commands.empty()) {
    return "ERROR: no turns in seq range " + range + " (fssys:turns shows the ring; the log file holds older seqs)";
  }
  const std::string path = "action_" + name + ".md";
  const ActionRecordsPlace place = ActionRecordsOf(console);
  VcStore& store = *place.store;
  TakeInPendingChange(store, path);
  {
    std::lock_guard<std::recursive_mutex> hold(store.lock);
    if (store.FindFile(path) != nullptr) {
      return "ERROR: action '" + name +
             "' already exists \xe2\x80\x94 promotion is editorial: pick a new name (the old action's history stays "
             "intact)";
    }
  }
  std::string body;
  for (const std::string& command : commands) body += ReplaceAll(command, "]]>", "]] >") + "\n";
  // From the records' folder the bare name is the store path at the root.
  const CallerContext::FolderScope atRecords(place.folder.empty() ? CallerContext::Cwd() : place.folder);
  const std::string reply = RunFsmkVerb(console, "file",
                                        "<path>" + path + "</path><content><![CDATA[---\nname: action_" + name +
                                            "\nmetadata:\n  type: action\n---\n" + body + "]]></content>");
  if (!HasPrefix(reply, "OK")) return reply;
  return "OK: action '" + name + "' promoted from turns " + range + " (" + std::to_string(commands.size()) +
         " command(s)) \xe2\x80\x94 invoke:  action(" + name + ")  or with rebound registers:  action(" + name +
         ", turn(x).$[..])";
}

std::vector<std::string> LoadActionBody(Console& console, const std::string& name) {
  VcStore& store = *ActionRecordsOf(console).store;
  const std::string path = "action_" + name + ".md";
  TakeInPendingChange(store, path);
  std::string bytes;
  {
    std::lock_guard<std::recursive_mutex> hold(store.lock);
    const mrw::File* file = store.FindFile(path);
    if (file == nullptr || IsTombstoned(*file)) return {};
    bytes.assign(file->workingBytes.view());
  }
  const std::string body = ParseRecordHeader(path, bytes, false).body;
  std::vector<std::string> lines;
  std::string line;
  for (const char byte : body) {
    if (byte == '\r') continue;
    if (byte == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += byte;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string RunAction(Console& console, const std::string& name) {
  if (name.empty()) return "ERROR: usage  fssys:actionrun <name>";
  const std::vector<std::string> lines = LoadActionBody(console, name);
  if (lines.empty()) return NoActionReply(name);
  ReplayLineBudget budget;
  const std::vector<std::string> registers = LatestTurnTokens(CurrentTurnRing(console));
  std::string output;
  bool full = false;
  ReplayLines(
      console, lines, registers,
      [&](const std::string& answer) {
        if (output.size() + answer.size() > kMaxScriptBytes) {
          if (!full) output += "ERROR: output passed 16 MiB \xe2\x80\x94 replay stopped\n";
          full = true;
          return;
        }
        output += answer;
      },
      [&] { return full; });
  return output.empty() ? "OK: action '" + name + "' ran (no output)" : output;
}

void RunActionStatement(const ScriptStmt& statement, ScriptContext& context, Value& value) {
  Console& console = context.console;
  const std::vector<std::string> lines =
      console.actionBody ? console.actionBody(statement.name) : std::vector<std::string>();
  if (lines.empty()) {
    AppendOutput(context, NoActionReply(statement.name) + "\n");
    return;
  }
  const std::vector<std::string> saved = context.registers;
  if (statement.a != nullptr) context.registers = ValueToTokens(EvaluateExpression(statement.a, context));
  ReplayLines(
      console, lines, context.registers, [&](const std::string& answer) { AppendOutput(context, answer); },
      [&] { return context.halted || context.steps > kScriptStepLimit; });
  context.registers = saved;
  value = Value(LatestTurnTokens(context.ring));
}
