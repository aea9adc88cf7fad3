// How the operator wants to work with bots (the onboarding page's choice)
// and the bots it prepares: workstyle.cfg in the workspace's .Marrowin
// folder, and the persona wads (.bot_wad.md) of the bots named.
//
// Modes: "a" names only; "b" the first name becomes the personal
// assistant; "c" the first the foreman and the second a lead minding the
// operator's wants; "provision" a list "name|personality,..." of
// persistent bots, each with a home, a provisioned wad and a seeded memory
// context. No lock: the last writer of a file wins.
#pragma once

#include <functional>
#include <string>

#include "bots/bot_answer.h"

// Runs one command line as a caller (the interpreter bridge); empty when
// the resident has none.
using WorkstyleRunner = std::function<std::string(const std::string& caller, const std::string& line)>;

// WorkspaceRoot() + "/.Marrowin/workstyle.cfg"
std::string WorkstyleConfigPath();

// {"ok":true,"done","mode","names","bots"} from workstyle.cfg.
std::string ReadWorkstyleJson();

// One POST. Names (after the parse) must follow the bot name rule and not
// be reserved, and names/bots may hold no line break: otherwise 400 and
// nothing is written. 500 when workstyle.cfg cannot be written. Provision
// answers {"ok":true,"provisioned":N,"failed":[...]}: N counts the entries
// whose home, wad and seeding worked; the others are named in "failed".
BotAnswer PostWorkstyle(const std::string& mode, const std::string& names, const std::string& bots,
                        bool (*reserved)(const std::string&), const WorkstyleRunner& run);

// The onboarding form of the wad, written whole into the bot's home (made
// when missing). False when the home or the file could not be written.
bool WritePersonaWad(const std::string& name, const std::string& personality);
