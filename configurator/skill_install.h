// Installs the nine built-in skills into Claude Code's skills folder. User
// skills (other folder names) are never touched; a shipped skill the user
// disabled (SKILL.md.off) stays disabled and is not recreated; a shipped
// skill the user edited is brought back to the built-in text. The retired
// skill "marrownode-worker" is removed (its SKILL.md backed up first).
#pragma once

#include "configurator/setup_run.h"

// kChanged with "<n> file(s) written" (n counts SKILL.md files; extra files
// and the retired skill's removal change the state but not the count).
StepOutcome installToClaude(SetupRun& run);
