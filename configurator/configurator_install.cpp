#include "configurator/configurator_install.h"

#include "configurator/callsign_verbs.h"
#include "configurator/claude_family.h"
#include "configurator/config_platform.h"
#include "configurator/spawn_claude.h"

void InstallConfigurator() {
  InstallClaudeFamily();
  InstallCallsignsFamily();
  InstallConfigFamily();
  InstallSpawnFamily();
}
