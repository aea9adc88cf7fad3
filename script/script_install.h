// The script engine's start-up: hands the interpreter the turn services, the
// record query, action bodies and the script statement runner.
#pragma once

// Call once at start-up, before any line runs and before other threads
// start. Calling it again installs the same table.
void InstallScriptEngine();
