// The two syntax trees of the command language: the query tree of a record
// query ("?(" ... ")"), made of mrw::qnode, and the statement tree of a script
// statement, made of ScriptStmt with ScriptExpr expressions. The command
// parser and the plain dispatcher build them; the script engine and the
// record query evaluate them and free them.
//
// Ownership: every pointer member owns its node. Deleting a node deletes its
// whole subtree, without recursion, so a tree as deep as a line is long (a
// chain "1+1+1+..." of a million operators) is freed without exhausting the
// stack. Nodes are neither copied nor moved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mrw {

// A node of a query tree. Kinds: 0 "|", 1 "&&", 3 "==", 4 "!=", 5 "<",
// 6 ">", 7 "+", 8 "-", 9 "/", 10 "%" (binary: left, right); 2 "!" and
// 11 unary "-" (left); 12 a call name "(" [query] ")" (text = name, left =
// the argument with hasArgument = 1 when one is written); 13 a string literal
// (text); 14 a number literal (number); 15 "$" digits (number = register).
struct qnode {
  std::uint32_t kind = 0;
  qnode* left = nullptr;
  qnode* right = nullptr;
  std::string text;
  std::uint8_t hasArgument = 0;
  double number = 0;

  qnode() = default;
  qnode(const qnode&) = delete;
  qnode& operator=(const qnode&) = delete;
  ~qnode();
};

}  // namespace mrw

// A node of an expression tree. Kinds: 0 number (number); 1 string (text,
// already unescaped); 2 identifier (text); 3 array literal (items); 4 the
// whole register file "$[..]"; 5 "$#"; 6 "$" digits (number); 7 a turn
// "#[" e "]" or "turn(" e ")" (a = index); 8 a turn's field (a = index,
// text = field); 9 indexing (a = base, b = index); 10 slicing (a = base,
// b = from, c = to, fromOmitted/toOmitted for a missing bound); 11-20 the
// binary operators "|", "&&", "==", "!=", "<", ">", "+", "-", "/", "%" (a, b);
// 21 "!" (a); 22 unary "-" (a); 23 a record query used as a value (query);
// 24 "numrecs()".
struct ScriptExpr {
  std::uint32_t kind = 0;
  ScriptExpr* a = nullptr;
  ScriptExpr* b = nullptr;
  ScriptExpr* c = nullptr;
  std::vector<ScriptExpr*> items;
  std::string text;
  double number = 0;
  std::uint8_t fromOmitted = 0;
  std::uint8_t toOmitted = 0;
  mrw::qnode* query = nullptr;

  ScriptExpr() = default;
  ScriptExpr(const ScriptExpr&) = delete;
  ScriptExpr& operator=(const ScriptExpr&) = delete;
  ~ScriptExpr();
};

// A node of a statement tree. Kinds: 0 block (statements); 1 if (a = cond,
// body, elseBranch); 2 while (a, body); 3 do-while (body, a); 4 for (name,
// a = from, b = to, body); 5 range loop (a, b, body); 6 assignment (name, a);
// 7 name "++"; 8 name "--"; 9 expression (a); 10 action (name, a when given);
// 11 promote (name, a = from, b = to).
struct ScriptStmt {
  std::uint32_t kind = 0;
  ScriptExpr* a = nullptr;
  ScriptExpr* b = nullptr;
  ScriptStmt* body = nullptr;
  ScriptStmt* elseBranch = nullptr;
  std::vector<ScriptStmt*> statements;
  std::string name;

  ScriptStmt() = default;
  ScriptStmt(const ScriptStmt&) = delete;
  ScriptStmt& operator=(const ScriptStmt&) = delete;
  ~ScriptStmt();
};

// Builders. Each returns a new node that the caller owns; fields the builder
// does not name stay empty (null pointers, empty lists and texts, 0, clear).
ScriptExpr* NewAstNode(std::uint32_t kind);
ScriptExpr* NewBinaryAstNode(std::uint32_t kind, ScriptExpr* a, ScriptExpr* b);
ScriptExpr* NewNumberAstNode(double number);
ScriptExpr* NewStringAstNode(const std::string& text);
ScriptExpr* NewIdentAstNode(const std::string& text);
mrw::qnode* NewCmdNode(std::uint32_t kind);
mrw::qnode* NewBinaryQnode(std::uint32_t kind, mrw::qnode* left, mrw::qnode* right);
// Kind 12; hasArgument is set when an argument is given (not null).
mrw::qnode* NewCallQnode(const std::string& name, mrw::qnode* argument);
mrw::qnode* NewStringQnode(const std::string& text);

// Free a tree with everything it owns; null is ignored.
void FreeAst(ScriptExpr* node);
void FreeQnode(mrw::qnode* node);
