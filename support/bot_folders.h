// Bot folders: <bots>/<name>/ (BotsDir, support/roots.h) under a name
// any text can be made into. The chat writes a bot's inbox there and the
// bot homes keep their files there, so both rooms share these.
//
// Nothing here takes a lock or reports a failure: a folder that cannot be
// made is passed over, and callers find out by looking at the disk.
#pragma once

#include <string>

// The name made into one file or folder name: control bytes dropped, each of
// " * / : < > ? \ | replaced by "_", cut at 48 bytes (on a character
// boundary), dots and blanks trimmed from both ends. Injective: whenever
// that changed the name, or the name holds "~", "~" and the FNV-1a hash of
// the name (eight hex digits) are appended, so "a/b" and "a_b" never share
// a folder. Every valid bot name comes back unchanged.
std::string SafeFileName(const std::string& name);

// Creates the bots folder (0700) and the folder SafeFileName(name) in it
// when missing, and returns that folder name (not the path). The
// ".Marrowin" folder itself must exist.
std::string EnsureBotDir(const std::string& name);
