// Script expressions: values of the 25 expression kinds within one line's
// context. Evaluation recurses once per level; the line's tree was checked
// against kMaxTreeDepth before it ran.
#include <cmath>
#include <cstdint>

#include "interpreter/console.h"
#include "interpreter/syntax_tree.h"
#include "script/script_context.h"
#include "script/script_limits.h"
#include "script/turn_lookup.h"
#include "script/turn_ring.h"

namespace {

std::size_t ValueBytes(const Value& value) {
  std::size_t bytes = value.text.size();
  for (const std::string& item : value.items) bytes += item.size() + 1;
  return bytes;
}

Value Items(const ScriptExpr& list, ScriptContext& context) {
  std::vector<std::string> items;
  std::size_t bytes = 0;
  for (const ScriptExpr* item : list.items) {
    Value part = EvaluateExpression(item, context);
    if (context.halted) return Value(std::string());
    if (part.kind == ValueKind::Array) {
      for (std::string& element : part.items) {
        bytes += element.size() + 1;
        items.push_back(std::move(element));
      }
    } else {
      items.push_back(ValueToText(part));
      bytes += items.back().size() + 1;
    }
    if (bytes > kMaxScriptBytes) {
      HaltScript(context, "ERROR: a value passed 16 MiB \xe2\x80\x94 script halted\n");
      return Value(std::string());
    }
  }
  return Value(std::move(items));
}

const TurnRecord* TurnOf(const ScriptExpr& reference, ScriptContext& context) {
  return TurnBack(context.ring, ValueToInt32(EvaluateExpression(reference.a, context)));
}

Value Evaluate(const ScriptExpr& e, ScriptContext& context) {
  switch (e.kind) {
    case 0: return Value(e.number);
    case 1: return Value(e.text);
    case 2: {
      const Value* found = LookupVariable(context, e.text);
      return found != nullptr ? *found : Value(std::string());
    }
    case 3: return Items(e, context);
    case 4: return Value(context.registers);
    case 5: return Value(static_cast<double>(context.registers.size()));
    case 6: {
      const std::int32_t index = ValueToInt32(Value(e.number));
      if (index >= 0 && static_cast<std::size_t>(index) < context.registers.size()) {
        return Value(context.registers[static_cast<std::size_t>(index)]);
      }
      return Value(std::string());
    }
    case 7: {
      const TurnRecord* turn = TurnOf(e, context);
      return Value(turn != nullptr ? turn->tokens : std::vector<std::string>());
    }
    case 8: return TurnField(TurnOf(e, context), e.text);
    case 9: {
      const std::vector<std::string> tokens = ValueToTokens(EvaluateExpression(e.a, context));
      const std::int32_t index = ValueToInt32(EvaluateExpression(e.b, context));
      if (index >= 0 && static_cast<std::size_t>(index) < tokens.size()) {
        return Value(tokens[static_cast<std::size_t>(index)]);
      }
      return Value(std::string());
    }
    case 10: {
      const std::vector<std::string> tokens = ValueToTokens(EvaluateExpression(e.a, context));
      const std::int32_t from = e.fromOmitted ? 0 : ValueToInt32(EvaluateExpression(e.b, context));
      const std::int32_t to = e.toOmitted ? static_cast<std::int32_t>(tokens.size()) - 1
                                          : ValueToInt32(EvaluateExpression(e.c, context));
      return SliceTokens(tokens, from, to);
    }
    case 11: return Value(IsTruthy(EvaluateExpression(e.a, context)) || IsTruthy(EvaluateExpression(e.b, context)));
    case 12: return Value(IsTruthy(EvaluateExpression(e.a, context)) && IsTruthy(EvaluateExpression(e.b, context)));
    case 13:
    case 14: {
      const Value right = EvaluateExpression(e.b, context);
      const Value left = EvaluateExpression(e.a, context);
      const bool equal = CompareValues(left, right);
      return Value(e.kind == 13 ? equal : !equal);
    }
    case 15:
    case 16:
    case 17:
    case 18: {
      const double left = ValueToNumber(EvaluateExpression(e.a, context));
      const double right = ValueToNumber(EvaluateExpression(e.b, context));
      if (e.kind == 15) return Value(left < right);
      if (e.kind == 16) return Value(left > right);
      return Value(e.kind == 17 ? left + right : left - right);
    }
    case 19: {
      const double divisor = ValueToNumber(EvaluateExpression(e.b, context));
      if (divisor == 0) return Value(0.0);
      return Value(ValueToNumber(EvaluateExpression(e.a, context)) / divisor);
    }
    case 20: {
      const std::int32_t divisor = ValueToInt32(EvaluateExpression(e.b, context));
      if (divisor == 0) return Value(0.0);
      const std::int32_t dividend = ValueToInt32(EvaluateExpression(e.a, context));
      if (dividend == INT32_MIN && divisor == -1) return Value(0.0);
      return Value(static_cast<double>(dividend % divisor));
    }
    case 21: return Value(!IsTruthy(EvaluateExpression(e.a, context)));
    case 22: return Value(-ValueToNumber(EvaluateExpression(e.a, context)));
    case 23: {
      Console& console = context.console;
      if (!console.queryIds) return Value(std::vector<std::string>());
      std::vector<std::string> ids = console.queryIds(e.query, context.registers);
      Value result(std::move(ids));
      if (ValueBytes(result) > kMaxScriptBytes) {
        HaltScript(context, "ERROR: a value passed 16 MiB \xe2\x80\x94 script halted\n");
        return Value(std::string());
      }
      return result;
    }
    case 24: {
      Console& console = context.console;
      return Value(console.recordCount ? static_cast<double>(console.recordCount()) : 0.0);
    }
    default: return Value();
  }
}

}  // namespace

Value SliceTokens(const std::vector<std::string>& tokens, std::int32_t a, std::int32_t b) {
  const std::int64_t count = static_cast<std::int64_t>(tokens.size());
  const std::int64_t start = a < 0 ? 0 : a;
  const std::int64_t end = b < count - 1 ? b : count - 1;
  std::vector<std::string> slice;
  for (std::int64_t i = start; i <= end; ++i) slice.push_back(tokens[static_cast<std::size_t>(i)]);
  return Value(std::move(slice));
}

Value EvaluateExpression(const ScriptExpr* expression, ScriptContext& context) {
  if (expression == nullptr) return Value();
  if (context.halted) return Value(std::string());
  if (++context.steps > kScriptStepLimit) return Value(std::string());
  return Evaluate(*expression, context);
}
