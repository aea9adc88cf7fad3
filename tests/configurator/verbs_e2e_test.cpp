// The claude.* verbs through the real mw: on the local road of a world with
// its own HOME and the stand-in claude, and through a resident for the
// doors that may or may not commit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <regex>
#include <set>

#include "verbs_world.h"

namespace {

using configurator_testing::ModeOf;
using configurator_testing::ReadFile;
using configurator_testing::RunProgram;
using configurator_testing::VerbsWorld;
using configurator_testing::WorldResident;
using configurator_testing::WriteFile;

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

bool Has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::string Fixture(const std::string& name) { return ReadFile(std::string(MW_SOURCE_DIR) + "/tests/configurator/fixtures/" + name); }

TEST(ClaudeVerbs, HelpDispatchAndUnknownVerbs) {
  VerbsWorld world;
  const std::string help = world.Out({"claude.help"});
  EXPECT_EQ(Count(help, "\n  ~ claude.") + Count(help, "\n    claude."), 44u) << help;
  EXPECT_EQ(Count(help, "\n  ~ claude."), 29u);
  EXPECT_EQ(Count(help, "\xe2\x94\x80\xe2\x94\x80 core \xe2\x94\x80\xe2\x94\x80"), 5u);
  EXPECT_FALSE(Has(help, "\x1b"));
  EXPECT_EQ(help.rfind("MARROWIN // CLAUDE CONFIGURATOR\n", 0), 0u);
  EXPECT_TRUE(Has(help, "\nplatform: config.modules \xc2\xb7 named agents: callsigns.help"));
  EXPECT_EQ(world.Out({"claude.HELP"}), help);
  EXPECT_EQ(world.Out({"claude:help"}), help);
  // With colour asked for, the roles are painted.
  EXPECT_TRUE(Has(world.Mw({"--port", "0", "claude.help", "--color"}).out, "\x1b[35m~\x1b[0m"));

  const struct {
    std::vector<std::string> line;
    std::string reply;
  } kUnknown[] = {
      {{"claude.doctor2"},
       "ERROR: unknown claude verb 'doctor2'.\ntry: claude.help \xc2\xb7 claude.doctor \xc2\xb7 claude.show \xc2\xb7 "
       "config.modules\n(a real Claude Code launch is `spawn claude [model]`; forced passthrough is `! claude ...`)"},
      {{"claude.profile"}, "ERROR: unknown claude verb 'profile'."},
      {{"claude.md.foo"}, "ERROR: unknown md verb 'foo'"},
      {{"claude.skills.foo"}, "ERROR: unknown skills verb 'foo'"},
      {{"claude.init.foo"}, "ERROR: unknown init verb 'foo'"},
      {{"claude.loadout.foo"}, "ERROR: unknown loadout verb"},
      {{"claude.profile.foo"}, "ERROR: claude.profile.foo <name>"},
      {{"claude.profile.foo", "x"}, "ERROR: unknown profile verb"},
      {{"claude.profile.save", "../x"}, "ERROR: claude.profile.save <name>"},
      {{"claude.backups", "later"}, "ERROR: claude.backups now|list"},
      {{"claude.startup.set", "boot", "maybe"}, "ERROR: claude.startup.set boot|gui|mcp on|off"},
      {{"claude.md.get", "elsewhere"}, "ERROR: md.* needs 'global' or 'project'"},
      {{"claude.gen", "ClaudeMD2"}, "ERROR: gen target: claudemd | agentsmd | Marrowinmd | skill <name>"},
      {{"claude.gen", "skill", "!!"}, "ERROR: claude.gen skill <name>"},
      {{"claude.md.set", "global", "--apply"}, "ERROR: provide content: claude.md.set global <content>"},
      {{"claude.loadout.order", "x"}, "ERROR: claude.loadout.order <ctx> <pos>"},
      {{"claude.loadout.add", "../up"}, "ERROR: not a context name: '../up'"},
  };
  for (const auto& c : kUnknown) {
    const std::string err = world.Err(c.line);
    EXPECT_EQ(err.rfind(c.reply, 0), 0u) << c.line[0] << " -> " << err;
  }
  // "init" alone is the hook status; "loadout" alone lists the loadout.
  EXPECT_EQ(world.Out({"claude.init"}), world.Out({"claude.init.status"}));
  EXPECT_TRUE(Has(world.Out({"claude.loadout"}),
                  "\xe2\x94\x80\xe2\x94\x80 CONTEXT LOADOUT \xe2\x94\x80\xe2\x94\x80\n(none \xe2\x80\x94 claude.loadout.add "
                  "<ctx>)\nthe LIST of names only"));
  // No mutating verb writes without --apply.
  for (const char* verb : {"claude.setup", "claude.bonestock", "claude.optimize", "claude.apply-prefs",
                           "claude.profile.default", "claude.skills.sync", "claude.init.harden"}) {
    const std::string out = world.Out({verb});
    EXPECT_TRUE(Has(out, "\xe2\x86\x92 preview only. --apply to commit.")) << verb << out;
  }
  EXPECT_TRUE(Has(world.Out({"claude.reset", "--apply"}), "nothing changed. commit with: claude.reset --confirm"));
  EXPECT_FALSE(std::filesystem::exists(world.claude()));
  EXPECT_FALSE(std::filesystem::exists(world.data() + "/claude-backups"));
}

TEST(ClaudeVerbs, DoctorHintsForEachFailingCheckAndFixRepairsTheSetupsOwn) {
  VerbsWorld world;
  WriteFile(world.claude() + "/skills/zz-mine/SKILL.md", "mine");
  const std::string before = world.Out({"claude.doctor"});
  const struct {
    const char* line;
    const char* hint;
  } kFailing[] = {
      {" ! resident        :9999 not answering", "mw boot"},
      {" \xe2\x9c\x97 mcp registry    Marrowin not registered as an MCP server", "mw claude.doctor --fix"},
      {" \xe2\x9c\x97 hook            no SessionStart hook", "mw claude.init.install --apply"},
      {" ! order           load order not canonical", "mw claude.skills.sync --apply"},
      {" \xe2\x9c\x97 global CLAUDE.md missing", "mw claude-setup"},
  };
  // Run without a resident of its own, the doctor probes the default port,
  // where the user's own resident may answer (./run.sh leaves one there):
  // then that row says so, with no hint, and only the others are checked.
  const bool usersResident = Has(before, "\n \xe2\x9c\x93 resident        :9999 answers /health \xe2\x80\x94 Marrowin ");
  for (const auto& c : kFailing) {
    if (usersResident && Has(c.line, "resident")) continue;
    const std::size_t at = before.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.line << "\n" << before;
    const std::size_t next = before.find('\n', at);
    EXPECT_EQ(before.substr(next + 1, 19 + std::string("\xe2\x86\x92 fix: ").size() + std::strlen(c.hint)),
              std::string(19, ' ') + "\xe2\x86\x92 fix: " + c.hint)
        << c.line;
  }
  EXPECT_TRUE(Has(before, "\n \xe2\x9c\x93 skills          1 enabled (0 shipped + 1 user) \xc2\xb7 0 disabled\n"));
  // What the user may leave unset is no warning.
  EXPECT_TRUE(Has(before, "\n \xe2\x9c\x93 knowledge pool  no context loadout set (optional"));
  EXPECT_TRUE(Has(before, "\n \xe2\x9c\x93 project CLAUDE.md none in " + world.work() + " (optional"));
  EXPECT_TRUE(Has(before, "\xe2\x86\x92 mw claude.doctor --fix applies the safe fixes above."));

  const auto fixed = world.Run({"claude.doctor", "--fix"});
  EXPECT_TRUE(Has(fixed.out, "applied green-safe fixes (claude-setup):\n[claude-setup] skills: 9 file(s) written")) << fixed.out;
  const std::string after = world.Out({"claude.doctor"});
  for (const char* green : {" \xe2\x9c\x93 mcp registry", " \xe2\x9c\x93 hook            SessionStart present (1 group \xc2\xb7 mode python)",
                            " \xe2\x9c\x93 order", " \xe2\x9c\x93 global CLAUDE.md managed block ok (1 pair)",
                            " \xe2\x9c\x93 skills          10 enabled (9 shipped + 1 user)"}) {
    EXPECT_TRUE(Has(after, green)) << green << "\n" << after;
  }
  // The registered program runs from the build folder, and answers.
  EXPECT_TRUE(Has(after, " \xe2\x9c\x93 mcp command     stable binary (" + std::string(MW_BINARY) + ") \xc2\xb7 Marrowin "))
      << after;

  // Two managed blocks, a second hook group, a deleted program, a stale
  // boot record: each names its fix.
  const std::string md = ReadFile(world.claude() + "/CLAUDE.md");
  WriteFile(world.claude() + "/CLAUDE.md", md + "\n\n# mine\n\n" + md);
  std::string settings = ReadFile(world.claude() + "/settings.json");
  settings.replace(settings.find("load_skills.py"), 14, "load_skills.py load_skills.py");
  WriteFile(world.claude() + "/settings.json", settings);
  WriteFile(world.claude() + "/hooks/last_load.json", "{\"ts\": \"" + std::string("2001-01-01 00:00:00") + "\", \"count\": 3}");
  std::string state = ReadFile(world.tools() + "/state");
  state.replace(state.find("Command: "), 9, "Command: /nowhere/mw");
  WriteFile(world.tools() + "/state", state.substr(0, state.find("Command: /nowhere/mw") + 20) + "\n  Args: mcp\n");
  const std::string broken = world.Out({"claude.doctor"});
  EXPECT_TRUE(Has(broken, " \xe2\x9c\x97 global CLAUDE.md 2 managed blocks (dupes) with a heading of yours between them "
                          "\xe2\x80\x94 remove all but one by hand (mw claude.md.get global)\n \xe2\x9c\x93 project"))
      << broken;
  // Groups are counted, not mentions of the loader.
  EXPECT_TRUE(Has(broken, " \xe2\x9c\x93 hook            SessionStart present (1 group \xc2\xb7 mode python)\n"));
  EXPECT_TRUE(Has(broken, "registered command is MISSING \xe2\x80\x94 mcp__Marrowin__* will NOT load next session (/nowhere/mw)\n" +
                              std::string(19, ' ') + "\xe2\x86\x92 fix: mw claude-setup"));
  EXPECT_TRUE(Has(broken, " \xe2\x9c\x93 evidence        last_load.json 2001-01-01 00:00:00 \xe2\x80\x94 3/10 skills (from last boot; refreshes next session)"));
  // The summary counts what it printed (a kind it printed none of is a
  // blank column, and its rule is as much shorter as the counts are longer).
  EXPECT_TRUE(std::regex_search(broken, std::regex("(?:\xe2\x94\x80){50,}(?: +\\d+ (?:\xe2\x9c\x93|!|\xe2\x9c\x97))+\n")))
      << broken;
}


TEST(ClaudeVerbs, MdEditingKeepsTheManagedBlock) {
  VerbsWorld world;
  ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 0);
  const std::string global = world.claude() + "/CLAUDE.md";
  const std::string md = ReadFile(global);
  const std::string end = "<!-- Marrowin:end -->";
  const std::string block = md.substr(md.find("<!-- Marrowin -->"), md.find(end) + end.size() - md.find("<!-- Marrowin -->"));
  // The reply is the file's bytes (the front door may end its line).
  EXPECT_EQ(world.Out({"claude.md.get", "global"}).rfind(md, 0), 0u);
  EXPECT_EQ(world.Out({"claude.md.get", "project"}), "OK: (no file at " + world.work() + "/CLAUDE.md)\n");

