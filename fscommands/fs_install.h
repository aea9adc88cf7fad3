// Start-up of the file-system verb families: the front end calls this once,
// before any line runs, to hand their handlers to the interpreter.
#pragma once

void InstallFileFamilies();
