#include "configurator/callsign_verbs.h"

#include "bots/bot_home.h"
#include "bots/workstyle.h"
#include "configurator/backup_set.h"
#include "configurator/callsign_files.h"
#include "configurator/config_file_write.h"
#include "configurator/configurator_call.h"
#include "interpreter/family_table.h"
#include "platform/files.h"
#include "support/caller_names.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

const std::string kDash = "\xe2\x80\x94";
const std::string kEnDash = "\xe2\x80\x93";
const std::string kArrow = "\xe2\x86\x92";
const std::string kDot = "\xc2\xb7";
const std::string kCheck = "\xe2\x9c\x93";
constexpr std::size_t kNameColumn = 18;

// The name a verb works on: the first word, lower-cased, reduced to
// a-z 0-9 - _ (Ada.Lovelace! is adalovelace).
std::string CallsignName(const ConfiguratorCall& call) { return KeepIdentChars(call.Word(0)); }

std::string OptionOr(const ParsedArgs& parsed, const std::string& key, const std::string& fallback) {
  const auto found = parsed.options.find(key);
  return found == parsed.options.end() ? fallback : found->second;
}

bool IsRegularFile(const std::string& path) { return platform::Lstat(path).kind == platform::FileKind::File; }
bool IsFolder(const std::string& path) { return platform::Stat(path).kind == platform::FileKind::Dir; }
std::string FirstLine(const std::string& text) { return Trim(text.substr(0, text.find('\n'))); }

std::string CallsignsHelp(ConfiguratorCall& call) {
  std::string out = call.Paint(Role::kBanner, "MARROWIN // CALLSIGNS " + kDash + " meet your crew") + "\n";
  out += call.Paint(Role::kNote,
                    "named agents you create + fully configure. Wraps the live roster/wad/workstyle machinery.") +
         "\n";
  out +=
      call.Paint(Role::kNote,
                 "memory + version control are a GIVEN: own context per callsign; every write backed up + journaled.") +
      "\n\n";
  for (const VerbRow& row : kCallsignVerbs) {
    out += "  " + (row.mutating ? call.Paint(Role::kChange, "~") : call.Paint(Role::kSuccess, " ")) + " callsigns." +
           row.verb + (*row.args != '\0' ? std::string(" ") + row.args : "") + "\n";
    out += "      " + call.Paint(Role::kNote, row.description) + "\n";
  }
  return out + "\n" +
         call.Paint(Role::kNote,
                    "~ = mutating (preview-by-default; --apply). The workstyle window still owns the "
                    "generic-vs-A-TEAM prompt; this module manages the NAMED crew.");
}

std::string CallsignsList(ConfiguratorCall& call) {
  std::vector<std::string> names = ReadCallsignRoster();
  const std::vector<std::string> enrolled = names;
  std::vector<platform::DirEntry> homes;
  (void)platform::ListDirectory(BotsDir(), homes);
  for (const platform::DirEntry& entry : homes) {
    if (entry.kind == platform::FileKind::Dir && entry.name[0] != '.' && !VectorContains(names, entry.name))
      names.push_back(entry.name);
  }
  std::string out =
      call.Paint(Role::kHeading, "\xe2\x94\x80\xe2\x94\x80 CALLSIGNS (the crew) \xe2\x94\x80\xe2\x94\x80") + "\n";
  std::string workstyle;
  if (ReadRegularFile(WorkstyleConfigPath(), workstyle) && !Trim(workstyle).empty()) {
    out += call.Paint(Role::kNote, "workstyle: " + FirstLine(Trim(workstyle)) + "  (owned by the workstyle window)") +
           "\n";
  }
  if (names.empty()) {
    return out + call.Paint(Role::kNote, "(no callsigns yet " + kDash +
                                             " callsigns.create <name> --personality \"\xe2\x80\xa6\" --apply)");
  }
  for (const std::string& name : names) {
    // Appended piece by piece: chains of temporaries trip a false
    // -Wrestrict of GCC 12.
    out += ' ';
    out += VectorContains(enrolled, name) ? call.Paint(Role::kSuccess, kCheck) : call.Paint(Role::kWarning, kDot);
    out += ' ';
    out += name + std::string(name.size() < kNameColumn ? kNameColumn - name.size() : 1, ' ');
    out += IsRegularFile(BotWadPath(name)) ? call.Paint(Role::kSuccess, "wad " + kCheck)
                                           : call.Paint(Role::kNote, "wad " + kEnDash);
    out += "  ";
    out += IsFolder(ContextsDir() + "/" + name) ? call.Paint(Role::kSuccess, "memory " + kCheck)
                                                : call.Paint(Role::kNote, "memory " + kEnDash);
    out += "  " +
           call.Paint(Role::kNote, IsRegularFile(BotsDir() + "/" + name + "/inbox.log") ? "inbox " + kCheck : "") +
           "\n";
  }
  return out + call.Paint(Role::kNote, kArrow + " callsigns.show <name> " + kDot + " callsigns.create <name> --apply " +
                                           kDot + " callsigns.help");
}

