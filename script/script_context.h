// The state of one script line and the two evaluators that share it: the
// statement runner and the expression evaluator. A context is built by
// RunScriptStatement and dropped when the line's reply is made; variables
// never outlive the line.
//
// The engine has no lock or thread of its own: it runs on the thread that
// parsed the line, under whatever lock that thread holds, and reaches
// commands, queries and action files only through the console's callables.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "script/value.h"

class Console;
struct ScriptStmt;
struct ScriptExpr;
struct TurnRing;

struct ScriptContext {
  ScriptContext(Console& owner, TurnRing& turns) : console(owner), ring(turns) {}

  Console& console;                             // for its callables
  TurnRing& ring;                               // where "#[x]" looks back
  std::vector<std::map<std::string, Value>> scopes{1};  // innermost last
  std::vector<std::string> registers;           // what "$" forms read
  std::string output;                           // echoes, replayed answers, error lines
  std::int64_t steps = 0;                       // statements and expression nodes entered
  bool halted = false;                          // a limit ended the line; nothing more runs
};

// The whole line: prints the tree (the turn's command), runs it, frees it,
// and, when it is the outermost command, records one turn with the tokens
// of the statement's value. A tree deeper than kMaxTreeDepth is refused
// with one "ERROR: " reply and no turn. Takes the tree over.
std::string RunScriptStatement(Console& console, ScriptStmt* tree);

// Runs one node and everything below it; null does nothing.
void ExecuteStatement(const ScriptStmt* statement, ScriptContext& context, Value& value);

// The value of an expression (the Bool false for null). Never fails and
// writes no output of its own; a value that would pass kMaxScriptBytes
// halts the line.
Value EvaluateExpression(const ScriptExpr* expression, ScriptContext& context);

// Tokens a..b inclusive, both ends clamped; empty when start > end.
Value SliceTokens(const std::vector<std::string>& tokens, std::int32_t a, std::int32_t b);

// The innermost variable of that name, or null.
Value* LookupVariable(ScriptContext& context, const std::string& name);
// Replaces the variable found by LookupVariable, else creates it in the
// innermost scope.
void SetVariable(ScriptContext& context, const std::string& name, const Value& value);

// Appends to the line's output; text that would take the output past
// kMaxScriptBytes halts the line with one "ERROR: " line instead.
void AppendOutput(ScriptContext& context, const std::string& text);

// Counts one step; false (with the halting line appended once) when the
// budget is spent or the line has halted.
bool EnterStep(ScriptContext& context);

// Ends the line with the message (a full line, LF included) unless it has
// already halted.
void HaltScript(ScriptContext& context, const std::string& message);
