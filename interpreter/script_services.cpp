#include "interpreter/script_services.h"

#include <atomic>

#include "interpreter/console.h"
#include "interpreter/syntax_tree.h"

namespace {

// Each operation is its own atomic slot, so a line that runs while another
// thread installs sees either the old or the new operation, never a torn one.
std::atomic<decltype(ScriptServices::selectTurnIdentity)> gSelectTurnIdentity{nullptr};
std::atomic<decltype(ScriptServices::recordTurn)> gRecordTurn{nullptr};
std::atomic<decltype(ScriptServices::queryStoreRecords)> gQueryStoreRecords{nullptr};
std::atomic<decltype(ScriptServices::loadActionBody)> gLoadActionBody{nullptr};
std::atomic<decltype(ScriptServices::queryCommand)> gQueryCommand{nullptr};
std::atomic<decltype(ScriptServices::runScriptStatement)> gRunScriptStatement{nullptr};

}  // namespace

void InstallScriptServices(const ScriptServices& services) {
  gSelectTurnIdentity.store(services.selectTurnIdentity);
  gRecordTurn.store(services.recordTurn);
  gQueryStoreRecords.store(services.queryStoreRecords);
  gLoadActionBody.store(services.loadActionBody);
  gQueryCommand.store(services.queryCommand);
  gRunScriptStatement.store(services.runScriptStatement);
}

void SwitchTurnIdentity(Console& console, const std::string& name) {
  if (auto select = gSelectTurnIdentity.load()) return select(console, name);
  console.currentIdentity = name.empty() ? "console" : name;
}

void RecordTurnOfCurrentIdentity(Console& console, const std::string& command, const std::vector<std::string>& tokens) {
  if (auto record = gRecordTurn.load()) record(console, command, tokens);
}

std::vector<std::string> MatchStoreRecords(Console& console, mrw::qnode* tree, const std::vector<std::string>& registers) {
  if (auto match = gQueryStoreRecords.load()) return match(console, tree, registers);
  return {};
}

std::vector<std::string> ActionBodyLines(Console& console, const std::string& action) {
  if (auto load = gLoadActionBody.load()) return load(console, action);
  return {};
}

std::string RunQueryLine(Console& console, mrw::qnode* tree) {
  if (auto run = gQueryCommand.load()) return run(console, tree);
  FreeQnode(tree);
  return "ERROR: record queries are not available in this build";
}

std::string RunStatementLine(Console& console, ScriptStmt* tree) {
  if (auto run = gRunScriptStatement.load()) return run(console, tree);
  delete tree;
  return "ERROR: script statements are not available in this build";
}

bool RecordQueriesInstalled() { return gQueryCommand.load() != nullptr; }
bool ScriptStatementsInstalled() { return gRunScriptStatement.load() != nullptr; }