std::string CallsignsShow(ConfiguratorCall& call) {
  const std::string name = CallsignName(call);
  if (name.empty()) return ErrorPrefix("callsigns.show <name>");
  const std::string home = BotsDir() + "/" + name;
  std::string wad;
  const bool hasWad = ReadBotWad(name, wad) && !wad.empty();
  std::string out =
      call.Paint(Role::kHeading, "\xe2\x94\x80\xe2\x94\x80 CALLSIGN: " + name + " \xe2\x94\x80\xe2\x94\x80") + "\n";
  out += " roster   : " +
         (VectorContains(ReadCallsignRoster(), name)
              ? call.Paint(Role::kSuccess, "enrolled (bot.cfg)")
              : call.Paint(Role::kWarning, "not enrolled " + kDash + " callsigns.create " + name + " --apply")) +
         "\n";
  out += " home     : " + call.Paint(Role::kNote, home + (IsFolder(home) ? "" : "  (missing)")) + "\n";
  out += " memory   : " +
         (IsFolder(ContextsDir() + "/" + name) ? call.Paint(Role::kSuccess, "context '" + name + "' present")
                                               : call.Paint(Role::kNote, "no context yet (seeded on create)")) +
         "\n";
  out += " wad      : " +
         (hasWad ? call.Paint(Role::kSuccess, std::to_string(wad.size()) + " B")
                 : call.Paint(Role::kWarning, "none " + kDash + " callsigns.wad.set " + name + " <content> --apply")) +
         "\n";
  if (hasWad) out += "\n" + wad;
  return out;
}

std::string CallsignsWadGet(ConfiguratorCall& call) {
  const std::string name = CallsignName(call);
  if (name.empty()) return ErrorPrefix("callsigns.wad.get <name>");
  std::string wad;
  if (ReadBotWad(name, wad)) return wad;
  return "OK: (no wad at " + BotWadPath(name) + ")";
}

std::string CallsignsWadSet(ConfiguratorCall& call) {
  const std::string name = CallsignName(call);
  if (name.empty()) return ErrorPrefix("callsigns.wad.set <name> <content> [--apply]");
  const std::string content = StripCommonFlags(SkipWords(call.args.raw, 1));
  if (content.empty()) return ErrorPrefix("provide the wad content (markdown).");
  const std::string wadPath = BotWadPath(name);
  const std::string out = call.Paint(Role::kHeading, "callsigns.wad.set " + name) + "\n" +
                          call.Paint(Role::kChange, "~ " + wadPath + "  (" + std::to_string(content.size()) +
                                                        " B; current copy backed up first)") +
                          "\n";
  if (!call.apply) return out + call.PreviewNote();
  BackupSet set;
  const std::string text = HasSuffix(content, "\n") ? content : content + "\n";
  if (!WriteConfigFileWithBackup(set, wadPath, text, 0600).ok) return ErrorPrefix("refused " + wadPath);
  set.Commit("callsigns.wad.set");
  return out + call.Paint(Role::kSuccess, "written. backup: " + set.name);
}

