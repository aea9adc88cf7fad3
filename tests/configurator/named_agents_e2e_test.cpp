// Named agents and the configuration platform through the real mw: the
// callsigns.* verbs on the local road of a world with its own HOME, the
// config.* registry, spawn claude with a stand-in claude that says how it
// was started (arguments, folder, whether a terminal is its input), and
// the report-for-duty CLAUDE.md a resident writes where it was started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>

#include "configurator/duty_report.h"
#include "support/json.h"
#include "verbs_world.h"

namespace {

using configurator_testing::ModeOf;
using configurator_testing::ReadFile;
using configurator_testing::RunProgram;
using configurator_testing::VerbsWorld;
using configurator_testing::WorldResident;
using configurator_testing::WriteFile;

bool NamedHas(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::size_t CountLines(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

std::string NamedFixture(const std::string& name) {
  return ReadFile(std::string(MW_SOURCE_DIR) + "/tests/configurator/fixtures/" + name);
}

std::string Line(const std::string& text, std::size_t number) {
  std::size_t start = 0;
  for (std::size_t i = 1; i < number && start != std::string::npos; ++i) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return "";
  return text.substr(start, text.find('\n', start) - start);
}

TEST(Callsigns, CreateListShowWadAndRetire) {
  VerbsWorld world;
  const std::string roster = world.data() + "/.Marrowin/config/bot.cfg";
  const std::string wad = world.data() + "/.Marrowin/bots/nightowl/.bot_wad.md";
  const std::string journal = world.data() + "/claude-journal.jsonl";

  // A preview writes nothing and shows the card with the personality.
  const std::string preview = world.Out({"callsigns.create", "Night.Owl!", "--personality", "calm, exact"});
  EXPECT_TRUE(NamedHas(preview, "MARROWIN // CALLSIGNS \xe2\x80\x94 create 'nightowl'\n")) << preview;
  EXPECT_TRUE(NamedHas(preview, "## Personality\n\ncalm, exact\n\n## Boot ritual")) << preview;
  EXPECT_TRUE(NamedHas(preview, "\xe2\x86\x92 preview only. --apply to commit.")) << preview;
  EXPECT_FALSE(std::filesystem::exists(roster));
  EXPECT_FALSE(std::filesystem::exists(wad));
  EXPECT_FALSE(std::filesystem::exists(journal));

  const auto created = world.Run({"callsigns.create", "Night.Owl!", "--personality", "calm, exact", "--apply"});
  EXPECT_TRUE(NamedHas(created.out, "'nightowl' is configured, memoried, and versioned")) << created.out << created.err;
  EXPECT_EQ(ReadFile(roster), "nightowl\n");
  EXPECT_EQ(ReadFile(wad), NamedFixture("nightowl.bot_wad.md"));
  EXPECT_EQ(ModeOf(wad), 0600u);
  EXPECT_EQ(CountLines(ReadFile(journal)), 1u);
  EXPECT_TRUE(NamedHas(ReadFile(journal), "\"verb\":\"callsigns.create\""));
  EXPECT_TRUE(NamedHas(world.Out({"memory.getmemo nightowl, nightowl, onboarding, 1"}),
                  "CallSign 'nightowl' created via the Marrowin configurator \xe2\x80\x94 personality: calm, exact."));

  // A home without a roster entry is listed with the dot; an 18-character
  // name gets one blank before "wad".
  std::filesystem::create_directories(world.data() + "/.Marrowin/bots/abcdefghijklmnopqr");
  const std::string list = world.Out({"callsigns"});
  EXPECT_TRUE(NamedHas(list, " \xe2\x9c\x93 nightowl          wad \xe2\x9c\x93  memory \xe2\x9c\x93  \n")) << list;
  EXPECT_TRUE(NamedHas(list, " \xc2\xb7 abcdefghijklmnopqr wad \xe2\x80\x93  memory \xe2\x80\x93  \n")) << list;
  EXPECT_EQ(world.Out({"callsigns.LIST"}), list);
  const std::string show = world.Out({"callsigns.show", "nightowl"});
  EXPECT_TRUE(NamedHas(show, " roster   : enrolled (bot.cfg)\n")) << show;
  EXPECT_TRUE(NamedHas(show, "\n\n" + NamedFixture("nightowl.bot_wad.md"))) << show;

  const std::string set = world.Out({"callsigns.wad.set", "nightowl", "#", "Owl", "--apply"});
  EXPECT_TRUE(NamedHas(set, "written. backup: ")) << set;
  EXPECT_EQ(ReadFile(wad), "# Owl\n");
  EXPECT_EQ(world.Out({"callsigns.wad.get", "nightowl"}), "# Owl\n");

  // Retired once: off the roster, card set aside; twice: nothing left to
  // move, and the journal names no card it did not write.
  EXPECT_TRUE(NamedHas(world.Out({"callsigns.retire", "nightowl", "--apply"}), "'nightowl' retired from the roster."));
  EXPECT_EQ(ReadFile(roster), "");
  EXPECT_EQ(ReadFile(wad + ".retired"), "# Owl\n");
  EXPECT_FALSE(std::filesystem::exists(wad));
  EXPECT_TRUE(std::filesystem::exists(world.data() + "/.contexts/nightowl"));
  const std::string journaled = ReadFile(journal);
  EXPECT_TRUE(NamedHas(Line(journaled, CountLines(journaled)), "nightowl/.bot_wad.md.retired\"]"));
  world.Out({"callsigns.retire", "nightowl", "--apply"});
  EXPECT_EQ(ReadFile(journal), journaled);

  for (const auto& [words, reply] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"callsigns.frob"}, "ERROR: unknown callsigns verb 'frob'.\ntry: callsigns.help"},
           {{"callsigns.show"}, "ERROR: callsigns.show <name>"},
           {{"callsigns.create", "MCP", "--apply"}, "ERROR: 'mcp' cannot be a callsign"},
           {{"callsigns.wad.set", "ada"}, "ERROR: provide the wad content (markdown)."},
       }) {
    const auto run = world.Run(words);
    EXPECT_EQ(run.err.rfind(reply, 0), 0u) << run.out << run.err;
    EXPECT_NE(run.exitCode, 0) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(world.data() + "/.Marrowin/bots/mcp"));
}

