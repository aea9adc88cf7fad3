// The script engine's start-up: hands the interpreter the turn services it
// calls (the identity switch and turn recording). Record queries, action
// bodies and script statements are not built yet, so those slots stay empty
// and the interpreter keeps answering them as it does without an engine.
#pragma once

// Call once at start-up, before any line runs and before other threads
// start. Calling it again installs the same table.
void InstallScriptEngine();