  const std::string preview = world.Out({"claude.md.set", "global", "some", "text"});
  EXPECT_TRUE(Has(preview, "+ user portion: 9 B  \xc2\xb7 managed block preserved byte-for-byte\n\xe2\x86\x92 preview only."));
  const auto set = world.Run({"claude.md.set", "global", "some", "text", "--apply"});
  EXPECT_TRUE(Has(set.out, "written. backup: ")) << set.out;
  EXPECT_EQ(ReadFile(global), "some text\n\n" + block + "\n");
  world.Run({"claude.md.append", "global", "more", "--apply"});
  EXPECT_EQ(ReadFile(global), "some text\n\nmore\n\n" + block + "\n");
  // The project file has no block: the content alone.
  EXPECT_TRUE(Has(world.Out({"claude.md.append", "project", "more"}), "+ user portion: 4 B\n"));
  world.Run({"claude.md.set", "project", "hello", "--apply"});
  EXPECT_EQ(ReadFile(world.work() + "/CLAUDE.md"), "hello\n");
  // Prose with backticks and $( ) is content, never run.
  world.Run({"claude.md.set", "project", "run `touch /tmp/x` and $(touch pwned)", "--apply"});
  EXPECT_EQ(ReadFile(world.work() + "/CLAUDE.md"), "run `touch /tmp/x` and $(touch pwned)\n");
  EXPECT_FALSE(std::filesystem::exists(world.work() + "/pwned"));