std::string CallsignsCreate(ConfiguratorCall& call) {
  const std::string name = CallsignName(call);
  if (name.empty()) {
    return ErrorPrefix(
        "callsigns.create <name> [--role <r>] [--personality <p>] [--skills a,b] [--contexts x,y] [--apply]");
  }
  // The name becomes a chat name and a home folder: the bot name rule
  // holds, and no agent takes a name of the system's own.
  if (!IsValidBotName(name) || IsReservedCallerName(name)) {
    return ErrorPrefix("'" + name + "' cannot be a callsign (1-40 of a-z 0-9 - _, not a reserved name)");
  }
  const std::string role = OptionOr(call.args, "role", ""), personality = OptionOr(call.args, "personality", "");
  const std::string skills = OptionOr(call.args, "skills", ""), contexts = OptionOr(call.args, "contexts", "");
  const std::string contextList =
      !contexts.empty() && contexts.find(name) == std::string::npos ? name + "," + contexts : contexts;
  const std::string wad =
      RenderBotWad(name, role, personality, FormatMarkdownList(skills, false), FormatMarkdownList(contextList, true));
  const std::string wadPath = BotWadPath(name);
  std::string out = call.Paint(Role::kBanner, "MARROWIN // CALLSIGNS " + kDash + " create '" + name + "'") + "\n";
  out += call.Paint(Role::kAddition, "+ roster        bot.cfg += " + name + "  (deduped; via bots.workers.add " +
                                         kDash + " the live duty machinery)") +
         "\n";
  out += call.Paint(Role::kAddition, "+ home          " + BotsDir() + "/" + name + "/  (context/ + turns/)") + "\n";
  out += IsRegularFile(wadPath) ? call.Paint(Role::kChange, "~ wad           " + wadPath + "  (exists " + kDash +
                                                                " backed up, then replaced)")
                                : call.Paint(Role::kAddition, "+ wad           " + wadPath);
  out += "\n" +
         call.Paint(Role::kAddition, "+ memory        context '" + name + "' seeded (memory.add " + kDash +
                                         " one typed, keyworded fact)") +
         "\n";
  out += call.Paint(Role::kNote,
                    "  versioning    every write above is backed up + journaled; enrolled trees auto-version besides") +
         "\n";
  if (!call.apply) return out + "\n" + wad + "\n" + call.PreviewNote();

  const std::string bots = CallFamilyHandler(call.console, VerbFamily::Bots, "", "workers.add(" + name + ")");
  BackupSet set;
  if (!WriteConfigFileWithBackup(set, wadPath, wad, 0600).ok) return ErrorPrefix("refused " + wadPath);
  const std::string fact = "CallSign '" + name + "' created via the Marrowin configurator" +
                           (role.empty() ? "" : " " + kDash + " role: " + role) +
                           (personality.empty() ? "" : " " + kDash + " personality: " + personality) + ".";
  const std::string memory = CallFamilyHandler(call.console, VerbFamily::Memory, "add",
                                               name + ", " + name + ", onboarding, callsign identity persona, " + fact);
  set.Commit("callsigns.create");
  out += "\n" +
         call.Paint(Role::kSuccess,
                    "'" + name + "' is configured, memoried, and versioned " + kDash + " ready to report for duty.") +
         "\n";
  out += call.Paint(Role::kNote, "  " + FirstLine(bots)) + "\n";
  out += call.Paint(Role::kNote, "  memory: " + FirstLine(memory)) + "\n";
  out += call.Paint(Role::kNote, kArrow +
                                     " it now appears in the chat lineup; a booting session loads its .bot_wad.md "
                                     "via the duty protocol.") +
         "\n";
  return out + call.Paint(Role::kNote, kArrow + " optional: claude.loadout.add " + name +
                                           " --apply  (recall its context first in fresh sessions)");
}

