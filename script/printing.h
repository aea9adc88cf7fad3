// Canonical printing of the syntax trees: the text that becomes a script
// line's or a record query's turn command. Blanks are normalised, every
// two-operand expression is parenthesised, numbers take their short printed
// form and strings are re-escaped, so a printed text stays on one line and
// parses back to a tree that prints the same.
//
// Pure functions of the trees. They recurse once per level: callers refuse
// trees deeper than kMaxTreeDepth first (tree_depth.h).
#pragma once

#include <string>

struct ScriptStmt;
struct ScriptExpr;
namespace mrw {
struct qnode;
}

// The empty text for null or a kind outside the tables.
std::string PrintStatement(const ScriptStmt* statement);
std::string PrintExpression(const ScriptExpr* expression);
std::string PrintQnode(const mrw::qnode* node);

// A string literal in script syntax: in double quotes, a double quote
// written as ^"^ and a LF as ^n^; every other byte as it is.
std::string QuoteScriptString(const std::string& text);
