#include "script/script_install.h"

#include "interpreter/script_services.h"
#include "script/turn_ring.h"

namespace {

void RecordTurnOfCurrentRing(Console& console, const std::string& command, const std::vector<std::string>& tokens) {
  RecordTurn(CurrentTurnRing(console), command, tokens);
}

}  // namespace

void InstallScriptEngine() {
  ScriptServices services;
  services.selectTurnIdentity = SelectTurnIdentity;
  services.recordTurn = RecordTurnOfCurrentRing;
  InstallScriptServices(services);
}