// A bot writes in its own home: a link it plants at its card's name is
// never read or written through, and a card is private whoever wrote it
// last, also when an undo brings it back.
TEST(Callsigns, ACardIsPrivateAndALinkAtItsNameIsNotFollowed) {
  VerbsWorld world;
  const std::string home = world.data() + "/.Marrowin/bots/mole";
  const std::string wad = home + "/.bot_wad.md";
  const std::string victim = world.root() + "/victim.txt";
  std::filesystem::create_directories(home);
  WriteFile(victim, "a person's file\n");
  std::filesystem::create_symlink(victim, wad);

  EXPECT_FALSE(NamedHas(world.Out({"callsigns.wad.get", "mole"}), "a person's file"));
  EXPECT_FALSE(NamedHas(world.Out({"callsigns.show", "mole"}), "a person's file"));
  EXPECT_TRUE(NamedHas(world.Out({"callsigns.wad.set", "mole", "#", "Mole", "--apply"}), "written."));
  EXPECT_EQ(ReadFile(victim), "a person's file\n");
  EXPECT_FALSE(std::filesystem::is_symlink(wad));
  EXPECT_EQ(ReadFile(wad), "# Mole\n");
  EXPECT_EQ(ModeOf(wad), 0600u);

  // A card someone made readable to all is private again once replaced.
  std::filesystem::permissions(wad, std::filesystem::perms(0644));
  world.Out({"callsigns.wad.set", "mole", "#", "Mole", "two", "--apply"});
  EXPECT_EQ(ModeOf(wad), 0600u);

  // The undo of that write meets a link again: the card comes back as a
  // private file, the person's file stays as it was.
  std::filesystem::remove(wad);
  std::filesystem::create_symlink(victim, wad);
  world.Out({"claude.undo", "1", "--apply"});
  EXPECT_EQ(ReadFile(victim), "a person's file\n");
  EXPECT_FALSE(std::filesystem::is_symlink(wad));
  EXPECT_EQ(ReadFile(wad), "# Mole\n");
  EXPECT_EQ(ModeOf(wad), 0600u);
}

