#include "bots/bots_module.h"

#include "bots/bot_home.h"
#include "bots/spawn_worker.h"
#include "interpreter/family_table.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/shared_file.h"
#include "support/text.h"

namespace {

bool (*gReserved)(const std::string&) = nullptr;  // set once at start-up

std::string AddWorker(const std::string& argument) {
  if (argument.empty()) return "ERROR: usage  bots.workers.add(<botname>)";
  std::string name;
  for (char c : ToLowerCopy(argument))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') name += c;
  // The name becomes a callsign and a home folder: the bot name rule
  // holds, and no worker takes a name of the system's own.
  if (!IsValidBotName(name) || (gReserved && gReserved(name))) return "ERROR: bad bot name '" + argument + "'";
  const std::string roster = BotConfigPath();
  const std::string configDir = ParentPath(roster);
  if (!MakeDirectories(configDir)) return "ERROR: cannot create " + configDir;
  // Read afresh and rewritten whole under the roster's lock (the lock
  // callsigns.retire takes too), synced before the answer: an entry another
  // process adds or drops meanwhile is neither lost nor brought back.
  bool present = false;
  const SharedEdit added = EditSharedFile(
      roster,
      [&](const SharedFileContent& current, std::string& next, std::string&) {
        for (const std::string& line : SplitLinesRaw(current.bytes)) present = present || Trim(line) == name;
        if (present) return false;
        next = current.bytes;
        if (!next.empty() && next.back() != '\n') next += '\n';
        next += name + "\n";
        return true;
      },
      [&](const std::string& next) {
        const platform::Status written = platform::ReplaceFileAtomically(roster, next, 0600, true);
        return written ? std::string() : written.Reason();
      });
  if (present) return "OK: worker '" + name + "' is already in bot.cfg";
  if (!added.ok) return "ERROR: cannot write " + roster + " (" + added.reason + ")";
  const std::string home = BotHomePath(name);
  MakeDirectories(JoinPath(home, "context"));
  MakeDirectories(JoinPath(home, "turns"));
  return "OK: worker '" + name + "' added to bot.cfg \xe2\x80\x94 home ready at .Marrowin/bots/" + name +
         "/ (context/ + turns/)";
}

}  // namespace

std::string BotsModule(Console&, const std::string&, const std::string& text) {
  std::string command = Trim(text);
  if (HasPrefix(command, ".")) command = Trim(command.substr(1));
  const size_t open = command.find('(');
  const size_t close = command.rfind(')');
  const std::string verb = ToLowerCopy(Trim(command.substr(0, open)));
  const std::string argument = (open == std::string::npos || close == std::string::npos || close < open)
                                   ? ""
                                   : Trim(command.substr(open + 1, close - open - 1));
  if (verb == "spawn") return SpawnWorker("", "", "", "");
  if (verb == "workers.add") return AddWorker(argument);
  return "ERROR: unknown bots command '" + command + "' (try: bots.workers.add(<botname>) | bots.spawn())";
}

void InstallBotsVerbs(bool (*reserved)(const std::string&)) {
  gReserved = reserved;
  InstallFamilyHandler(VerbFamily::Bots, BotsModule);
}