  // Two blocks: heal previews, then only backs the file up.
  WriteFile(global, block + "\n\n" + block + "\n");
  EXPECT_TRUE(Has(world.Out({"claude.md.heal"}), "2 managed block(s) found.\nwould collapse to 1 block"));
  EXPECT_TRUE(Has(world.Out({"claude.md.heal", "--apply"}), "backed up. run `mw claude-setup`"));
  EXPECT_EQ(Count(ReadFile(world.data() + "/claude-journal.jsonl"), "\"verb\":\"md.heal\""), 1u);
  // A CLAUDE.md that cannot be read is never replaced.
  WriteFile(global, "secret");
  ::chmod(global.c_str(), 0);
  if (::access(global.c_str(), R_OK) != 0) {
    EXPECT_EQ(world.Err({"claude.md.set", "global", "x", "--apply"}).rfind("ERROR: cannot read ", 0), 0u);
  }
  ::chmod(global.c_str(), 0644);
  EXPECT_EQ(ReadFile(global), "secret");
}

TEST(ClaudeVerbs, GeneratedDocumentsMatchTheirFixtures) {
  VerbsWorld world;
  const std::string project = world.root() + "/work/proj";
  std::filesystem::create_directories(project);
  auto inProject = [&](std::vector<std::string> words) {
    words.insert(words.begin(), {"--port", "0"});
    words.push_back("--no-color");
    std::vector<std::string> args = {MW_BINARY};
    args.insert(args.end(), words.begin(), words.end());
    return RunProgram(args, world.Env(), project);
  };
  EXPECT_TRUE(Has(inProject({"claude.gen", "CLAUDEMD"}).out, "claude.gen claudemd\n\xe2\x86\x92 " + project + "/CLAUDE.md  ("));
  EXPECT_TRUE(Has(inProject({"claude.gen", "claudemd", "--apply"}).out, "written. backup: "));
  EXPECT_EQ(ReadFile(project + "/CLAUDE.md"), Fixture("CLAUDE.md"));
  inProject({"claude.agents", "--apply"});
  EXPECT_EQ(ReadFile(project + "/AGENTS.md"), Fixture("AGENTS.md"));
  EXPECT_TRUE(Has(ReadFile(world.data() + "/claude-journal.jsonl"), "\"verb\":\"gen agentsmd\""));
  // Only the second word names the skill; the rest is its summary.
  inProject({"claude.gen", "skill", "My", "Formats", "JSON", "--apply"});
  EXPECT_EQ(ReadFile(world.claude() + "/skills/my/SKILL.md"), Fixture("my-SKILL.md"));
  EXPECT_TRUE(Has(inProject({"claude.skills.add", "notes", "Use this to keep notes", "--apply"}).out,
                  "scaffolded user skill 'notes'."));
  EXPECT_EQ(ReadFile(world.claude() + "/skills/notes/SKILL.md"), Fixture("notes-SKILL.md"));
  EXPECT_EQ(inProject({"claude.skills.add", "notes"}).err.rfind("ERROR: skill already exists: notes", 0), 0u);
  // The manifest reads the live state; its one clock line aside, a fixture.
  world.Run({"claude.loadout.add", "Marrowin-wiki", "--apply"});
  WriteFile(world.data() + "/.Marrowin/config/bot.cfg", "# crew\nada\n\nbob\n");
  WriteFile(world.data() + "/.Marrowin/bots/ada/.bot_wad.md", "wad");
  inProject({"claude.gen", "Marrowinmd", "--apply"});
  const std::string manifest = std::regex_replace(ReadFile(project + "/Marrowin.md"),
                                                  std::regex(R"(_rendered \d{4}-\d\d-\d\d \d\d:\d\d:\d\d_)"), "_rendered T_");
  EXPECT_EQ(manifest, Fixture("Marrowin.md"));
}