std::string CallsignsRetire(ConfiguratorCall& call) {
  const std::string name = CallsignName(call);
  if (name.empty()) return ErrorPrefix("callsigns.retire <name> [--apply]");
  std::string out = call.Paint(Role::kHeading, "callsigns.retire " + name) + "\n";
  out += call.Paint(Role::kProtected,
                    "PROTECTED: the memory context '" + name + "' is NOT touched (nothing under .contexts ever is).") +
         "\n";
  out += call.Paint(Role::kRemoval, "- roster   bot.cfg -= " + name + "  (file backed up first)") + "\n";
  out += call.Paint(Role::kChange, "~ wad      set aside as .bot_wad.md.retired (backed up; nothing deleted)") + "\n";
  if (!call.apply) return out + call.PreviewNote();
  BackupSet set;
  // The roster is read afresh under its lock, the lock workers.add takes
  // too: a callsign another process adds meanwhile is never dropped.
  const SharedEdit dropped = EditConfigFile(
      set, BotConfigPath(),
      [&](const SharedFileContent& current, std::string& next, std::string&) {
        const std::vector<std::string> roster = RosterEntries(current.bytes);
        std::vector<std::string> kept;
        for (const std::string& entry : roster)
          if (entry != name) kept.push_back(entry);
        if (kept.size() == roster.size()) return false;
        next = kept.empty() ? "" : JoinStrings(kept, "\n") + "\n";
        return true;
      },
      0600);
  if (dropped.failure == SharedEditFailure::kNotLocked) return ErrorPrefix(dropped.reason);
  if (!dropped.ok) return ErrorPrefix("refused " + BotConfigPath());
  const std::string wadPath = BotWadPath(name);
  std::string setAside;
  const SharedFileLock wadLock(wadPath);  // no card written between its copy and its move
  if (platform::Lstat(wadPath).kind == platform::FileKind::File) {
    if (!wadLock.ok() || !set.CopyIn(wadPath) || !platform::RenamePath(wadPath, wadPath + ".retired").ok()) {
      setAside = call.Paint(Role::kFailure, "could not set the wad aside: " + wadPath + " stays in place.") + "\n";
    } else {
      platform::SyncFolderOf(wadPath);  // the move outlives a power cut before the answer
      set.written.push_back(wadPath + ".retired");
    }
  }
  set.Commit("callsigns.retire");
  return out + setAside +
         call.Paint(Role::kSuccess,
                    "'" + name + "' retired from the roster. Its memory + home remain; re-create any time.");
}

std::string OtherVerb(const ConfiguratorCall& call) {
  return ErrorPrefix("unknown callsigns verb '" + call.verb + "'.\n") +
         call.Paint(Role::kNote, "try: callsigns.help " + kDot + " callsigns.list " + kDot +
                                     " callsigns.create <name> --personality \"\xe2\x80\xa6\"");
}

}  // namespace

const VerbRow kCallsignVerbs[kCallsignVerbCount] = {
    {"list", "", "the crew roster: callsigns + wad/memory/home state (workstyle echo)", false, CallsignsList},
    {"create", "<name> [--role <r>] [--personality <p>] [--skills a,b] [--contexts x,y] [--apply]",
     "create a named agent: roster + home + .bot_wad.md + seeded memory context", true, CallsignsCreate},
    {"show", "<name>", "one callsign in full: wad, roster state, memory context, home", false, CallsignsShow},
    {"wad.get", "<name>", "print the callsign's .bot_wad.md (its identity card)", false, CallsignsWadGet},
    {"wad.set", "<name> <content> [--apply]", "replace the .bot_wad.md (backed up first)", true, CallsignsWadSet},
    {"retire", "<name> [--apply]", "remove from the roster + set the wad aside; memory context UNTOUCHED", true,
     CallsignsRetire},
    {"help", "", "this module's manual", false, CallsignsHelp},
};

std::string CallsignsModule(Console& console, const std::string& verb, const std::string& args) {
  ConfiguratorCall call(console, verb, args);
  if (call.verb.empty()) return CallsignsList(call);
  for (const VerbRow& row : kCallsignVerbs) {
    if (call.verb != row.verb) continue;
    if (row.mutating && call.apply && !MayCommitConfiguration(console)) return CommitRefusal("callsigns." + call.verb);
    return row.run(call);
  }
  return OtherVerb(call);
}

void InstallCallsignsFamily() { InstallFamilyHandler(VerbFamily::Callsigns, CallsignsModule); }
