// The command-line road: a process without a reachable resident runs its
// command line (or its piped standard input) through the scanner and the
// parser on the main thread, without the interpreter lock, under the
// console's own identity. Only here do script statements and "?(" record
// queries run.
#pragma once

#include <string>

#include "interpreter/command_parser.h"

class Console;

// What each parsed line does on this road: the family wrappers, the plain
// line frame, grep, spawn, the record query and the script engine.
class ConsoleLineActions : public LineActions {
 public:
  explicit ConsoleLineActions(Console& console) : console_(console) {}
  std::string Namespaced(int prefixToken, const std::string& verb, const std::string& args) override;
  std::string Plain(const std::string& line) override;
  std::string Query(mrw::qnode* tree) override;
  std::string Grep(const std::string& args) override;
  std::string Spawn(const std::string& args) override;
  std::string Statement(ScriptStmt* tree) override;

 private:
  Console& console_;
};

// Hands the scanner a private copy of one command line; without this call
// the parser reads standard input. Called at most once, before yyparse.
void yy_scan_string(const std::string& text);

// Parses and runs the whole input; each reply is printed as ReplyPlan says
// (a file's bytes exactly, an "ERROR" reply on standard error), parse
// errors on standard error. Returns the process's exit status: that of the
// last line that failed (1 for a line the grammar rejected, a shell line's
// or grep's own status), 0 when none did, 2 when the parse stack was
// exhausted. Called once per process; not re-entrant.
int yyparse(Console& console);

// Writes the parser's error line for the message on standard error.
void yyerror(Console& console, const std::string& message);