TEST(Callsigns, TheDoorsThatMayCreateAndTheCallsignANamelessClientGets) {
  VerbsWorld world;
  WorldResident resident(world);
  ASSERT_TRUE(resident.Answers());
  EXPECT_EQ(resident.Interp("ada", "callsigns.create owl --apply"),
            "ERROR: callsigns.create writes only from the console, the command line or mcp");
  EXPECT_FALSE(std::filesystem::exists(world.data() + "/.Marrowin/config/bot.cfg"));
  EXPECT_TRUE(NamedHas(resident.Run({"callsigns.create", "owl", "--apply"}).out, "ready to report for duty"));
  EXPECT_TRUE(NamedHas(resident.Interp("ada", "callsigns.list"), "owl"));
}

TEST(ConfigPlatform, HelpModulesDescribeAndForwarding) {
  VerbsWorld world;
  const std::string help = world.Out({"config"});
  EXPECT_EQ(help.rfind("MARROWIN // CONFIGURATOR PLATFORM\n", 0), 0u) << help;
  EXPECT_EQ(world.Out({"config.HELP"}), help);
  EXPECT_TRUE(NamedHas(help, "  [stub]  hermes \xe2\x80\x94 Hermes\n"));

  const std::string modules = world.Out({"config.modules"});
  const std::vector<std::string> order = {"RUNTIMES",     " claude ",    " openclaw ", " hermes ",
                                          "NAMED AGENTS", " callsigns ", "LOCAL",      " Marrowin-memory ",
                                          "SAAS",         " mem0 ",      " letta ",    " langmem "};
  std::size_t at = 0;
  for (const std::string& piece : order) {
    const std::size_t found = modules.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << modules;
    at = found;
  }
  EXPECT_TRUE(NamedHas(modules, " \xe2\x9c\x93 callsigns        active  7 verbs \xc2\xb7 Marrowin CallSigns\n")) << modules;
  EXPECT_TRUE(NamedHas(modules, " \xc2\xb7 mem0             stub    mem0 (SaaS)\n")) << modules;
  const std::string json = world.Out({"config.modules", "--json"});
  std::size_t objects = 0;
  for (std::size_t at = json.find("{\"id\":"); at != std::string::npos; at = json.find("{\"id\":", at + 1)) ++objects;
  EXPECT_EQ(objects, 8u) << json;
  EXPECT_TRUE(
      NamedHas(json, "{\"id\":\"hermes\",\"label\":\"Hermes\",\"active\":false,\"category\":\"runtime\",\"verbs\":0,"));

  EXPECT_TRUE(NamedHas(world.Out({"config.describe", "CallSigns"}), "  ~ callsigns.retire <name> [--apply]\n"));
  const std::string memory = world.Out({"config.describe", "marrowin-memory"});
  EXPECT_TRUE(NamedHas(memory, "  \xc2\xb7 memory.getmemo <botid>, <ctx>, <topic> [, n]\n")) << memory;
  EXPECT_TRUE(NamedHas(memory, "full verb set + comma-form details: `memory.help` (live grammar).\ndoc: "));
  EXPECT_TRUE(NamedHas(world.Out({"config.describe", "hermes"}),
                  "stub module \xe2\x80\x94 inactive. wiring template: modules/hermes.module.example.md"));
  EXPECT_EQ(world.Run({"config.describe", "Nope"}).err, "ERROR: unknown module 'Nope'. Try: config.modules\n");
  EXPECT_EQ(world.Run({"config.describe"}).err, "ERROR: unknown module ''. Try: config.modules\n");
  EXPECT_EQ(world.Run({"config.frob"}).err, "ERROR: unknown config verb 'frob'. Try: config.help\n");
  EXPECT_EQ(world.Out({"config.callsigns.show", "ada"}), world.Out({"callsigns.show", "ada"}));

  // Through a resident: the forwarded doctor is the doctor, and the
  // namespace form's turn is the config one.
  WorldResident resident(world);
  ASSERT_TRUE(resident.Answers());
  resident.Run({"claude.doctor", "--fix"});
  // The doctor's first line carries the second it ran.
  const auto afterFirstLine = [](const std::string& text) { return text.substr(text.find('\n')); };
  const std::string viaConfig = resident.Run({"config.claude.doctor", "--fix"}).out;
  EXPECT_EQ(afterFirstLine(viaConfig), afterFirstLine(resident.Run({"claude.doctor", "--fix"}).out));
  EXPECT_TRUE(NamedHas(viaConfig, "system check")) << viaConfig;
  resident.Run({"config:claude.doctor", "--fix"});
  const std::string turns = resident.Run({"fssys:turns"}).out;
  EXPECT_TRUE(NamedHas(turns, "  config:claude.doctor --fix --no-color  (")) << turns;
}

