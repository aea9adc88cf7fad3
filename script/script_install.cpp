#include "script/script_install.h"

#include "interpreter/script_services.h"
#include "script/actions.h"
#include "script/record_query.h"
#include "script/script_context.h"
#include "script/turn_ring.h"

namespace {

void RecordTurnOfCurrentRing(Console& console, const std::string& command, const std::vector<std::string>& tokens) {
  RecordTurn(CurrentTurnRing(console), command, tokens);
}

std::vector<std::string> MatchRecords(Console& console, mrw::qnode* tree, const std::vector<std::string>& registers) {
  return QueryStoreRecords(console, tree, registers);
}

}  // namespace

void InstallScriptEngine() {
  ScriptServices services;
  services.selectTurnIdentity = SelectTurnIdentity;
  services.recordTurn = RecordTurnOfCurrentRing;
  services.queryStoreRecords = MatchRecords;
  services.loadActionBody = LoadActionBody;
  services.queryCommand = QueryCommand;
  services.runScriptStatement = RunScriptStatement;
  InstallScriptServices(services);
}
