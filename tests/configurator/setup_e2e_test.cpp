#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <regex>
#include <thread>

#include "configurator/autostart.h"
#include "configurator/catalogue.h"
#include "configurator/claude_setup.h"
#include "configurator/hook_scripts.h"
#include "configurator/session_emitter.h"
#include "support/json_value.h"
#include "support/utf8.h"
#include "setup_world.h"

namespace {

using configurator_testing::ModeOf;
using configurator_testing::ReadFile;
using configurator_testing::ReportLine;
using configurator_testing::RunProgram;
using configurator_testing::SetupWorld;
using configurator_testing::WriteFile;

const std::string kMw = MW_BINARY;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> BackupSets(const SetupWorld& world) {
  std::vector<std::string> sets;
  if (!std::filesystem::exists(world.dataRoot() + "/claude-backups")) return sets;
  for (const auto& entry : std::filesystem::directory_iterator(world.dataRoot() + "/claude-backups"))
    sets.push_back(entry.path().filename());
  return sets;
}

// The additionalContext of a hook's output, with the load time taken out.
// A built-in skill file as the setup installs it for the world's usual
// resident: the tool home it names is the one under the world's data root.
std::string InstalledForWorld(const SetupWorld& world, std::string text) {
  for (const char* written : {"~/.Marrowin", "$HOME/.Marrowin"}) {
    for (std::size_t at = text.find(written); at != std::string::npos; at = text.find(written, at + 1))
      text.replace(at, std::string(written).size(), world.dataRoot() + "/.Marrowin");
  }
  return text;
}

std::string ContextOf(const std::string& hookOutput) {
  const std::string key = "\"additionalContext\": \"";
  const std::size_t at = hookOutput.find(key);
  if (at == std::string::npos) return "";
  return std::regex_replace(hookOutput.substr(at + key.size()), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"), "T");
}

// The Python loader writes every character past ASCII as \uXXXX (past
// U+FFFF as a pair of surrogates), the program as UTF-8: the same text once
// those escapes are spelled out.
std::string WithUtf8(const std::string& json) {
  const auto unit = [&](std::size_t at) {
    return json.compare(at, 2, "\\u") == 0 && at + 6 <= json.size() ? std::stoul(json.substr(at + 2, 4), nullptr, 16)
                                                                      : 0ul;
  };
  std::string out;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const unsigned long code = unit(i);
    if (json.compare(i, 2, "\\\\") == 0) {
      out += json.substr(i++, 2);
    } else if (code >= 0xD800 && code < 0xDC00 && unit(i + 6) >= 0xDC00 && unit(i + 6) < 0xE000) {
      AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (unit(i + 6) - 0xDC00));
      i += 11;
    } else if (code >= 0x80) {
      AppendUtf8(out, code >= 0xD800 && code < 0xE000 ? 0xFFFD : code);
      i += 5;
    } else {
      out += json[i];
    }
  }
  return out;
}