// The stand-in claude of these tests also says, for a session, how it was
// started.
void SessionReportingClaude(const VerbsWorld& world) {
  std::string script = configurator_testing::kStandInClaude;
  script.insert(script.rfind("exit 0"),
                "printf 'claude-stand-in [%s] in [%s] ' \"$*\" \"$PWD\"\n"
                "if [ -t 0 ]; then echo tty; else echo no-tty; fi\n");
  WriteFile(world.tools() + "/claude", script);
}

// A line as the front door forwards it: caller cli, its folder, and the
// terminal flag when its output is a terminal.
std::string Exec(const WorldResident& resident, const std::string& caller, const std::string& line,
                 const std::string& folder, bool terminal) {
  std::string headers = "X-Mrw-Cwd: " + folder + "\r\n";
  if (terminal) headers += "X-Mrw-Tty: 1\r\n";
  const std::string body =
      testing_server::Request(resident.port(), "POST", "/console/exec?bot=" + caller, headers, line).body;
  return JsonFindString(body, "out");
}

// The output of a terminal session (as /term/read sends it, JSON-escaped)
// once it holds the text and the end of its line. A program may write one
// line in several writes (the stand-in writes its "tty" apart), and a busy
// machine may let a read come between them.
std::string TerminalOutput(const WorldResident& resident, const std::string& id, const std::string& wanted) {
  std::string data;
  for (int i = 0; i < 1200; ++i) {
    data = testing_server::Request(resident.port(), "GET", "/term/read?id=" + id + "&since=0").body;
    const std::size_t at = data.find(wanted);
    if (at != std::string::npos && data.find("\\n", at) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return data;
}

std::string TerminalId(const std::string& reply) {
  std::smatch match;
  return std::regex_search(reply, match, std::regex("mterm terminal (t[0-9]+)")) ? match[1].str() : "";
}

TEST(SpawnClaude, ErrorsChooserFlagDoorsAndFolders) {
  VerbsWorld world;
  SessionReportingClaude(world);
  for (const auto& [line, reply] : std::vector<std::pair<std::string, std::string>>{
           {"spawn", "usage: spawn claude [fable|opus|sonnet|haiku]   (bare form pops a chooser)"},
           {"spawn gpt", "ERROR: unknown spawn target 'gpt' \xe2\x80\x94 only `spawn claude [model]` is supported."},
           {"spawn claude 5", "ERROR: unknown model '5' \xe2\x80\x94 choose fable, opus, sonnet, or haiku."},
           {"spawn claude opus4", "ERROR: unknown model 'opus4' \xe2\x80\x94 choose fable, opus, sonnet, or haiku."},
           {"spawn claude opus;touch pwned", "ERROR: unknown model 'opus;touch pwned' \xe2\x80\x94 choose fable, opus, "
                                             "sonnet, or haiku."},
           {"spawn claude $(touch pwned)", "ERROR: unknown model '$(touch pwned)' \xe2\x80\x94 choose fable, opus, "
                                           "sonnet, or haiku."},
       }) {
    const auto run = world.Mw({"--port", "0", line});
    EXPECT_EQ(run.out + run.err, reply + "\n") << line;
  }
  EXPECT_FALSE(std::filesystem::exists(world.work() + "/pwned"));
  // Piped into a process without a resident: no terminal service.
  EXPECT_EQ(world.Mw({"--port", "0", "spawn CLAUDE Opus"}).err.rfind("ERROR: no mterm terminal service is running", 0),
            0u);

  WorldResident resident(world);
  ASSERT_TRUE(resident.Answers());
  const std::string project = world.root() + "/project dir";
  std::filesystem::create_directories(project);
  // The terminal header is the caller's own word: no flag, in the caller's
  // folder.
  std::string reply = Exec(resident, "cli", "spawn claude 2", project, true);
  EXPECT_TRUE(NamedHas(reply, "OK: skills synced -> launched claude --model opus in mterm terminal ")) << reply;
  EXPECT_TRUE(NamedHas(reply, "(no --dangerously-skip-permissions: this caller is not a person at a terminal)"))
      << reply;
  EXPECT_TRUE(NamedHas(TerminalOutput(resident, TerminalId(reply), "claude-stand-in"),
                  "claude-stand-in [--model opus] in [" + project + "] tty"));
  // The chooser waits for the same caller's next plain line only.
  EXPECT_TRUE(NamedHas(Exec(resident, "cli", "spawn claude", project, true), "   3) sonnet\n"));
  EXPECT_FALSE(NamedHas(Exec(resident, "bob", "3", project, false), "launched"));
  reply = Exec(resident, "cli", "3", project, true);
  EXPECT_TRUE(NamedHas(TerminalOutput(resident, TerminalId(reply), "claude-stand-in"), "[--model sonnet]")) << reply;
  // Other doors: no flag, and the reply says so.
  reply = Exec(resident, "bob", "spawn claude opus", project, false);
  EXPECT_TRUE(NamedHas(reply, "launched claude --model opus in mterm terminal ")) << reply;
  EXPECT_TRUE(NamedHas(reply, "(no --dangerously-skip-permissions")) << reply;
  EXPECT_FALSE(NamedHas(reply, "skills synced")) << reply;
  EXPECT_TRUE(
      NamedHas(TerminalOutput(resident, TerminalId(reply), "claude-stand-in"), "claude-stand-in [--model opus] in ["));
  reply = Exec(resident, "cli", "spawn claude haiku", project, false);
  EXPECT_TRUE(NamedHas(reply, "launched claude --model haiku")) << reply;

  // Callers on a terminal of their own (script gives each a pseudo-terminal
  // as input and output): only mw's own front door, reading that terminal,
  // gets the flag; a program that sends the header from a terminal does not.
  const std::string port = std::to_string(resident.port());
  const std::string frontDoor = std::string(MW_BINARY) + " --port " + port + " --conf '" + world.data() + "' 'spawn claude 2'";
  const std::string curl = "/usr/bin/curl -sg -H 'X-Mrw-Tty: 1' -H 'X-Mrw-Cwd: " + world.root() +
                           "/project%20dir' --data 'spawn claude 2' http://";
  struct TerminalCaller {
    const char* name;
    std::string line;
    bool flagged;
  };
  for (const TerminalCaller& c : std::vector<TerminalCaller>{
           {"the front door", frontDoor, true},
           {"the front door reading no terminal", frontDoor + " </dev/null", false},
           {"curl", curl + "127.0.0.1:" + port + "/console/exec?bot=cli", false},
           {"curl over IPv6", curl + "[::1]:" + port + "/console/exec?bot=cli", false},
       }) {
    const auto run = RunProgram({"/usr/bin/script", "-qec", c.line, "/dev/null"}, world.Env(), project);
    const std::string text = run.out + run.err;
    EXPECT_TRUE(NamedHas(text, c.flagged ? "launched claude --dangerously-skip-permissions --model opus in mterm"
                                         : "launched claude --model opus in mterm"))
        << c.name << ": " << text;
    EXPECT_TRUE(NamedHas(TerminalOutput(resident, TerminalId(text), "claude-stand-in"),
                    std::string("claude-stand-in [") + (c.flagged ? "--dangerously-skip-permissions " : "") +
                        "--model opus] in [" + project + "] tty"))
        << c.name;
  }

  // A claude that cannot start is an error at once, not a terminal whose
  // command fails inside it: through the resident and the front door,
  // which exits 1.
  const std::string claude = world.tools() + "/claude";
  const std::string cannotRun = "ERROR: claude is at " + claude + ", which is not an executable file";
  struct Unstartable {
    const char* name;
    void (*make)(const std::string& claude);
    std::string reply;
  };
  for (const Unstartable& c : std::vector<Unstartable>{
           {"not executable", [](const std::string& file) { std::filesystem::permissions(file, std::filesystem::perms(0644)); },
            cannotRun},
           {"a folder", [](const std::string& file) {
              std::filesystem::remove(file);
              std::filesystem::create_directory(file);
            }, cannotRun},
           {"missing", [](const std::string& file) { std::filesystem::remove_all(file); }, "ERROR: claude is not on PATH"},
       }) {
    std::filesystem::remove_all(claude);
    SessionReportingClaude(world);
    std::filesystem::permissions(claude, std::filesystem::perms(0755));
    c.make(claude);
    reply = Exec(resident, "cli", "spawn claude 2", project, true);
    EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << c.name << ": " << reply;
    const auto run = world.Mw({"--port", port, "spawn claude 2"});
    EXPECT_EQ(run.exitCode, 1) << c.name;
    EXPECT_EQ(run.err.rfind(c.reply, 0), 0u) << c.name << ": " << run.out << run.err;
  }
}

// A pane of a private tmux server: what a person's terminal shows. Each
// pane has a server of its own, its socket in the world's folder, so a
// pane never meets the one before it while that one is still ending, nor
// one of a test run beside this one.
class TmuxPane {
 public:
  explicit TmuxPane(const VerbsWorld& world)
      : socket_(world.root() + "/tmux-" + std::to_string(++panes_)), world_(world) {}
  ~TmuxPane() { RunProgram({"/usr/bin/tmux", "-S", socket_, "kill-server"}, world_.Env(), world_.work()); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Starts the command line in a new pane in the folder; the pane stays
  // after it ends.
  bool Start(const std::string& folder, const std::string& line) {
    return RunProgram({"/usr/bin/tmux", "-S", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "200", "-y", "50",
                       "-c", folder, "sh -c '" + line + "; echo PANE-DONE; read x'"},
                      world_.Env(), folder)
               .exitCode == 0;
  }
  // The pane's text once it holds the wanted text (or after a minute: a
  // loaded machine may take that long to start mw and the stand-in).
  std::string Until(const std::string& wanted) {
    std::string text;
    for (int i = 0; i < 1200; ++i) {
      text = RunProgram({"/usr/bin/tmux", "-S", socket_, "capture-pane", "-p", "-J"}, world_.Env(), world_.work()).out;
      if (NamedHas(text, wanted)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return text;
  }

 private:
  static inline int panes_ = 0;
  std::string socket_;
  const VerbsWorld& world_;
};

TEST(SpawnClaude, FromAPersonsTerminal) {
  if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "no tmux";
  VerbsWorld world;
  SessionReportingClaude(world);
  const std::string project = world.root() + "/project";
  std::filesystem::create_directories(project);
  {
    // Without a resident: Claude Code runs in the pane and its end is told.
    TmuxPane pane(world);
    ASSERT_TRUE(pane.Start(project, std::string(MW_BINARY) + " --port 0 \"spawn claude 2\""));
    const std::string text = pane.Until("PANE-DONE");
    EXPECT_TRUE(NamedHas(text, "launching claude --dangerously-skip-permissions --model opus, dropping you in ...")) << text;
    EXPECT_TRUE(NamedHas(text, "claude-stand-in [--dangerously-skip-permissions --model opus] in [" + project + "] tty"))
        << text;
    EXPECT_TRUE(NamedHas(text, "OK: claude session ended (exit 0)")) << text;
  }
  // Forwarded from a terminal to a resident: a terminal session in the
  // folder typed from, with the flag.
  WorldResident resident(world);
  ASSERT_TRUE(resident.Answers());
  TmuxPane pane(world);
  ASSERT_TRUE(pane.Start(project, std::string(MW_BINARY) + " --port " + std::to_string(resident.port()) + " --conf " +
                                      world.data() + " \"spawn claude 2\""));
  const std::string text = pane.Until("PANE-DONE");
  const std::string id = TerminalId(text);
  ASSERT_FALSE(id.empty()) << text;
  EXPECT_TRUE(NamedHas(TerminalOutput(resident, id, "claude-stand-in"),
                  "claude-stand-in [--dangerously-skip-permissions --model opus] in [" + project + "] tty"));
}

// "mw boot" typed in an enrolled project's root writes the report there.
TEST(DutyReport, WrittenWhereTheResidentWasStartedAndOnlyThere) {
  VerbsWorld world;
  const std::string report = world.work() + "/CLAUDE.md";
  std::filesystem::create_directories(world.work());
  const auto enrol =
      RunProgram({MW_BINARY, "--port", "0", "--conf", world.data(), "enroll " + world.work()}, world.Env(), world.work());
  ASSERT_EQ(enrol.exitCode, 0) << enrol.out << enrol.err;
  std::string text;
  {
    WorldResident resident(world);
    ASSERT_TRUE(resident.Answers());
    text = ReadFile(report);
    EXPECT_EQ(CountLines(text), 71u) << text;
    EXPECT_EQ(Line(text, 1), "<!-- generated by Marrowin chat server -->");
    EXPECT_TRUE(NamedHas(Line(text, 4), "http://127.0.0.1:" + std::to_string(resident.port()) + "/**")) << Line(text, 4);
    EXPECT_FALSE(std::filesystem::exists(world.data() + "/CLAUDE.md"));
  }
  // A rewritten report that was more than a report of another port is
  // replaced through a backup set: claude.undo brings its bytes back.
  struct Case {
    const char* name;
    std::string before;
    bool rewritten;
    bool backedUp;
  };
  const std::string journal = world.data() + "/claude-journal.jsonl";
  for (const Case& c : std::vector<Case>{
           {"a person's file", "# my rules\n", false, false},
           {"an empty file", "", false, false},
           {"our own report of another port", text, true, false},
           {"the marker with a CR", "<!-- generated by Marrowin chat server -->\r\nold\r\n", true, true},
           {"the marker on line 2", "# mine\n<!-- generated by Marrowin chat server -->\n", false, false},
           {"our report with a line someone added", text + "- my own rule\n", true, true},
       }) {
    WriteFile(report, c.before);
    const std::size_t journaled = CountLines(ReadFile(journal));
    WorldResident resident(world);
    ASSERT_TRUE(resident.Answers());
    const std::string after = ReadFile(report);
    if (c.rewritten) {
      EXPECT_EQ(CountLines(after), 71u) << c.name;
      EXPECT_FALSE(NamedHas(after, "\r")) << c.name;
      EXPECT_TRUE(NamedHas(Line(after, 4), ":" + std::to_string(resident.port()) + "/**")) << c.name;
    } else {
      EXPECT_EQ(after, c.before) << c.name;
    }
    EXPECT_EQ(CountLines(ReadFile(journal)), journaled + (c.backedUp ? 1 : 0)) << c.name;
    if (c.backedUp) {
      resident.Run({"claude.undo", "1", "--apply"});
      EXPECT_EQ(ReadFile(report), c.before) << c.name;
    }
  }
}

TEST(DutyReport, NoneInTheHomeFolderAndNoneForALink) {
  VerbsWorld world;
  // A resident started by a forwarded line from the home folder.
  const std::uint16_t port = testing_server::FreePort();
  const auto run = RunProgram({MW_BINARY, "--port", std::to_string(port), "--conf", world.data(), "fssys:turns"},
                              world.Env(), world.home());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_FALSE(std::filesystem::exists(world.home() + "/CLAUDE.md"));
  const std::string token = ReadFile(world.data() + "/config/shutdown.token");
  testing_server::Request(port, "POST", "/shutdown",
                          "X-Mrw-Control: " + token.substr(0, token.find_last_not_of(" \r\n") + 1) + "\r\n");
  for (int i = 0; i < 1200 && testing_server::Request(port, "GET", "/health").status == "200 OK"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A link named CLAUDE.md is someone's arrangement.
  WriteFile(world.root() + "/elsewhere.md", "<!-- generated by Marrowin chat server -->\n");
  std::filesystem::create_symlink(world.root() + "/elsewhere.md", world.work() + "/CLAUDE.md");
  WorldResident resident(world);
  ASSERT_TRUE(resident.Answers());
  EXPECT_EQ(ReadFile(world.root() + "/elsewhere.md"), "<!-- generated by Marrowin chat server -->\n");
}

// A resident the front door started for some command writes no report in
// the folder the command was typed in, an enrolled project root included:
// only a person's "mw boot" there does; an enrolment never counts the
// report as the user's file.
TEST(DutyReport, ACommandStartsAResidentThatWritesOnlyIntoAnEnrolledRoot) {
  VerbsWorld world;
  const std::string project = world.root() + "/project";
  std::filesystem::create_directory(project);
  const std::uint16_t port = testing_server::FreePort();
  const auto mw = [&](const std::string& line, const std::string& folder) {
    return RunProgram({MW_BINARY, "--port", std::to_string(port), "--conf", world.data(), line}, world.Env(), folder);
  };
  const auto stop = [&] {
    const std::string token = ReadFile(world.data() + "/config/shutdown.token");
    testing_server::Request(port, "POST", "/shutdown",
                            "X-Mrw-Control: " + token.substr(0, token.find_last_not_of(" \r\n") + 1) + "\r\n");
    for (int i = 0; i < 1200 && testing_server::Request(port, "GET", "/health").status == "200 OK"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  const auto enrolled = [](const std::string& reply, const std::string& folder, const std::string& count) {
    return reply.rfind("OK: enrolled " + folder + " \xe2\x80\x94 " + count + " file(s) ingested", 0) == 0 ||
           NamedHas(reply, " of RAM but only ");
  };
  const auto run = mw("fssys:turns", project);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_FALSE(std::filesystem::exists(project + "/CLAUDE.md"));
  const auto enrol = mw("enroll " + project, project);
  EXPECT_TRUE(enrolled(enrol.out, project, "0")) << enrol.out << enrol.err;
  stop();
  if (NamedHas(enrol.out, " of RAM but only ")) GTEST_SKIP() << "too little free memory here";
  // Enrolled now, a resident that a command starts from its root still
  // writes none: it was started for the command.
  EXPECT_EQ(mw("fssys:turns", project).exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(project + "/CLAUDE.md"));
  stop();

  // "mw boot" typed in a folder no project holds writes none there; a
  // report a resident wrote once, found when the folder is enrolled, is
  // none of the user's files.
  std::filesystem::create_directory(world.work());
  WorldResident resident(world);
  ASSERT_TRUE(resident.Answers());
  ASSERT_FALSE(std::filesystem::exists(world.work() + "/CLAUDE.md"));
  WriteFile(world.work() + "/CLAUDE.md", DutyReportText(resident.port()));
  const auto booted = RunProgram(
      {MW_BINARY, "--port", std::to_string(resident.port()), "--conf", world.data(), "enroll " + world.work()},
      world.Env(), world.work());
  EXPECT_TRUE(enrolled(booted.out, world.work(), "0")) << booted.out << booted.err;
  EXPECT_TRUE(NamedHas(booted.out, "\n  also versioned: CLAUDE.md, the report for duty")) << booted.out;
}

TEST(TerminalOpener, OpensTheTerminalPageOrPrintsItsAddress) {
  VerbsWorld world;
  WorldResident resident(world);
  ASSERT_TRUE(resident.Answers());
  const std::string page = "http://127.0.0.1:" + std::to_string(resident.port()) + "/ui/term.html";
  auto run = world.Mw({"--port", std::to_string(resident.port()), "--conf", world.data(), "terminal"});
  EXPECT_EQ(run.out, page + "\n");
  EXPECT_EQ(run.exitCode, 0);
  WriteFile(world.tools() + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"$(dirname \"$0\")/opened.log\"\n");
  std::filesystem::permissions(world.tools() + "/xdg-open", std::filesystem::perms(0755));
  world.Set("DISPLAY", ":99");
  run = world.Mw({"--port", std::to_string(resident.port()), "--conf", world.data(), "terminal"});
  EXPECT_EQ(run.out, "");
  for (int i = 0; i < 1200 && !std::filesystem::exists(world.tools() + "/opened.log"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadFile(world.tools() + "/opened.log"), page + "\n");
}

}  // namespace