TEST(ClaudeVerbs, SkillsAndLoadout) {
  VerbsWorld world;
  ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 0);
  EXPECT_EQ(world.Out({"claude.skills.disable", "firewall", "--apply"}),
            "refusing to disable `firewall` (the reflex gate).\nadd --i-know to override.\n");
  const std::string skill = world.claude() + "/skills/marrowin-vc/SKILL.md";
  EXPECT_TRUE(Has(world.Out({"claude.skills.disable", "marrowin-vc"}), "- " + skill + " \xe2\x86\x92 " + skill + ".off"));
  EXPECT_TRUE(std::filesystem::exists(skill));
  EXPECT_TRUE(Has(world.Out({"claude.skills.disable", "marrowin-vc", "--apply"}), "done. (note: shipped skills"));
  EXPECT_FALSE(std::filesystem::exists(skill));
  EXPECT_TRUE(Has(world.Out({"claude.skills.disable", "marrowin-vc"}), "already disabled."));
  // The setup leaves a disabled shipped skill disabled.
  world.Mw({"claude-setup"});
  EXPECT_FALSE(std::filesystem::exists(skill));
  EXPECT_EQ(world.Err({"claude.skills.enable", "nope"}).rfind("ERROR: no such skill: nope", 0), 0u);
  const std::string table = world.Out({"claude.skills"});
  EXPECT_TRUE(Has(table, " on  firewall                shipped  ")) << table;
  EXPECT_TRUE(Has(table, "  #1  \xe2\x9c\x97not-loaded\n"));
  EXPECT_TRUE(Has(table, " off marrowin-vc             shipped  ")) << table;
  world.Run({"claude.skills.enable", "marrowin-vc", "--apply"});
  EXPECT_TRUE(std::filesystem::exists(skill));

  EXPECT_EQ(world.Out({"claude.skills.order", "firewall", "3"}),
            "firewall is pinned (first); order controls the middle band.\n");
  EXPECT_TRUE(Has(world.Out({"claude.skills.order", "marrowin-vc", "abc", "--apply"}),
                  "marrowin-vc \xe2\x86\x92 position 1\n"));
  EXPECT_EQ(ReadFile(world.data() + "/config/skill-order.cfg"), "marrowin-vc\n");
  const std::string order = world.Out({"claude.skills.order"});
  EXPECT_TRUE(Has(order, "  1. firewall\n  2. marrowin-vc\n")) << order;

  EXPECT_TRUE(Has(world.Out({"claude.loadout.add", "ctx1", "--apply"}), "+ ctx1 @ 1\nnote: context 'ctx1' not found on disk"));
  world.Run({"claude.loadout.add", "ctx2", "--apply"});
  EXPECT_TRUE(Has(world.Out({"claude.loadout.add", "ctx1", "--apply"}), "+ ctx1 @ 2"));
  EXPECT_EQ(ReadFile(world.data() + "/config/claude-loadout.cfg"), "ctx2\nctx1\n");
  world.Run({"claude.loadout.order", "ctx1", "0", "--apply"});
  EXPECT_EQ(ReadFile(world.data() + "/config/claude-loadout.cfg"), "ctx1\nctx2\n");
  EXPECT_EQ(world.Out({"claude.loadout.remove", "nope", "--apply"}), "not in the list.\n");
  std::filesystem::create_directories(world.data() + "/.contexts/ctx1");
  EXPECT_EQ(world.Out({"claude.loadout.health"}), "[{\"name\":\"ctx1\",\"exists\":true},{\"name\":\"ctx2\",\"exists\":false}]\n");
  EXPECT_TRUE(Has(world.Out({"claude.loadout.remove", "ctx2", "--apply"}), "- ctx2 (from the list only"));
  EXPECT_EQ(world.Out({"claude.loadout"}).find("  1. ctx1\nthe LIST"), std::string("\xe2\x94\x80\xe2\x94\x80 CONTEXT LOADOUT \xe2\x94\x80\xe2\x94\x80\n").size());
}