TEST(ClaudeSetup, FirstRunWiresEverythingKeepsUserBytesRerunIsCurrent) {
  SetupWorld world;
  WriteFile(world.claude() + "/CLAUDE.md", "my notes\r\n");
  const std::string settings =
      "{\n  \"model\": \"keep-me\",\n  \"hooks\": {\"SessionStart\": [{\"hooks\": [{\"type\": \"command\", "
      "\"command\": \"echo mine # not load_skills.py\"}]}]}\n}\n";
  WriteFile(world.claude() + "/settings.json", settings);
  ::chmod((world.claude() + "/settings.json").c_str(), 0600);
  WriteFile(world.claude() + "/skills/marrownode-worker/SKILL.md", "retired");
  WriteFile(world.claude() + "/skills/marrowin-mterm/SKILL.md.off", "user turned it off");
  WriteFile(world.claude() + "/skills/my-own/SKILL.md", "user skill");

  const auto first = world.Mw({"claude-setup"});
  EXPECT_EQ(first.exitCode, 0) << first.out;
  EXPECT_EQ(ReportLine(first.out),
            "[claude-setup] skills: 8 file(s) written; global CLAUDE.md: updated; MCP (stdio): registered (user "
            "scope); boot: registered (XDG autostart); sessionstart: skillifier installed");
  EXPECT_EQ(first.err, "");
  // A line per step as it ended, before the summary.
  EXPECT_EQ(first.out.rfind("[claude-setup] step 1/5 skills: 8 file(s) written\n"
                            "[claude-setup] step 2/5 global CLAUDE.md: updated\n"
                            "[claude-setup] step 3/5 MCP (stdio): registered (user scope)\n"
                            "[claude-setup] step 4/5 boot: registered (XDG autostart)\n"
                            "[claude-setup] step 5/5 sessionstart: skillifier installed\n"
                            "[claude-setup] skills: ",
                            0),
            0u)
      << first.out;

  // Skills: shipped ones written, the disabled one left disabled, the user's
  // own untouched, the retired one gone.
  for (int i = 0; i < SkillCount(); ++i) {
    const std::string name = SkillNameAt(i);
    if (name == "marrowin-mterm") continue;
    EXPECT_EQ(ReadFile(world.claude() + "/skills/" + name + "/SKILL.md"), InstalledForWorld(world, SkillTable[i].body))
        << name;
  }
  EXPECT_FALSE(std::filesystem::exists(world.claude() + "/skills/marrowin-mterm/SKILL.md"));
  EXPECT_EQ(ReadFile(world.claude() + "/skills/my-own/SKILL.md"), "user skill");
  EXPECT_FALSE(std::filesystem::exists(world.claude() + "/skills/marrownode-worker"));
  EXPECT_NE(first.out.find("[claude-setup] removed " + world.claude() +
                           "/skills/marrownode-worker/SKILL.md: the skill is retired (its copy is in the backup)\n"),
            std::string::npos)
      << first.out;
  const std::string chooser = world.claude() + "/skills/persistent-bot-loader/bootchooser.sh";
  EXPECT_EQ(ReadFile(chooser), InstalledForWorld(world, kBootChooserScript));
  EXPECT_EQ(ModeOf(chooser), 0755u);

  // CLAUDE.md: the user's line kept byte for byte, one block after it.
  const std::string md = ReadFile(world.claude() + "/CLAUDE.md");
  EXPECT_EQ(md.rfind("my notes\n\n<!-- Marrowin -->\n", 0), 0u);

  // settings.json: the user's setting and group kept, our group added.
  const std::string merged = ReadFile(world.claude() + "/settings.json");
  EXPECT_NE(merged.find("\"model\": \"keep-me\""), std::string::npos);
  EXPECT_NE(merged.find("echo mine # not load_skills.py"), std::string::npos);
  EXPECT_NE(merged.find("\"command\": \"'" + world.tools() + "/python3' '" + world.claude() + "/hooks/load_skills.py'\""),
            std::string::npos)
      << merged;
  EXPECT_EQ(ModeOf(world.claude() + "/settings.json"), 0600u);

  // The MCP registration: by argv, the front door with "mcp"; every claude
  // run in a fresh folder, its health check kept off the resident.
  const std::vector<std::string> argv = world.ArgvLog();
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[0], "mcp get Marrowin");
  EXPECT_EQ(argv[1], "mcp add --scope user Marrowin -- " + kMw + " mcp");
  for (const std::string& line : Lines(ReadFile(world.tools() + "/env.log"))) {
    EXPECT_NE(line.find("cwd=/tmp/mw-claude-"), std::string::npos) << line;
    EXPECT_NE(line.find("in_process=1"), std::string::npos) << line;
  }

  // Autostart.
  const std::string entry = world.home() + "/.config/autostart/Marrowin.desktop";
  EXPECT_EQ(ReadFile(entry), AutostartEntryText(kMw, {}));
  if (std::filesystem::exists("/usr/bin/desktop-file-validate")) {
    const auto valid = RunProgram({"/usr/bin/desktop-file-validate", entry}, world.Env(), "");
    EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
  }

  // One backup set, journaled "claude-setup": the old bytes of what changed.
  const std::vector<std::string> sets = BackupSets(world);
  ASSERT_EQ(sets.size(), 1u);
  const std::string set = world.dataRoot() + "/claude-backups/" + sets[0];
  const std::string manifest = ReadFile(set + "/manifest.tsv");
  EXPECT_NE(manifest.find("\t" + world.claude() + "/CLAUDE.md\n"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\t" + world.claude() + "/settings.json\n"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\t" + world.claude() + "/skills/marrownode-worker/SKILL.md\n"), std::string::npos);
  for (const auto& copy : std::filesystem::directory_iterator(set)) {
    if (copy.path().filename().string().find("_settings.json") != std::string::npos) {
      EXPECT_EQ(ReadFile(copy.path()), settings);
    }
  }
  const std::vector<std::string> journal = Lines(ReadFile(world.dataRoot() + "/claude-journal.jsonl"));
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].rfind("{\"ts\":\"" + sets[0] + "\",\"verb\":\"claude-setup\",\"backup\":\"" + sets[0], 0), 0u);
  EXPECT_NE(journal[0].find(world.home() + "/.config/autostart/Marrowin.desktop"), std::string::npos);

  // Again: nothing to do, no set, no journal line, no claude add.
  const auto again = world.Mw({"claude-setup"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(ReportLine(again.out),
            "[claude-setup] skills: current; global CLAUDE.md: current; MCP (stdio): current; boot: current; "
            "sessionstart: current");
  EXPECT_EQ(again.out.find("backup:"), std::string::npos);
  EXPECT_EQ(BackupSets(world).size(), 1u);
  EXPECT_EQ(Lines(ReadFile(world.dataRoot() + "/claude-journal.jsonl")).size(), 1u);
  EXPECT_EQ(world.ArgvLog().size(), 3u);

  // The repair child's form: after --conf, the backups go there, and the
  // skills that name a command or a place of the data root (claude-config,
  // persistent-bot-loader; marrowin-mterm is off) name that data root.
  WriteFile(world.claude() + "/skills/marrowin-vc/SKILL.md", "edited by hand");
  const auto repair = world.Mw({"--conf", world.root() + "/conf", "claude-setup"});
  EXPECT_EQ(repair.exitCode, 0);
  EXPECT_NE(ReportLine(repair.out).find("skills: 3 file(s) written;"), std::string::npos) << repair.out;
  EXPECT_EQ(ReadFile(world.claude() + "/skills/marrowin-vc/SKILL.md"), SkillTextByName("marrowin-vc"));
  EXPECT_NE(ReadFile(world.claude() + "/skills/claude-config/SKILL.md").find("\nmw --conf " + world.root() + "/conf claude.doctor\n"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(world.root() + "/conf/claude-journal.jsonl"));
}

// mw claude-setup > log, and | reader: each step's line reaches the file or
// the pipe as the step ends, while the run is still waiting on the claude
// CLI (held at its "mcp get" by the gate). A reader that goes away then
// (| head -2) does not stop the setup halfway.
TEST(ClaudeSetup, EachStepLineArrivesWhileTheRunGoesOn) {
  enum class Reader { kPipe, kFile, kGoneAway };
  for (const Reader reader : {Reader::kPipe, Reader::kFile, Reader::kGoneAway}) {
    const bool toFile = reader == Reader::kFile;
    const char* what = toFile ? "file" : reader == Reader::kPipe ? "pipe" : "reader gone";
    SetupWorld world;
    const std::string gate = world.tools() + "/gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // Held open for reading and writing, so opening it never blocks and a
    // line written before the stand-in reads it is kept.
    const int gateFd = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gateFd, 0);
    const std::string log = world.root() + "/log";
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const int outFd = toFile ? ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : pipeFds[1];
    ASSERT_GE(outFd, 0);

    std::vector<std::string> entries;
    for (const auto& [name, value] : world.Env()) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = kMw, word = "claude-setup";
    char* argv[] = {program.data(), word.data(), nullptr};
    const std::string work = world.root() + "/work";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::signal(SIGPIPE, SIG_DFL);  // as a shell starts it
      ::dup2(outFd, 1);
      if (::chdir(work.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (toFile) ::close(outFd);

    // What has arrived once the first two steps' lines are there, waiting
    // at most a minute.
    std::string seen;
    const std::string second = "[claude-setup] step 2/5 global CLAUDE.md: updated\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen.find(second) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (toFile) {
        seen = ReadFile(log);
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, 20);
        continue;
      }
      pollfd in{pipeFds[0], POLLIN, 0};
      if (::poll(&in, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(seen, "[claude-setup] step 1/5 skills: 9 file(s) written\n" + second) << what;
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << what << ": the run ended before its lines were read";

    // Let the claude CLI answer: the run goes on to its end.
    if (reader == Reader::kGoneAway) ::close(pipeFds[0]);
    ASSERT_EQ(::write(gateFd, "go\n", 3), 3);
    if (reader == Reader::kPipe) {
      char buffer[4096];
      for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": status " << status;
    // Every step ran and the backup set was journaled.
    EXPECT_EQ(world.ArgvLog().back(), "mcp add --scope user Marrowin -- " + kMw + " mcp") << what;
    EXPECT_EQ(Lines(ReadFile(world.dataRoot() + "/claude-journal.jsonl")).size(), 1u) << what;
    if (reader != Reader::kGoneAway) {
      const std::string whole = toFile ? ReadFile(log) : seen;
      EXPECT_NE(ReportLine(whole).find("MCP (stdio): registered (user scope);"), std::string::npos) << whole;
      ::close(pipeFds[0]);
    }
    ::close(gateFd);
  }
}

TEST(ClaudeSetup, StepsThatCannotFinishSaySo) {
  struct Case {
    const char* what;
    bool python, claude;
    std::string state;  // the stand-in's registration before the run
    bool failAdd;
    bool missOnce;      // the first probe misses the registration there
    std::string mcp;    // the report's MCP text
    int exitCode;
    std::vector<std::string> argv;  // the stand-in's whole argv log, when given
  };
  const std::string ours = "Marrowin:\n  Scope: User config\n  Type: stdio\n  Command: " + kMw + "\n  Args: mcp\n";
  const std::string foreign =
      "Marrowin:\n  Scope: User config\n  Type: stdio\n  Command: /opt/other/mw\n  Args: mcp\n";
  const std::string sse = "Marrowin:\n  Type: sse\n  Command: " + kMw + "\n  Args: mcp\n";
  const std::string get = "mcp get Marrowin", remove = "mcp remove --scope user Marrowin",
                    add = "mcp add --scope user Marrowin -- " + kMw + " mcp";
  const Case cases[] = {
      {"add refused", true, true, "", true, false, "FAILED (claude mcp add: exit 3: add refused)", 1, {get, add, get}},
      {"no claude", true, false, "", false, false, "BLOCKED (claude CLI not found)", 0, {}},
      {"another copy registered", true, true, foreign, false, false, "registered (user scope)", 0, {get, remove, add}},
      {"not stdio", true, true, sse, false, false, "registered (user scope)", 0, {get, remove, add}},
      // Registered by someone else between the probe and the add: add says
      // it already exists, the probe again finds it right.
      {"already exists and right", true, true, ours, false, true, "current", 0, {get, add, get}},
      {"already exists as another copy", true, true, foreign, false, true,
       "FAILED (claude mcp add: exit 1: MCP server Marrowin already exists in user config)", 1, {get, add, get}},
  };
  for (const Case& c : cases) {
    SetupWorld world(c.python, c.claude);
    if (!c.state.empty()) WriteFile(world.tools() + "/state", c.state);
    if (c.failAdd) WriteFile(world.tools() + "/fail-add", "");
    if (c.missOnce) WriteFile(world.tools() + "/miss-once", "");
    const auto run = world.Mw({"claude-setup"});
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << run.out;
    EXPECT_NE(run.out.find("step 3/5 MCP (stdio): " + c.mcp + "\n"), std::string::npos) << c.what << run.out;
    EXPECT_NE(ReportLine(run.out).find("MCP (stdio): " + c.mcp + ";"), std::string::npos) << c.what << run.out;
    if (!c.argv.empty()) {
      EXPECT_EQ(world.ArgvLog(), c.argv) << c.what;
    }
    if (!c.claude) {
      EXPECT_NE(run.out.find("[claude-setup] ! Claude Code CLI not found"), std::string::npos);
      EXPECT_NE(run.out.find("mw env-setup"), std::string::npos);
    }
  }
}

// Two setups at once whose locks do not meet (one from a desktop session,
// one from a shell without XDG_RUNTIME_DIR): both probe before either adds,
// so one add finds the other's registration. Both end well and say so.
TEST(ClaudeSetup, TwoSetupsAtOnceBothEndWell) {
  SetupWorld world;
  const std::string gate = world.tools() + "/gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const int gateFd = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(gateFd, 0);
  configurator_testing::ProgramRun runs[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    auto env = world.Env();
    env["XDG_RUNTIME_DIR"] = world.root() + "/run" + std::to_string(i);
    std::filesystem::create_directories(env["XDG_RUNTIME_DIR"]);
    threads.emplace_back([&, i, env] { runs[i] = RunProgram({kMw, "claude-setup"}, env, world.root() + "/work"); });
  }
  // Both wait in their first probe; then every probe may answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (world.ArgvLog().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, 20);
  }
  EXPECT_EQ(world.ArgvLog(), (std::vector<std::string>{"mcp get Marrowin", "mcp get Marrowin"}));
  const std::string go = "go\ngo\ngo\ngo\n";
  ASSERT_EQ(::write(gateFd, go.data(), go.size()), static_cast<ssize_t>(go.size()));
  for (std::thread& thread : threads) thread.join();
  ::close(gateFd);

  std::vector<std::string> mcp;
  for (const auto& run : runs) {
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string line = ReportLine(run.out);
    const std::size_t at = line.find("MCP (stdio): ");
    ASSERT_NE(at, std::string::npos) << run.out;
    mcp.push_back(line.substr(at, line.find(';', at) - at));
  }
  std::sort(mcp.begin(), mcp.end());
  EXPECT_EQ(mcp, (std::vector<std::string>{"MCP (stdio): current", "MCP (stdio): registered (user scope)"}));
  EXPECT_NE(ReadFile(world.tools() + "/state").find("Command: " + kMw + "\n"), std::string::npos);
}

TEST(ClaudeSetup, WithoutPythonFreshSettingsAreWrittenAndExistingOnesKept) {
  {
    SetupWorld world(false);
    const auto run = world.Mw({"claude-setup"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(ReportLine(run.out).find("sessionstart: skillifier installed"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(world.claude() + "/settings.json"),
              FreshSettingsJson("'python3' '" + world.claude() + "/hooks/load_skills.py'"));
    EXPECT_NE(run.out.find("! Python not found"), std::string::npos);
    const auto again = world.Mw({"claude-setup"});
    EXPECT_NE(ReportLine(again.out).find("sessionstart: current"), std::string::npos) << again.out;
  }
  {
    // A FIFO in place of settings.json: the merger refuses it at once.
    SetupWorld world;
    std::filesystem::create_directories(world.claude());
    ASSERT_EQ(::mkfifo((world.claude() + "/settings.json").c_str(), 0600), 0);
    const auto run = world.Mw({"claude-setup"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(ReportLine(run.out).find("sessionstart: FAILED (settings merger exit 1: settings.json is not a regular file)"),
              std::string::npos)
        << run.out;
  }
  {
    SetupWorld world(false);
    WriteFile(world.claude() + "/settings.json", "{\"theme\": \"dark\"}\n");
    const auto run = world.Mw({"claude-setup"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(ReportLine(run.out).find("sessionstart: BLOCKED (python not found)"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(world.claude() + "/settings.json"), "{\"theme\": \"dark\"}\n");
  }
}

// A settings.json whose settings a merge could not keep stays byte for
// byte; the report says which file, why, and what to do, and the exit
// status says the hook is not in place. Once mended, the next run merges.
TEST(ClaudeSetup, SettingsThatCannotBeMergedAreLeftAloneAndSaid) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string why;  // what the report says of the file
  };
  const Case cases[] = {
      {"not JSON", "{\n  \"model\": \"keep-me\",\n}\n", "is not valid JSON (Expecting property name"},
      {"not UTF-8", "{\"model\": \"\xff\"}\n", "is not valid JSON ('utf-8' codec can't decode byte 0xff"},
      {"not an object", "[1, 2]\n", "holds no JSON object"},
      {"hooks of another kind", "{\"model\": \"keep-me\", \"hooks\": [1]}\n", "has a \"hooks\" that is not an object"},
      {"SessionStart of another kind", "{\"hooks\": {\"SessionStart\": {\"mine\": 1}}}\n",
       "has a \"hooks\".\"SessionStart\" that is not a list"},
  };
  for (const Case& c : cases) {
    SetupWorld world;
    const std::string settings = world.claude() + "/settings.json";
    WriteFile(settings, c.bytes);
    const auto run = world.Mw({"claude-setup"});
    EXPECT_EQ(run.exitCode, 1) << c.what << run.out;
    EXPECT_NE(run.out.find("[claude-setup] step 5/5 sessionstart: FAILED (settings.json cannot be merged)\n"),
              std::string::npos)
        << c.what << run.out;
    // The other steps still ran.
    EXPECT_NE(ReportLine(run.out).find("MCP (stdio): registered (user scope);"), std::string::npos) << c.what;
    const std::size_t note = run.out.find("[claude-setup] ! " + settings + " " + c.why);
    EXPECT_NE(note, std::string::npos) << c.what << run.out;
    EXPECT_GT(note, run.out.find(ReportLine(run.out))) << c.what << ": the note follows the summary";
    EXPECT_NE(run.out.find(": left as it is, so the session-start hook is not installed. Mend it, then run  mw "
                           "claude-setup  again.\n",
                           note),
              std::string::npos)
        << c.what << run.out;
    EXPECT_EQ(ReadFile(settings), c.bytes) << c.what;
    for (const auto& entry : std::filesystem::directory_iterator(world.claude()))
      EXPECT_EQ(entry.path().filename().string().find("settings.json."), std::string::npos) << entry.path();
  }

  // Mended, it is merged; an empty file holds nothing to keep and is merged
  // at once.
  for (const char* start : {"{\n  \"model\": \"keep-me\",\n}\n", ""}) {
    SetupWorld world;
    WriteFile(world.claude() + "/settings.json", start);
    if (*start != '\0') {
      ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 1);
      WriteFile(world.claude() + "/settings.json", "{\n  \"model\": \"keep-me\"\n}\n");
    }
    const auto run = world.Mw({"claude-setup"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(ReportLine(run.out).find("sessionstart: skillifier installed"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[claude-setup] !"), std::string::npos) << run.out;
    const std::string merged = ReadFile(world.claude() + "/settings.json");
    EXPECT_NE(merged.find("load_skills.py"), std::string::npos) << merged;
    if (*start != '\0') {
      EXPECT_NE(merged.find("\"model\": \"keep-me\""), std::string::npos) << merged;
    }
  }
}

// Paths holding "$", backticks and quotes reach the hook command, the
// ladder and the autostart entry; none of them runs as a command.
TEST(ClaudeSetup, HostilePathsAreQuotedEverywhere) {
  SetupWorld world;
  const std::string odd = world.root() + "/bin $(touch PWNED1) `touch PWNED2` 'q\" %f";
  std::filesystem::create_directories(odd);
  for (const char* program : {"mw", "mw-engine"}) {
    std::filesystem::copy_file(std::filesystem::path(kMw).parent_path() / program, odd + "/" + program);
    std::filesystem::permissions(odd + "/" + program, std::filesystem::perms(0755));
  }
  const std::string oddHome = world.root() + "/home $(touch PWNED3) `touch PWNED4` 'x\"";
  std::filesystem::create_directories(oddHome);
  world.Set("HOME", oddHome);
  WriteFile(oddHome + "/.claude/hooks/skillifier.mode", "MW\r\n");
  const auto run = world.Mw({"claude-setup"}, odd + "/mw");
  EXPECT_EQ(run.exitCode, 0) << run.err;

  const std::string shim = oddHome + "/.claude/hooks/mrw_sessionstart.sh";
  EXPECT_EQ(ModeOf(shim), 0755u);
  EXPECT_EQ(ReadFile(shim).rfind("#!/bin/sh\n", 0), 0u);
  EXPECT_EQ(ReadFile(shim).find('\r'), std::string::npos);
  // Claude Code runs the command of the group through the shell.
  const auto read = RunProgram({SetupWorld::MachinePython(), "-c",
                                "import json,sys; print(json.load(open(sys.argv[1]))['hooks']['SessionStart'][-1]"
                                "['hooks'][0]['command'], end='')",
                                oddHome + "/.claude/settings.json"},
                               world.Env(), "");
  const std::string command = read.out;
  EXPECT_EQ(command, "'" + std::regex_replace(shim, std::regex("'"), "'\\''") + "'");
  const auto ladder = RunProgram({"/bin/sh", "-c", command}, world.Env(), world.root());
  EXPECT_EQ(ladder.exitCode, 0) << command << ladder.err;
  EXPECT_EQ(ladder.out.rfind("{\"hookSpecificOutput\": {\"hookEventName\": \"SessionStart\"", 0), 0u) << ladder.out;
  EXPECT_EQ(ContextOf(ladder.out), ContextOf(world.Mw({"skillify"}, odd + "/mw").out));

  const std::string entry = oddHome + "/.config/autostart/Marrowin.desktop";
  if (std::filesystem::exists("/usr/bin/desktop-file-validate")) {
    const auto valid = RunProgram({"/usr/bin/desktop-file-validate", entry}, world.Env(), "");
    EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
  }
  for (const char* pwned : {"PWNED1", "PWNED2", "PWNED3", "PWNED4"}) {
    for (const std::string& folder : {world.root(), world.root() + "/work", oddHome, odd}) {
      EXPECT_FALSE(std::filesystem::exists(folder + "/" + pwned)) << folder << "/" << pwned;
    }
  }
}

// The settings merger run on its own, as the setup runs it.
TEST(SettingsMerger, Cases) {
  const std::string own = "load_skills.py";
  struct Case {
    const char* what;
    std::string before;   // "" for no file
    std::string mode;
    int groups;           // SessionStart groups after the merge
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"no file", "", "", 1, {}},
      {"a user's group that mentions the loader by name is kept",
       R"({"hooks": {"SessionStart": [{"hooks": [{"type": "command", "command": "x # load_skills.py"}]}]}})", "", 2,
       {"x # load_skills.py"}},
      {"both modes' groups become one of the active mode",
       R"({"hooks": {"SessionStart": [{"hooks": [{"command": "'/H/.claude/hooks/mrw_sessionstart.sh'"}]},)"
       R"( {"hooks": [{"command": "python '/H/.claude/hooks/load_skills.py'"}]}, 7]}, "x": 1})",
       "mw", 1, {"\"x\": 1"}},
      {"an old form of the hook is ours", R"({"hooks": {"SessionStart": [{"hooks": [{"command": "load the Marrowin skills"}]}]}})",
       "", 1, {}},
      {"null members count as absent", R"({"hooks": {"SessionStart": null}, "x": 1})", "", 1, {"\"x\": 1"}},
  };
  for (const Case& c : cases) {
    SetupWorld world;
    std::string before = c.before;
    before = std::regex_replace(before, std::regex("/H/"), world.home() + "/");
    if (!before.empty()) WriteFile(world.claude() + "/settings.json", before);
    if (!c.mode.empty()) WriteFile(world.claude() + "/hooks/skillifier.mode", c.mode + "\n");
    WriteFile(world.claude() + "/hooks/_install_sessionstart.py", SettingsMergerPyText());
    const std::string merger = world.claude() + "/hooks/_install_sessionstart.py";
    const auto check = RunProgram({SetupWorld::MachinePython(), merger, "--check"}, world.Env(), "");
    EXPECT_EQ(check.exitCode, 3) << c.what << check.err;
    EXPECT_EQ(ReadFile(world.claude() + "/settings.json"), before) << c.what;
    const auto merge = RunProgram({SetupWorld::MachinePython(), merger}, world.Env(), "");
    EXPECT_EQ(merge.exitCode, 0) << c.what << merge.err;
    const std::string after = ReadFile(world.claude() + "/settings.json");
    const auto count = [&](const std::string& needle) {
      int n = 0;
      for (std::size_t at = after.find(needle); at != std::string::npos; at = after.find(needle, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("\"hooks\": ["), c.groups) << c.what << after;
    EXPECT_EQ(count(c.mode == "mw" ? "mrw_sessionstart.sh" : own), c.mode == "mw" ? 1 : c.groups) << c.what << after;
    for (const std::string& keep : c.kept) EXPECT_NE(after.find(keep), std::string::npos) << c.what << after;
    const auto steady = RunProgram({SetupWorld::MachinePython(), merger, "--check"}, world.Env(), "");
    EXPECT_EQ(steady.exitCode, 0) << c.what;
  }

  // A link is written through, keeping its mode; a file that does not parse
  // is left alone (exit 4, both to check and to merge), nothing beside it.
  for (const bool parses : {true, false}) {
    SetupWorld world;
    const std::string bytes = parses ? "{\"theme\": \"dark\"}\n" : "{ broken";
    WriteFile(world.root() + "/dotfiles/settings.json", bytes);
    ::chmod((world.root() + "/dotfiles/settings.json").c_str(), 0640);
    std::filesystem::create_directories(world.claude() + "/hooks");
    std::filesystem::create_symlink(world.root() + "/dotfiles/settings.json", world.claude() + "/settings.json");
    WriteFile(world.claude() + "/hooks/_install_sessionstart.py", SettingsMergerPyText());
    const std::string merger = world.claude() + "/hooks/_install_sessionstart.py";
    const auto check = RunProgram({SetupWorld::MachinePython(), merger, "--check"}, world.Env(), "");
    const auto merge = RunProgram({SetupWorld::MachinePython(), merger}, world.Env(), "");
    EXPECT_EQ(check.exitCode, parses ? 3 : 4) << check.err;
    EXPECT_EQ(merge.exitCode, parses ? 0 : 4) << merge.err;
    EXPECT_TRUE(std::filesystem::is_symlink(world.claude() + "/settings.json"));
    const std::string after = ReadFile(world.root() + "/dotfiles/settings.json");
    if (parses) {
      EXPECT_NE(after.find("load_skills.py"), std::string::npos);
      EXPECT_NE(after.find("\"theme\": \"dark\""), std::string::npos);
    } else {
      EXPECT_EQ(after, bytes);
      EXPECT_EQ(merge.err.rfind(world.claude() + "/settings.json is not valid JSON (", 0), 0u) << merge.err;
    }
    EXPECT_EQ(ModeOf(world.root() + "/dotfiles/settings.json"), 0640u);
    for (const std::string& folder : {world.claude(), world.root() + "/dotfiles"})
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find("settings.json."), std::string::npos) << entry.path();
  }
}

TEST(ToolWords, SkillifyEmitContextAndTheOtherVerbs) {
  SetupWorld world;
  ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 0);
  const auto skillify = world.Mw({"skillify"});
  EXPECT_EQ(skillify.exitCode, 0);
  EXPECT_EQ(skillify.out.back(), '\n');
  const auto emit = world.Mw({"claude.emit-context"});
  EXPECT_EQ(emit.exitCode, 0);
  EXPECT_EQ(ContextOf(emit.out), ContextOf(skillify.out));
  EXPECT_NE(skillify.out.find("chain-loaded 9 module(s)"), std::string::npos);
  EXPECT_NE(skillify.out.find("===== NOT INLINED: read <name>/SKILL.md in "), std::string::npos);
  EXPECT_NE(ReadFile(world.claude() + "/hooks/last_load.json").find("\"count\": 9"), std::string::npos);
  // The Python loader cuts alike.
  const auto python = RunProgram({SetupWorld::MachinePython(), world.claude() + "/hooks/load_skills.py"}, world.Env(), "");
  EXPECT_EQ(python.exitCode, 0) << python.err;
  EXPECT_EQ(python.out.rfind("{\"hookSpecificOutput\": {\"hookEventName\": \"SessionStart\", \"additionalContext\": ", 0),
            0u);
  EXPECT_EQ(ContextOf(WithUtf8(python.out)), ContextOf(skillify.out));

  const auto verb = world.Mw({"--port", "0", "--conf", world.root() + "/conf", "claude.status"});
  EXPECT_EQ(verb.out.rfind("claude: 9 skills loaded ", 0), 0u) << verb.out << verb.err;
}

// Either loader keeps a context of many skills within Claude Code's limit,
// and they agree byte for byte: a folder name that is not UTF-8, names too
// long for the header and 300 skills included.
TEST(ToolWords, BothLoadersCutManySkillsAlike) {
  struct Case {
    const char* what;
    int extra;
    std::size_t nameLength;
  };
  const Case cases[] = {{"60 skills", 51, 14}, {"300 skills, a stray byte and a character past U+FFFF", 291, 12}, {"long names", 60, 180}};
  for (const Case& c : cases) {
    SetupWorld world;
    ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 0) << c.what;
    for (int i = 0; i < c.extra; ++i) {
      std::string name = "team-" + std::to_string(100 + i);
      name += std::string(c.nameLength - name.size(), 'n');
      WriteFile(world.claude() + "/skills/" + name + "/SKILL.md", "# " + name + "\n" + std::string(700, 'x') + "\n");
    }
    if (c.extra > 100) WriteFile(world.claude() + "/skills/odd\xff\xf0\x9f\x98\x80/SKILL.md", "odd \xc3 text\n");
    const auto skillify = world.Mw({"skillify"});
    ASSERT_EQ(skillify.exitCode, 0) << c.what;
    const auto python =
        RunProgram({SetupWorld::MachinePython(), world.claude() + "/hooks/load_skills.py"}, world.Env(), "");
    ASSERT_EQ(python.exitCode, 0) << c.what << python.err;
    EXPECT_EQ(ContextOf(WithUtf8(python.out)), ContextOf(skillify.out)) << c.what;
    const std::string count = std::to_string(9 + c.extra + (c.extra > 100 ? 1 : 0));
    EXPECT_NE(skillify.out.find("chain-loaded " + count + " module(s)"), std::string::npos) << c.what;
    EXPECT_NE(skillify.out.find("\\n\\n===== SKILL: firewall =====\\n"), std::string::npos) << c.what;
    EXPECT_NE(skillify.out.find("more, each at " + world.claude() + "/skills/<name>/SKILL.md\"}}"), std::string::npos)
        << c.what;
  }
}

// The bytes of a hook output's additionalContext.
std::size_t ContextBytes(const std::string& hookOutput) {
  JsonReader reader(hookOutput);
  const JsonValue output = ParseJsonText(reader);
  const JsonValue* context = JsonObjectMember(JsonObjectMember(output, "hookSpecificOutput"), "additionalContext");
  EXPECT_TRUE(reader.ok && context != nullptr) << hookOutput;
  return context != nullptr ? context->text.size() : 0;
}

// Filled to its last byte, the context of either loader stays within the
// limit, and they agree: the firewall grows by what a first context left
// free, then by one byte more. The header cuts names and the pointer lines
// run out, so every part of the size rule is in play.
TEST(ToolWords, BothLoadersFillTheContextToTheLastByteAlike) {
  SetupWorld world;
  ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 0);
  for (std::size_t i = 0; i < 32; ++i) {
    std::string name = "team-" + std::to_string(100 + i);
    name += std::string(13 + i * 47 % 111 - name.size(), 'n');
    WriteFile(world.claude() + "/skills/" + name + "/SKILL.md", std::string(i % 4 == 0 ? 120 : 1500 + 97 * i, 'x') + "\n");
  }
  const std::string firewall = world.claude() + "/skills/firewall/SKILL.md";
  WriteFile(firewall, std::string(8200, 'f') + "\n");
  const std::size_t first = ContextBytes(world.Mw({"skillify"}).out);
  ASSERT_LE(first, kHookContextLimit);
  for (const std::size_t grow : {kHookContextLimit - first, kHookContextLimit - first + 1}) {
    WriteFile(firewall, std::string(8200 + grow, 'f') + "\n");
    const auto skillify = world.Mw({"skillify"});
    const auto python =
        RunProgram({SetupWorld::MachinePython(), world.claude() + "/hooks/load_skills.py"}, world.Env(), "");
    ASSERT_EQ(python.exitCode, 0) << python.err;
    EXPECT_LE(ContextBytes(skillify.out), kHookContextLimit) << "grown by " << grow;
    EXPECT_LE(ContextBytes(python.out), kHookContextLimit) << "grown by " << grow;
    EXPECT_EQ(ContextOf(WithUtf8(python.out)), ContextOf(skillify.out)) << "grown by " << grow;
  }
}

TEST(ToolWords, EnvCheckAndEnvSetupWithoutPrerequisites) {
  SetupWorld world(false, false);
  const auto check = world.Mw({"env-check"});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_EQ(check.err, "[env-check] python:MISSING node:MISSING claude:MISSING => incomplete\n");

  const auto setup = world.Mw({"env-setup"});
  EXPECT_EQ(setup.exitCode, 1) << setup.out << setup.err;
  for (const std::string& line :
       {std::string("sudo apt-get install python3"), std::string("sudo apt-get install nodejs npm"),
        "npm i -g @anthropic-ai/claude-code@" + std::string(kClaudeCodePin), std::string("run  claude  once and sign in"),
        std::string("[claude-setup] skills: 9 file(s) written;"),
        std::string("MCP (stdio): BLOCKED (claude CLI not found)"), std::string("=== result ===")}) {
    EXPECT_NE(setup.out.find(line), std::string::npos) << line << "\n" << setup.out;
  }
  EXPECT_EQ(ModeOf(world.claude() + "/hooks/env_setup.sh"), 0755u);
  EXPECT_NE(ReadFile(world.dataRoot() + "/claude-journal.jsonl").find("\"verb\":\"env-setup\""), std::string::npos);

  // The pin the script names is the one the tests run.
  const std::string package = ReadFile(std::string(MW_SOURCE_DIR) + "/tests/package.json");
  EXPECT_NE(package.find("\"@anthropic-ai/claude-code\": \"" + std::string(kClaudeCodePin) + "\""), std::string::npos);
}

TEST(ClaudeSetup, CheckOnlyWritesNothing) {
  configurator_testing::ClaudeHome home;
  home.env().Set("PATH", home.root() + "/no-programs");
  EXPECT_EQ(RunClaudeSetup(SetupReport::kNone, false), 0);
  EXPECT_FALSE(std::filesystem::exists(home.claude()));
  EXPECT_FALSE(std::filesystem::exists(home.home() + "/.config"));
  EXPECT_FALSE(std::filesystem::exists(home.data()));
}

}  // namespace
