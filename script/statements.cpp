// Script statements: the twelve statement kinds, the scopes of a line and the
// line's one turn.
#include <cstdint>

#include "interpreter/console.h"
#include "interpreter/syntax_tree.h"
#include "script/actions.h"
#include "script/printing.h"
#include "script/script_context.h"
#include "script/script_limits.h"
#include "script/tree_depth.h"
#include "script/turn_lookup.h"
#include "script/turn_ring.h"
#include "support/text.h"

namespace {

const char kStepHalt[] = "ERROR: step limit reached (runaway loop?) \xe2\x80\x94 script halted\n";

bool Spent(const ScriptContext& context) { return context.halted || context.steps > kScriptStepLimit; }

void Echo(const Value& value, ScriptContext& context) {
  std::string line = "= ";
  if (value.kind == ValueKind::Array) {
    line += '[';
    line += JoinStrings(value.items, ", ");
    line += "]  (";
    line += std::to_string(value.items.size());
    line += ')';
  } else {
    line += ValueToText(value);
  }
  line += '\n';
  AppendOutput(context, line);
}

// For and range loops: both bounds inclusive, the variable stored anew in
// the loop's own scope before every pass.
void Loop(const ScriptStmt& s, const std::string& variable, ScriptContext& context, Value& value) {
  const std::int32_t from = ValueToInt32(EvaluateExpression(s.a, context));
  const std::int32_t to = ValueToInt32(EvaluateExpression(s.b, context));
  const std::int64_t step = from <= to ? 1 : -1;
  context.scopes.emplace_back();
  std::int64_t i = from;
  context.scopes.back()[variable] = Value(static_cast<double>(i));
  ExecuteStatement(s.body, context, value);
  while (!Spent(context) && i != to) {
    i += step;
    context.scopes.back()[variable] = Value(static_cast<double>(i));
    ExecuteStatement(s.body, context, value);
  }
  context.scopes.pop_back();
}

void Run(const ScriptStmt& s, ScriptContext& context, Value& value) {
  switch (s.kind) {
    case 0:
      context.scopes.emplace_back();
      for (const ScriptStmt* child : s.statements) {
        ExecuteStatement(child, context, value);
        if (Spent(context)) break;
      }
      context.scopes.pop_back();
      return;
    case 1:
      ExecuteStatement(IsTruthy(EvaluateExpression(s.a, context)) ? s.body : s.elseBranch, context, value);
      return;
    case 2:
      while (IsTruthy(EvaluateExpression(s.a, context)) && !Spent(context)) {
        ExecuteStatement(s.body, context, value);
        if (Spent(context)) break;
      }
      return;
    case 3:
      do {
        ExecuteStatement(s.body, context, value);
        if (Spent(context)) break;
      } while (IsTruthy(EvaluateExpression(s.a, context)));
      return;
    case 4: Loop(s, s.name, context, value); return;
    case 5: Loop(s, "n", context, value); return;
    case 6:
      value = EvaluateExpression(s.a, context);
      SetVariable(context, s.name, value);
      return;
    case 7:
    case 8: {
      const Value* current = LookupVariable(context, s.name);
      const double number = current != nullptr ? ValueToNumber(*current) : 0;
      value = Value(s.kind == 7 ? number + 1 : number - 1);
      SetVariable(context, s.name, value);
      return;
    }
    case 9:
      value = EvaluateExpression(s.a, context);
      if (!context.halted) Echo(value, context);
      return;
    case 10: RunActionStatement(s, context, value); return;
    case 11: {
      const std::int32_t from = ValueToInt32(EvaluateExpression(s.a, context));
      const std::int32_t to = ValueToInt32(EvaluateExpression(s.b, context));
      if (context.halted || !context.console.runLine) return;
      AppendOutput(context, context.console.runLine("fssys:promote " + s.name + " " + std::to_string(from) + " " +
                                                    std::to_string(to)));
      return;
    }
    default: return;
  }
}

}  // namespace

void HaltScript(ScriptContext& context, const std::string& message) {
  if (context.halted) return;
  context.halted = true;
  context.output += message;
}

bool EnterStep(ScriptContext& context) {
  if (context.halted) return false;
  if (++context.steps <= kScriptStepLimit) return true;
  if (context.output.find("ERROR: step limit") == std::string::npos) HaltScript(context, kStepHalt);
  context.halted = true;
  return false;
}

void AppendOutput(ScriptContext& context, const std::string& text) {
  if (context.halted) return;
  if (context.output.size() + text.size() > kMaxScriptBytes) {
    HaltScript(context, "ERROR: output passed 16 MiB \xe2\x80\x94 script halted\n");
    return;
  }
  context.output += text;
}

Value* LookupVariable(ScriptContext& context, const std::string& name) {
  for (auto scope = context.scopes.rbegin(); scope != context.scopes.rend(); ++scope) {
    const auto found = scope->find(name);
    if (found != scope->end()) return &found->second;
  }
  return nullptr;
}

void SetVariable(ScriptContext& context, const std::string& name, const Value& value) {
  if (Value* existing = LookupVariable(context, name)) {
    *existing = value;
    return;
  }
  context.scopes.back()[name] = value;
}

void ExecuteStatement(const ScriptStmt* statement, ScriptContext& context, Value& value) {
  if (statement == nullptr) return;
  if (!EnterStep(context)) return;
  Run(*statement, context, value);
  // A budget spent inside expressions alone (while (1) with no body) still
  // ends the line with the halting line.
  if (!context.halted && context.steps > kScriptStepLimit) EnterStep(context);
}

std::string RunScriptStatement(Console& console, ScriptStmt* tree) {
  NestingFrame frame(console);
  if (StatementTooDeep(tree)) {
    delete tree;
    return TooDeepReply();
  }
  ReplayLineBudget budget;
  const std::string command = PrintStatement(tree);
  TurnRing& ring = CurrentTurnRing(console);
  ScriptContext context(console, ring);
  context.registers = LatestTurnTokens(ring);
  Value value;
  ExecuteStatement(tree, context, value);
  delete tree;
  const std::string trimmed = Trim(context.output);
  const std::string reply = context.output.empty() ? std::string("OK") : trimmed;
  if (console.nesting == 1 && !command.empty()) RecordTurn(CurrentTurnRing(console), command, ValueToTokens(value));
  return reply;
}
