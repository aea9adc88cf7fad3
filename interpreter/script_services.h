// What the command interpreter needs of the script engine and the turn
// history. That subsystem builds on the interpreter, so it hands its
// operations over at start-up with InstallScriptServices, before any line
// runs. Until then (and for every field it leaves null) the defaults hold:
// the identity switch only sets the console's current identity, no turn is
// recorded, queries match nothing, no action has a body, and a record query
// or a script statement is refused with an error reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Console;
struct ScriptStmt;
namespace mrw {
struct qnode;
}

struct ScriptServices {
  // Makes the name ("console" when empty) the console's current identity;
  // sets up its turn ring and turn log on the name's first use.
  void (*selectTurnIdentity)(Console& console, const std::string& name) = nullptr;
  // Appends one turn to the ring of the console's current identity.
  void (*recordTurn)(Console& console, const std::string& command, const std::vector<std::string>& tokens) = nullptr;
  // Ids of the active store's records that match; the tree stays the caller's.
  std::vector<std::string> (*queryStoreRecords)(Console& console, mrw::qnode* tree,
                                                const std::vector<std::string>& registers) = nullptr;
  // The command lines of the stored action; empty when there is none.
  std::vector<std::string> (*loadActionBody)(Console& console, const std::string& action) = nullptr;
  // Runs a record query line; takes ownership of the tree.
  std::string (*queryCommand)(Console& console, mrw::qnode* tree) = nullptr;
  // Runs a script statement; takes ownership of the tree.
  std::string (*runScriptStatement)(Console& console, ScriptStmt* tree) = nullptr;
};

// Replaces the installed table with a copy of the given one. Meant for
// start-up, before other threads run lines.
void InstallScriptServices(const ScriptServices& services);

// Whether the script engine installed a runner of record queries, of
// script statements.
bool RecordQueriesInstalled();
bool ScriptStatementsInstalled();

// The operations as installed, defaults filled in for missing ones.
void SwitchTurnIdentity(Console& console, const std::string& name);
void RecordTurnOfCurrentIdentity(Console& console, const std::string& command, const std::vector<std::string>& tokens);
std::vector<std::string> MatchStoreRecords(Console& console, mrw::qnode* tree, const std::vector<std::string>& registers);
std::vector<std::string> ActionBodyLines(Console& console, const std::string& action);
std::string RunQueryLine(Console& console, mrw::qnode* tree);
std::string RunStatementLine(Console& console, ScriptStmt* tree);

