// The command parser: the interpreter loop of the command-line road. It reads
// tokens line by line and, as soon as a line is complete, hands it to its
// actions (a namespaced verb, a plain line, a record query, grep, spawn or a
// script statement) and prints the reply with a newline. A line it cannot
// parse is reported and skipped; parsing goes on with the next line.
//
// Hand-written: statements and expressions are parsed with explicit stacks
// rather than recursion, so no input nests deep enough to exhaust the
// machine stack. The stacks count their pending grammar symbols; more than
// 10000 ends the parse with "memory exhausted".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interpreter/syntax_tree.h"
#include "interpreter/tokens.h"

class CommandScanner;

// What a complete line does. The parser calls exactly one of these per line
// that parses, and prints what it returns.
class LineActions {
 public:
  virtual ~LineActions() = default;
  // prefixToken is one of tok::NS_FS ... tok::NS_CALLSIGNS; args is the
  // argument text as scanned (leading blanks included), possibly empty.
  virtual std::string Namespaced(int prefixToken, const std::string& verb, const std::string& args) = 0;
  virtual std::string Plain(const std::string& line) = 0;
  // Takes ownership of the tree.
  virtual std::string Query(mrw::qnode* tree) = 0;
  virtual std::string Grep(const std::string& args) = 0;
  virtual std::string Spawn(const std::string& args) = 0;
  // Takes ownership of the tree.
  virtual std::string Statement(ScriptStmt* tree) = 0;
};

// Where the parser's output goes: each reply (without its newline), and
// each error message ("syntax error", "memory exhausted") to be reported.
struct ParserSinks {
  std::function<void(const std::string& reply)> reply;
  std::function<void(const std::string& message)> error;
};

// The error line for a parser message ("syntax error", "memory exhausted").
std::string ParseErrorText(const std::string& message);

class CommandParser {
 public:
  CommandParser(CommandScanner& scanner, LineActions& actions, ParserSinks sinks);
  CommandParser(const CommandParser&) = delete;
  CommandParser& operator=(const CommandParser&) = delete;

  // Parses to the end of the input. 0 when it ended after a whole line (also
  // when bad lines were skipped), 1 when it ended inside a rejected line,
  // 2 when the parse stack was exhausted.
  int Parse();

 private:
  struct SyntaxError {};
  struct StackExhausted {};
  struct StatementFrame;
  struct ExprStack;
  struct ExprMarker;
  // Whether an expression's operands are plain or inside a query form.
  enum class ExprMode : unsigned char;

  int Peek();
  TokenValue Take();
  void Expect(int code);
  std::string TakeText(int code);

  void Enter(std::size_t entries);
  void Leave(std::size_t entries);

  void ParseLine();
  // The statement that begins the line; when the whole line is one record
  // query, query receives its tree and the result is null.
  std::unique_ptr<ScriptStmt> ParseStatement(std::unique_ptr<mrw::qnode>& query);
  std::unique_ptr<ScriptExpr> ParseExpr(std::unique_ptr<ScriptExpr> first = nullptr);
  bool Recover();

  CommandScanner& scanner_;
  LineActions& actions_;
  ParserSinks sinks_;

  bool haveLookahead_ = false;
  int lookahead_ = 0;
  TokenValue lookaheadValue_;

  std::size_t depth_ = 0;
  // Set while the line's first token is a record-query opener that has not
  // been consumed yet; the query node it opens may make a query line.
  bool queryLineStart_ = false;
  const ScriptExpr* queryLineNode_ = nullptr;
};
