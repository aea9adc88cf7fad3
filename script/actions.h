// Actions: named lists of command lines harvested from earlier turns into the
// store file "action_<name>.md" (promotion) and run again one by one through
// the console, each a turn of its own, after the current registers are put
// into their "$" forms (replay).
//
// Everything runs on the calling thread inside the line that asked for it
// (under the interpreter lock on the resident, alone on the command-line
// road); replayed lines re-enter the console through its runLine callable.
// Replays nest at most kMaxReplayDepth deep and one command line replays at
// most kMaxReplayLines lines; past either the replay stops with an "ERROR: "
// line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Console;
struct ScriptStmt;
struct ScriptContext;
struct Value;

// "fssys:promote <name> <seqA> <seqB>": writes action_<name>.md from the
// commands of turns seqA..seqB (either order) of the current identity, from
// the ring or, for older turns, the turn log. Never overwrites an action,
// deleted ones included.
std::string PromoteAction(Console& console, const std::string& name, std::int32_t seqA, std::int32_t seqB);

// The lines of the action's body (empty lines kept, CRs removed); empty when
// there is no such action or it is deleted. Holds the store's lock only
// while it copies the file.
std::vector<std::string> LoadActionBody(Console& console, const std::string& name);

// "fssys:actionrun <name>": replays every non-empty line with the registers
// of the newest turn and answers the collected output.
std::string RunAction(Console& console, const std::string& name);

// action(name) and action(name, e) inside a script: replays into the
// context's output; the statement's value becomes the tokens of the newest
// turn afterwards.
void RunActionStatement(const ScriptStmt& statement, ScriptContext& context, Value& value);

// Replaces "$#", "$N", "$[i]", "$[a..b]" outside double quotes with the
// registers; anything that is not exactly such a form stays as written.
std::string SubstituteRegisters(const std::string& line, const std::vector<std::string>& registers);

// 1 to 9 decimal digits after trimming: true and the number. Empty: false,
// the flag untouched. Anything else: false and the flag cleared.
bool ParseDigitsU32(const std::string& text, bool& valid, std::uint32_t& number);

// Marks the run of one command line that owns the replay-line budget: the
// outermost script line, or the outermost fssys:actionrun. Nested ones
// leave the budget to the outer owner.
class ReplayLineBudget {
 public:
  ReplayLineBudget();
  ~ReplayLineBudget();
  ReplayLineBudget(const ReplayLineBudget&) = delete;
  ReplayLineBudget& operator=(const ReplayLineBudget&) = delete;

 private:
  bool owner_;
};
