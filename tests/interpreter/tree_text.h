// Compact text of syntax trees, so tests can state a tree's whole shape in
// one string: binary forms in parentheses, calls and statements by name.
#pragma once

#include <cstdio>
#include <string>

#include "interpreter/syntax_tree.h"

namespace tree_text {

inline std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

inline std::string Operator(unsigned index) {
  static const char* const kOps[] = {"|", "&&", "==", "!=", "<", ">", "+", "-", "/", "%"};
  return kOps[index];
}

inline std::string Of(const mrw::qnode* node) {
  if (node == nullptr) return "_";
  switch (node->kind) {
    case 2: return "!" + Of(node->left);
    case 11: return "-" + Of(node->left);
    case 12: return node->text + "(" + (node->hasArgument ? Of(node->left) : "") + ")";
    case 13: return "\"" + node->text + "\"";
    case 14: return Number(node->number);
    case 15: return "$" + Number(node->number);
    default: {
      const unsigned index = node->kind <= 1 ? node->kind : node->kind - 1;  // kinds 0, 1, 3..10
      return "(" + Of(node->left) + " " + Operator(index) + " " + Of(node->right) + ")";
    }
  }
}

inline std::string Of(const ScriptExpr* node) {
  if (node == nullptr) return "_";
  switch (node->kind) {
    case 0: return Number(node->number);
    case 1: return "\"" + node->text + "\"";
    case 2: return node->text;
    case 3: {
      std::string out = "[";
      for (std::size_t i = 0; i < node->items.size(); ++i) out += (i ? "," : "") + Of(node->items[i]);
      return out + "]";
    }
    case 4: return "$[..]";
    case 5: return "$#";
    case 6: return "$" + Number(node->number);
    case 7: return "#[" + Of(node->a) + "]";
    case 8: return "#[" + Of(node->a) + "]." + node->text;
    case 9: return "idx(" + Of(node->a) + "," + Of(node->b) + ")";
    case 10:
      return "slice(" + Of(node->a) + "," + (node->fromOmitted ? "~" : Of(node->b)) + "," +
             (node->toOmitted ? "~" : Of(node->c)) + ")";
    case 21: return "!" + Of(node->a);
    case 22: return "-" + Of(node->a);
    case 23: return "?(" + Of(node->query) + ")";
    case 24: return "numrecs()";
    default: return "(" + Of(node->a) + " " + Operator(node->kind - 11) + " " + Of(node->b) + ")";
  }
}

inline std::string Of(const ScriptStmt* node) {
  if (node == nullptr) return "_";
  switch (node->kind) {
    case 0: {
      std::string out = "{";
      for (std::size_t i = 0; i < node->statements.size(); ++i) out += (i ? "; " : "") + Of(node->statements[i]);
      return out + "}";
    }
    case 1: return "if " + Of(node->a) + " " + Of(node->body) + (node->elseBranch ? " else " + Of(node->elseBranch) : "");
    case 2: return "while " + Of(node->a) + " " + Of(node->body);
    case 3: return "do " + Of(node->body) + " while " + Of(node->a);
    case 4: return "for " + node->name + "=" + Of(node->a) + ".." + Of(node->b) + " " + Of(node->body);
    case 5: return "range " + Of(node->a) + ".." + Of(node->b) + " " + Of(node->body);
    case 6: return node->name + "=" + Of(node->a);
    case 7: return node->name + "++";
    case 8: return node->name + "--";
    case 9: return Of(node->a);
    case 10: return "action(" + node->name + (node->a ? "," + Of(node->a) : "") + ")";
    case 11: return "promote(" + node->name + "," + Of(node->a) + ".." + Of(node->b) + ")";
    default: return "?";
  }
}

}  // namespace tree_text
