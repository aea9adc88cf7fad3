// The command family "bots": bots.workers.add(<botname>) puts a worker on
// the workspace's callsign roster (.Marrowin/config/bot.cfg, which the
// callsigns and the heartbeat read) and prepares its home's context and
// turns folders; bots.spawn() starts one worker with every default. Runs
// under the interpreter lock like every verb; no lock of its own.
#pragma once

#include <string>

class Console;

// The family's handler: the text after the word "bots" (".spawn()").
std::string BotsModule(Console& console, const std::string& verb, const std::string& text);

// Installs BotsModule; `reserved` names no worker may take.
void InstallBotsVerbs(bool (*reserved)(const std::string&));
