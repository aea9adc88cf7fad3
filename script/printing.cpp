#include "script/printing.h"

#include <initializer_list>
#include <string_view>

#include "interpreter/syntax_tree.h"
#include "script/value.h"

namespace {

// Joins the pieces in one allocation. (Chains of "literal" + std::string
// trip a false -Wrestrict in GCC 12.)
std::string Cat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view piece : pieces) text.append(piece);
  return text;
}

// The operators of the two-operand expression kinds 11 ("|") to 20 ("%").
constexpr const char* kExprOperators[] = {" | ", " && ", " == ", " != ", " < ", " > ", " + ", " - ", " / ", " % "};

// The operators of the two-operand query kinds 0 to 10 (2 is "!").
constexpr const char* kQueryOperators[] = {" | ", " && ", nullptr, " == ", " != ", " < ",
                                           " > ", " + ",  " - ",   " / ",  " % "};

}  // namespace

std::string QuoteScriptString(const std::string& text) {
  std::string quoted = "\"";
  for (const char byte : text) {
    if (byte == '"') {
      quoted += "^\"^";
    } else if (byte == '\n') {
      quoted += "^n^";
    } else {
      quoted += byte;
    }
  }
  quoted += '"';
  return quoted;
}

std::string PrintQnode(const mrw::qnode* node) {
  if (node == nullptr) return std::string();
  switch (node->kind) {
    case 2: return Cat({"!", PrintQnode(node->left)});
    case 11: return Cat({"-", PrintQnode(node->left)});
    case 12: return Cat({node->text, "(", node->hasArgument == 1 ? PrintQnode(node->left) : std::string(), ")"});
    case 13: return QuoteScriptString(node->text);
    case 14: return FormatNumber(node->number);
    case 15: return Cat({"$", FormatNumber(node->number)});
    default: break;
  }
  if (node->kind > 10) return std::string();
  return Cat({"(", PrintQnode(node->left), kQueryOperators[node->kind], PrintQnode(node->right), ")"});
}

std::string PrintExpression(const ScriptExpr* expression) {
  if (expression == nullptr) return std::string();
  const ScriptExpr& e = *expression;
  switch (e.kind) {
    case 0: return FormatNumber(e.number);
    case 1: return QuoteScriptString(e.text);
    case 2: return e.text;
    case 3: {
      std::string text = "[";
      for (std::size_t i = 0; i < e.items.size(); ++i) {
        if (i > 0) text += ", ";
        text += PrintExpression(e.items[i]);
      }
      text += "]";
      return text;
    }
    case 4: return "$[..]";
    case 5: return "$#";
    case 6: return Cat({"$", FormatNumber(e.number)});
    case 7: return Cat({"#[", PrintExpression(e.a), "]"});
    case 8: return Cat({"#[", PrintExpression(e.a), "].", e.text});
    case 9: return Cat({PrintExpression(e.a), "[", PrintExpression(e.b), "]"});
    case 10:
      return Cat({PrintExpression(e.a), "[", e.fromOmitted ? std::string() : PrintExpression(e.b), "..",
                  e.toOmitted ? std::string() : PrintExpression(e.c), "]"});
    case 21: return Cat({"!", PrintExpression(e.a)});
    case 22: return Cat({"-", PrintExpression(e.a)});
    case 23: return Cat({"?( ", PrintQnode(e.query), " )"});
    case 24: return "numrecs()";
    default: break;
  }
  if (e.kind >= 11 && e.kind <= 20) {
    return Cat({"(", PrintExpression(e.a), kExprOperators[e.kind - 11], PrintExpression(e.b), ")"});
  }
  return std::string();
}

std::string PrintStatement(const ScriptStmt* statement) {
  if (statement == nullptr) return std::string();
  const ScriptStmt& s = *statement;
  switch (s.kind) {
    case 0: {
      std::string text = "{ ";
      for (const ScriptStmt* child : s.statements) {
        text += PrintStatement(child);
        text += "; ";
      }
      text += "}";
      return text;
    }
    case 1: {
      std::string text = Cat({"if (", PrintExpression(s.a), ") ", PrintStatement(s.body)});
      if (s.elseBranch != nullptr) text += Cat({" else ", PrintStatement(s.elseBranch)});
      return text;
    }
    case 2: return Cat({"while (", PrintExpression(s.a), ") ", PrintStatement(s.body)});
    case 3: return Cat({"do ", PrintStatement(s.body), " while (", PrintExpression(s.a), ")"});
    case 4:
      return Cat({"for (", s.name, " = ", PrintExpression(s.a), "..", PrintExpression(s.b), ") ",
                  PrintStatement(s.body)});
    case 5: return Cat({PrintExpression(s.a), "..", PrintExpression(s.b), " ", PrintStatement(s.body)});
    case 6: return Cat({s.name, " = ", PrintExpression(s.a)});
    case 7: return Cat({s.name, "++"});
    case 8: return Cat({s.name, "--"});
    case 9: return PrintExpression(s.a);
    case 10: return Cat({"action(", s.name, s.a != nullptr ? ", " : "", PrintExpression(s.a), ")"});
    case 11: return Cat({"promote(", s.name, ", ", PrintExpression(s.a), "..", PrintExpression(s.b), ")"});
    default: return std::string();
  }
}