TEST(ClaudeVerbs, StartupSwitches) {
  VerbsWorld world;
  const std::string entry = world.home() + "/.config/autostart/Marrowin.desktop";
  EXPECT_TRUE(Has(world.Out({"claude.startup"}), " boot resident : off\n gui on boot   : off\n mcp registry  : off\n "
                                                 "workstyle     : (unset \xe2\x80\x94 owned by the workstyle window)\n"));
  EXPECT_EQ(world.Out({"claude.startup.set", "gui", "off", "--apply"}), "claude.startup.set gui off\napplied: gui off\n");
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(Has(world.Out({"claude.startup.set", "gui", "on", "--apply"}), "applied: gui on"));
  EXPECT_TRUE(Has(ReadFile(entry), "Exec=\"" + std::string(MW_BINARY) + "\" boot gui\n"));
  if (std::filesystem::exists("/usr/bin/desktop-file-validate")) {
    EXPECT_EQ(RunProgram({"/usr/bin/desktop-file-validate", entry}, world.Env(), "").exitCode, 0);
  }
  EXPECT_TRUE(Has(world.Out({"claude.startup"}), " boot resident : ON  (\"" + std::string(MW_BINARY) + "\" boot gui)\n gui on boot   : ON\n"));
  world.Run({"claude.startup.set", "gui", "off", "--apply"});
  EXPECT_TRUE(Has(ReadFile(entry), "Exec=\"" + std::string(MW_BINARY) + "\" boot\n"));
  world.Run({"claude.startup.set", "boot", "off", "--apply"});
  EXPECT_FALSE(std::filesystem::exists(entry));

  // mcp: probed first, so on twice and off twice both succeed; the stand-in
  // logs every call.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Has(world.Out({"claude.startup.set", "mcp", "on", "--apply"}), "applied: mcp on"));
  EXPECT_TRUE(Has(ReadFile(world.tools() + "/state"), "Command: " + std::string(MW_BINARY)));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Has(world.Out({"claude.startup.set", "mcp", "off", "--apply"}), "applied: mcp off"));
  EXPECT_FALSE(std::filesystem::exists(world.tools() + "/state"));
  EXPECT_EQ(Count(ReadFile(world.tools() + "/argv.log"), "mcp add"), 1u);
  EXPECT_EQ(Count(ReadFile(world.tools() + "/argv.log"), "mcp remove"), 1u);
  // Another program registered: removed, then added.
  WriteFile(world.tools() + "/state", "Marrowin:\n  Type: stdio\n  Command: /old/mw\n  Args: mcp\n");
  world.Run({"claude.startup.set", "mcp", "on", "--apply"});
  EXPECT_TRUE(Has(ReadFile(world.tools() + "/state"), "Command: " + std::string(MW_BINARY)));
  WriteFile(world.tools() + "/fail-add", "");
  WriteFile(world.tools() + "/state", "Marrowin:\n  Type: stdio\n  Command: /old/mw\n");
  EXPECT_EQ(world.Out({"claude.startup.set", "mcp", "on", "--apply"}),
            "claude mcp add FAILED (exit 3) \xe2\x80\x94 nothing changed. Is the `claude` CLI on PATH?\n");

  VerbsWorld bare(true, false);
  EXPECT_EQ(bare.Out({"claude.startup.set", "mcp", "off", "--apply"}),
            "claude mcp remove FAILED (exit 127) \xe2\x80\x94 nothing changed. Is the `claude` CLI on PATH?\n");
}


