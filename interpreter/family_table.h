// The verb families of the command language, one row each, and the frame
// that every family wrapper shares.
//
// A family's subsystem builds on the interpreter, so it hands its handler
// over at start-up with InstallFamilyHandler, before any line runs. A row
// whose handler is not installed answers every verb with
// "ERROR: <family> is not available in this build" (FamilyNotBuiltReply).
//
// Handlers take the console, a verb and an argument text. Rows marked
// "text" below take the whole text as the argument and an empty verb.
#pragma once

#include <string>

class Console;

enum class VerbFamily : unsigned {
  // Framed: the interpreter's wrapper (RunFsVerb ... CallsignsFamilyWrapper)
  // raises the nesting counter and records the turn "<family>:<verb> <args>".
  Fs,         // handler FsVerbs
  Fsraw,      // FsrawVerbs
  Fsvctl,     // FsvctlVerbs
  Fsmk,       // FsmkVerbs
  Fslock,     // FslockVerbs
  Fsstat,     // FsstatVerbs
  Fssys,      // FssysVerbs
  Config,     // ConfigPlatform
  Claude,     // ClaudeConfigurator
  Callsigns,  // CallsignsModule
  // Called as they are: the line that reaches them records the turn.
  Memory,  // MemoryVerbs (verb, args)
  Task,    // TaskGrammar (sub-verb, args)
  Work,    // WorkLanes (sub-verb, args)
  Bots,    // text: BotsModule
  // Runners that frame and record their own turn.
  Grep,   // text: RunGrepVerb
  Spawn,  // text: SpawnFamilyWrapper
  // The file words of plain lines, called as they are.
  Watch,    // text: RunWatchVerb (a file name)
  Unwatch,  // text: UnwatchFile (a file name)
  Watches,  // text: ListWatches (no text)
  Dir,      // text: ListDirectory (empty or a path)
  Enroll,   // text: EnrollVersionControl (directory and policy flags)
};

using FamilyHandler = std::string (*)(Console& console, const std::string& verb, const std::string& args);

// Installs (or, with null, removes) the family's handler. Meant for
// start-up, before other threads run lines.
void InstallFamilyHandler(VerbFamily family, FamilyHandler handler);

// The family's handler, or FamilyNotBuiltReply when none is installed.
// No frame, no turn.
std::string CallFamilyHandler(Console& console, VerbFamily family, const std::string& verb, const std::string& args);

// Whether the family's handler is installed (its subsystem is built).
bool FamilyInstalled(VerbFamily family);

// "ERROR: <family> is not available in this build".
std::string FamilyNotBuiltReply(VerbFamily family);

// The wrapper frame of a framed family: raises the nesting counter, calls
// the handler, records "<family>:<verb>" (plus a blank and the arguments
// when there are any) as the turn when this is the outermost runner, lowers
// the counter on every way out and returns the reply unchanged.
std::string RunFamilyVerb(Console& console, VerbFamily family, const std::string& verb, const std::string& args);

std::string RunFsVerb(Console& console, const std::string& verb, const std::string& args);
std::string RunFsrawVerb(Console& console, const std::string& verb, const std::string& args);
std::string RunFsvctlVerb(Console& console, const std::string& verb, const std::string& args);
std::string RunFsmkVerb(Console& console, const std::string& verb, const std::string& args);
std::string RunFslockVerb(Console& console, const std::string& verb, const std::string& args);
std::string RunFsstatVerb(Console& console, const std::string& verb, const std::string& args);
std::string RunFssysVerb(Console& console, const std::string& verb, const std::string& args);
std::string ConfigFamilyWrapper(Console& console, const std::string& verb, const std::string& args);
std::string ClaudeFamilyWrapper(Console& console, const std::string& verb, const std::string& args);
std::string CallsignsFamilyWrapper(Console& console, const std::string& verb, const std::string& args);