std::vector<std::string> Folders(const std::string& path, const std::string& prefix) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(path)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    const std::string name = entry.path().filename();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(ClaudeVerbs, UndoOfAChainPutsBackEveryOverwrittenFile) {
  VerbsWorld world;
  struct Before {
    std::string path, text;
    unsigned mode;
  };
  const std::vector<Before> before = {
      {world.claude() + "/CLAUDE.md", "my notes\n", 0640},
      {world.claude() + "/settings.json", "{\n  \"model\": \"mine\"\n}\n", 0600},
      {world.data() + "/config/skill-order.cfg", "marrowin-vc\n", 0644},
      {world.data() + "/config/claude-loadout.cfg", "old-ctx\n", 0604},
      {world.data() + "/config/claude-config.json", "{ \"persona\": \"mine\" }\n", 0600},
  };
  for (const Before& file : before) {
    WriteFile(file.path, file.text);
    ::chmod(file.path.c_str(), file.mode);
  }
  const std::string profile = world.data() + "/claude-profiles/p";
  WriteFile(profile + "/skill-order.cfg", "marrowin-mcp\n");
  WriteFile(profile + "/loadout.cfg", "from-profile\n");
  WriteFile(profile + "/prefs.json", "{}\n");
  WriteFile(profile + "/mode", "mw");

  EXPECT_TRUE(Has(world.Out({"claude.setup", "--apply"}), "setup complete.\n[claude-setup] skills: 9 file(s) written"));
  EXPECT_TRUE(Has(world.Out({"claude.md.set", "global", "hello", "--apply"}), "written."));
  EXPECT_TRUE(Has(world.Out({"claude.skills.order", "marrowin-memory", "1", "--apply"}), "order saved."));
  EXPECT_TRUE(Has(world.Out({"claude.loadout.add", "ctx", "--apply"}), "saved ("));
  EXPECT_TRUE(Has(world.Out({"claude.profile.load", "p", "--apply"}), "restored. run claude.apply-prefs"));
  const std::string journal = ReadFile(world.data() + "/claude-journal.jsonl");
  EXPECT_EQ(Count(journal, "\n"), 5u) << journal;
  const std::string changed = ReadFile(world.claude() + "/CLAUDE.md");

  const std::string preview = world.Out({"claude.undo", "5"});
  EXPECT_TRUE(Has(preview, "claude.undo 5\n\xe2\x80\xa2 ")) << preview;
  EXPECT_TRUE(Has(preview, "  profile.load\n") && Has(preview, "  claude-setup\n") && Has(preview, "\xe2\x86\x92 preview only."));
  EXPECT_EQ(ReadFile(world.claude() + "/CLAUDE.md"), changed);

  const std::string undone = world.Out({"claude.undo", "5", "--apply"});
  EXPECT_TRUE(Has(undone, "from 5 batch(es).")) << undone;
  for (const Before& file : before) {
    EXPECT_EQ(ReadFile(file.path), file.text) << file.path;
    EXPECT_EQ(ModeOf(file.path), file.mode) << file.path;
  }
  // Created files stay, named; the mode marker the profile wrote was new.
  EXPECT_TRUE(Has(undone, "were CREATED by the undone batch(es)"));
  for (const std::string& created : {world.home() + "/.config/autostart/Marrowin.desktop",
                                     world.claude() + "/skills/firewall/SKILL.md", world.claude() + "/hooks/skillifier.mode"}) {
    EXPECT_TRUE(Has(undone, "  \xc2\xb7 " + created + "\n")) << created << undone;
    EXPECT_TRUE(std::filesystem::exists(created));
  }
  // What undo overwrote is kept, with a manifest, and named.
  const std::vector<std::string> kept = Folders(world.data() + "/claude-backups", "undo-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(Has(undone, "kept in " + kept[0]));
  const std::string folder = world.data() + "/claude-backups/" + kept[0];
  const std::string manifest = ReadFile(folder + "/manifest.tsv");
  const std::size_t line = manifest.find("\t" + world.claude() + "/CLAUDE.md\n");
  ASSERT_NE(line, std::string::npos) << manifest;
  const std::size_t start = manifest.rfind('\n', line);
  EXPECT_EQ(ReadFile(folder + "/" + manifest.substr(start == std::string::npos ? 0 : start + 1,
                                                    line - (start == std::string::npos ? 0 : start + 1))),
            changed);
  EXPECT_EQ(ModeOf(folder), 0700u);
  // The journal is left as it was: the same walk again.
  EXPECT_EQ(ReadFile(world.data() + "/claude-journal.jsonl"), journal);

  // Counts below one undo one batch; an empty journal has nothing to undo.
  EXPECT_TRUE(Has(world.Out({"claude.undo", "0"}), "claude.undo 1\n"));
  EXPECT_TRUE(Has(world.Out({"claude.undo", "-3"}), "claude.undo 1\n"));
  VerbsWorld empty;
  EXPECT_EQ(empty.Out({"claude.undo", "--apply"}), "nothing to undo.\n");
}

TEST(ClaudeVerbs, BackupRevertResetBonestockAndProfiles) {
  VerbsWorld world;
  const std::string snapshot = world.data() + "/config/preconfig-backup";
  WriteFile(world.claude() + "/skills/mine/SKILL.md", "mine");
  WriteFile(world.claude() + "/settings.json", "{\"key\": \"sk-secret\"}\n");
  EXPECT_TRUE(Has(world.Out({"claude.backup", "--force"}), "\xe2\x86\x92 preview only."));
  EXPECT_FALSE(std::filesystem::exists(snapshot));
  EXPECT_TRUE(Has(world.Out({"claude.backup", "--apply"}), "pre-configurator state captured \xe2\x86\x92 " + snapshot));
  EXPECT_EQ(ReadFile(snapshot + "/CLAUDE.md.absent"), "1");
  EXPECT_EQ(ReadFile(snapshot + "/settings.json"), "{\"key\": \"sk-secret\"}\n");
  EXPECT_EQ(ReadFile(snapshot + "/skills.list"), "mine\n");
  EXPECT_TRUE(Has(ReadFile(snapshot + "/backup.meta"), "\nmcp=0\n"));
  EXPECT_EQ(ModeOf(snapshot), 0700u);
  EXPECT_EQ(ModeOf(snapshot + "/settings.json"), 0600u);
  EXPECT_TRUE(Has(world.Out({"claude.backup", "--apply"}), "pre-configurator backup already exists \xe2\x80\x94 kept pristine. "
                                                           "(claude.backup --force overwrites it with the CURRENT state)"));

  // The configurator runs; the user writes a CLAUDE.md and a skill of their own.
  ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 0);
  WriteFile(world.claude() + "/skills/later/SKILL.md", "later");
  const std::string revertPreview = world.Out({"claude.revert"});
  EXPECT_TRUE(Has(revertPreview, "restore the pre-configurator Claude state captured ts=")) << revertPreview;
  EXPECT_TRUE(Has(revertPreview, "PROTECTED (never touched): memory + wiki contexts \xc2\xb7 user skills \xc2\xb7 profiles.\n"
                                 "\xe2\x86\x92 preview only."));
  const std::string reverted = world.Out({"claude.revert", "--apply"});
  EXPECT_TRUE(Has(reverted, "reverted to pre-configurator state \xc2\xb7 9 Marrowin skill(s) disabled.\nrestore point: revert-"))
      << reverted;
  EXPECT_EQ(ReadFile(world.claude() + "/settings.json"), "{\"key\": \"sk-secret\"}\n");
  EXPECT_TRUE(std::filesystem::exists(world.claude() + "/skills/firewall/SKILL.md.off"));
  EXPECT_EQ(ReadFile(world.claude() + "/skills/later/SKILL.md"), "later");
  EXPECT_FALSE(std::filesystem::exists(world.tools() + "/state"));
  EXPECT_FALSE(std::filesystem::exists(world.home() + "/.config/autostart/Marrowin.desktop"));
  // The skill renames are in the revert's set: undo names them.
  const std::string journal = ReadFile(world.data() + "/claude-journal.jsonl");
  EXPECT_TRUE(Has(journal.substr(journal.rfind("\"verb\":\"revert-preconfig\"")), "firewall/SKILL.md.off"));
  // A forced capture now replaces the absent marker with the file.
  WriteFile(world.claude() + "/CLAUDE.md", "now mine\n");
  world.Run({"claude.backup", "--force", "--apply"});
  EXPECT_EQ(ReadFile(snapshot + "/CLAUDE.md"), "now mine\n");
  EXPECT_FALSE(std::filesystem::exists(snapshot + "/CLAUDE.md.absent"));

  const std::string resetPreview = world.Out({"claude.reset"});
  EXPECT_TRUE(Has(resetPreview, "MARROWIN // CLAUDE CONFIGURATOR \xe2\x94\x80 RESET\nPROTECTED (never touched):\n"));
  EXPECT_TRUE(Has(resetPreview, "\nnothing changed. commit with: claude.reset --confirm"));
  world.Run({"claude.loadout.add", "ctx", "--apply"});
  const std::string reset = world.Out({"claude.reset", "--confirm"});
  EXPECT_TRUE(Has(reset, "\nreset complete. backup: reset-")) << reset;
  EXPECT_EQ(ReadFile(world.data() + "/config/claude-loadout.cfg"), "");
  EXPECT_EQ(ReadFile(world.data() + "/config/skill-order.cfg"), "");
  EXPECT_EQ(ReadFile(world.claude() + "/hooks/skillifier.mode"), "python");
  EXPECT_EQ(ReadFile(world.data() + "/config/claude-config.json"),
            "{\n  \"$schema\": \"./claude-config.schema.json\",\n  \"_comment\": \"ClaudeConfigurator preferences "
            "\xe2\x80\x94 the engine reads, writes, and APPLIES these. Edit by hand or via claude.* verbs.\",\n"
            "  \"persona\": \"generic\",\n  \"skillifier\": \"python\",\n  \"color\": true,\n"
            "  \"startup\": { \"boot\": true, \"mcp\": true, \"gui\": false },\n  \"loadout\": [],\n"
            "  \"skillOrder\": [],\n  \"disabledSkills\": []\n}\n");
  EXPECT_EQ(Folders(world.data() + "/claude-backups", "reset-").size(), 1u);
  const std::string bonestock = world.Out({"claude.bonestock", "--apply"});
  EXPECT_TRUE(Has(bonestock, "\nbone-stock config restored. backup: bonestock-")) << bonestock;
  EXPECT_EQ(ReadFile(world.data() + "/config/claude-loadout.cfg"), "Marrowin-wiki\n");
  EXPECT_TRUE(Has(world.Out({"claude.doctor"}), " \xe2\x9c\x93 knowledge pool  Marrowin-wiki in default loadout"));

  // Backups: on demand without --apply; the list names every set.
  const std::string now = world.Out({"claude.backups", "now"});
  EXPECT_TRUE(std::regex_search(now, std::regex("^snapshot \\d{8}T\\d{6}Z(-\\d+)? written.\n$"))) << now;
  EXPECT_TRUE(Has(world.Out({"claude.backups"}), "\xe2\x94\x80\xe2\x94\x80 BACKUPS \xe2\x94\x80\xe2\x94\x80\n  "));

  // Profiles.
  EXPECT_EQ(world.Out({"claude.profile.list"}), "\xe2\x94\x80\xe2\x94\x80 PROFILES \xe2\x94\x80\xe2\x94\x80\n(none \xe2\x80\x94 "
                                                "claude.profile.save <name> --apply)\n");
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Has(world.Out({"claude.profile.save", "work", "--apply"}), "saved to "));
  EXPECT_EQ(world.Out({"claude.profile.list"}), "\xe2\x94\x80\xe2\x94\x80 PROFILES \xe2\x94\x80\xe2\x94\x80\n  work\n");
  const std::string saved = world.data() + "/claude-profiles/work";
  EXPECT_EQ(ModeOf(saved), 0700u);
  EXPECT_EQ(ModeOf(saved + "/prefs.json"), 0600u);
  EXPECT_EQ(ReadFile(saved + "/mode"), "python");
  EXPECT_TRUE(Has(ReadFile(saved + "/prefs.json"), "\"loadout\": [\"Marrowin-wiki\"],"));
  const std::string exported = world.Out({"claude.profile.export", "work"});
  EXPECT_EQ(exported.rfind("# Marrowin Claude profile \xe2\x80\x94 work\n\n_exported ", 0), 0u);
  EXPECT_TRUE(Has(exported, "## skill order\n\n```\n```\n\n## loadout\n\n```\nMarrowin-wiki\n```\n\n## prefs\n\n```json\n{\n"));
  EXPECT_EQ(world.Err({"claude.profile.load", "missing"}), "ERROR: no such profile: missing\n");
  EXPECT_TRUE(Has(world.Out({"claude.profile.default", "--apply"}), "defaults written to prefs."));
  EXPECT_TRUE(Has(ReadFile(world.data() + "/config/claude-config.json"), "\"loadout\": [\"Marrowin-wiki\"],"));
}

TEST(ClaudeVerbs, CommittingFormsOnlyForConsoleCliAndMcp) {
  VerbsWorld world;
  ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 0);
  WorldResident resident(world);
  ASSERT_TRUE(resident.Answers());
  const std::string global = world.claude() + "/CLAUDE.md";
  const std::string md = ReadFile(global);
  const std::string journal = ReadFile(world.data() + "/claude-journal.jsonl");
  const std::string refusal = "ERROR: claude.md.set writes only from the console, the command line or mcp";
  EXPECT_EQ(resident.Interp("ada", "claude.md.set global x --apply"), refusal);
  EXPECT_EQ(resident.Interp("ada", "claude:md.set global x --apply"), refusal);
  for (const char* line : {"claude.backups now", "claude.reset --confirm", "claude.doctor --fix", "claude.undo --apply",
                           "claude.startup.set mcp off --apply", "claude.loadout.foo --apply"}) {
    EXPECT_EQ(resident.Interp("ada", line).rfind("ERROR: claude.", 0), 0u) << line;
  }
  EXPECT_EQ(ReadFile(global), md);
  EXPECT_EQ(ReadFile(world.data() + "/claude-journal.jsonl"), journal);
  EXPECT_TRUE(std::filesystem::exists(world.tools() + "/state"));
  // Read-only forms answer anyone; the hook output of a stranger leaves the
  // session-start record alone.
  EXPECT_EQ(resident.Interp("ada", "claude.status").rfind("claude: ", 0), 0u);
  EXPECT_EQ(resident.Interp("ada", "claude.emit-context").rfind("{\"hookSpecificOutput\"", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(world.claude() + "/hooks/last_load.json"));
  // The command line (cli) and /interp's own caller (mcp) commit.
  const auto cli = resident.Run({"claude.md.set", "global", "hello", "--apply"});
  EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
  EXPECT_EQ(ReadFile(global).rfind("hello\n\n<!-- Marrowin -->", 0), 0u);
  EXPECT_TRUE(Has(resident.Interp("", "claude.loadout.add from-mcp --apply"), "saved ("));
  EXPECT_EQ(resident.Interp("mcp", "claude.status"), "bot name is reserved");
  // The turn of a claude verb is "claude:" + the verb and its arguments.
  resident.Run({"claude:md.get", "global"});
  EXPECT_TRUE(Has(resident.Run({"fssys:turns"}).out, "  claude:md.get global --no-color  ("));
}

TEST(ClaudeVerbs, TwentyConcurrentLoadoutAddsKeepEveryEntry) {
  VerbsWorld world;
  WorldResident resident(world);
  ASSERT_TRUE(resident.Answers());
  std::vector<std::thread> runs;
  for (int i = 0; i < 20; ++i) {
    runs.emplace_back([&, i] {
      const std::string ctx = "ctx" + std::to_string(i);
      if (i % 2 == 0) resident.Run({"claude.loadout.add", ctx, "--apply"});
      else world.Run({"claude.loadout.add", ctx, "--apply"});
    });
  }
  for (std::thread& run : runs) run.join();
  std::set<std::string> entries;
  std::istringstream in(ReadFile(world.data() + "/config/claude-loadout.cfg"));
  for (std::string line; std::getline(in, line);) entries.insert(line);
  EXPECT_EQ(entries.size(), 20u);
}

}  // namespace
