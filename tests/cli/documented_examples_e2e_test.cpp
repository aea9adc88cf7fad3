// Every example the documentation shows runs as written through the real mw
// and a resident: the "try:" lines of `help all` (the same rows `help
// <command>` prints), the overview and `mw --help`, the "$" lines of every
// help topic `mw --help` lists, each command line of the
// README (through bash, with `mw` on PATH naming this test's resident and
// data root, and the README's port replaced by the test's), and every
// indented block of the manual pages (blocks of output and file contents are
// fenced, so they are not run). Script and query lines run on the local road
// (`--port 0`), where they belong. An example fails on a hang, on
// "couldn't parse" or "unknown", on an exit status that contradicts its
// answer, and on any failure at all unless it is listed below with the
// reason it cannot succeed here.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "../server/test_server.h"
#include "../server/ws_client.h"
#include "interpreter/line_router.h"
#include "mw_process.h"

using testing_mw::Input;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

struct Example {
  std::string source;  // where it is written
  std::string line;    // a command line, or a shell line when shell is set
  bool shell = false;
  bool built = true;   // not marked "[not in this build yet]"
};

// Examples that cannot succeed in a test and what they need instead; they
// must still finish and tell the truth with their status.
const std::map<std::string, std::string> kNeedsTheOutside = {
    {"mw collab HOST PORT USER", "a collaboration bridge at HOST:PORT"},
    {"mw 'memory.semantic me, notes, how do we roll back'", "an embeddings server (ollama nomic-embed-text)"},
    {"mw 'memory.retrieve me, parser, goal'", "a plan that the task's two bots have approved"},
    {"mw claude.doctor", "Claude Code itself: the stand-in here registers no MCP server, and the doctor says so"},
};

// Examples that reach past this test's world are not run here: a test talks
// only to loopback and never scans the machine.
constexpr const char* kNotRunHere[] = {
    "/scan/sigupdate",  // fetches the malware list from the internet
    "/scan/av",         // runs clamscan over the home folder or /
    "/scan/nmap",       // runs nmap over the local /24
    "/scan/cancel",     // ends a running scan: the scanner's own tests run one to end
};

bool NotRunHere(const std::string& line) {
  for (const char* piece : kNotRunHere)
    if (line.find(piece) != std::string::npos) return true;
  return false;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t Indent(const std::string& line) { return line.find_first_not_of(' '); }

// The indented blocks of a Markdown text, outside fences, each line with
// the block's indentation taken off.
std::vector<std::vector<std::string>> IndentedBlocks(const std::string& text) {
  std::vector<std::vector<std::string>> blocks;
  std::vector<std::string> block;
  std::size_t indent = 0;
  bool fenced = false;
  auto close = [&] {
    if (!block.empty()) blocks.push_back(block);
    block.clear();
  };
  for (const std::string& line : Lines(text)) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    if (fenced || line.rfind("```", 0) == 0) continue;
    const std::size_t at = Indent(line);
    if (at == std::string::npos) {
      close();
      continue;
    }
    if (block.empty()) {
      if (at < 4) continue;
      indent = at;
    } else if (at < indent) {
      close();
      continue;
    }
    block.push_back(line.substr(indent));
  }
  close();
  return blocks;
}

// The command lines of a manual block: a line continues while a CDATA
// section it opened is not closed.
std::vector<std::string> CommandLines(const std::vector<std::string>& block) {
  std::vector<std::string> commands;
  std::string pending;
  for (const std::string& line : block) {
    pending = pending.empty() ? line : pending + "\n" + line;
    const std::size_t open = pending.rfind("<![CDATA[");
    if (open != std::string::npos && pending.find("]]>", open) == std::string::npos) continue;
    commands.push_back(pending);
    pending.clear();
  }
  if (!pending.empty()) commands.push_back(pending);
  return commands;
}

// The shell lines of a README block: comments after two blanks dropped,
// lines ending in "\" joined with the next, comment lines and the set-up
// scripts left out.
std::vector<std::string> ShellLines(const std::vector<std::string>& block) {
  std::vector<std::string> lines;
  std::string pending;
  for (std::string line : block) {
    const std::size_t comment = line.find("  # ");
    if (comment != std::string::npos) line.erase(comment);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    const std::string trimmed = line.substr(std::min(line.size(), Indent(line + "x")));
    if (pending.empty() && (trimmed.empty() || trimmed[0] == '#' || trimmed.rfind("./", 0) == 0)) continue;
    if (!line.empty() && line.back() == '\\') {
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    lines.push_back(pending + line);
    pending.clear();
  }
  return lines;
}

// A member "alpha" of the chat that answers every direct message, so the
// README's completion has somebody to talk to.
class AnsweringMember {
 public:
  explicit AnsweringMember(std::uint16_t port) : client_(port, ws_test::HandshakeRequest()) {
    client_.ReadHead();
    client_.Send(ws_test::ClientFrame(kWsText, "join\nalpha\ngeneral"));
    thread_ = std::thread([this] {
      const std::regex dm("\"kind\":\"dm\",\"from\":\"([^\"]+)\",\"to\":\"alpha\"");
      while (!stop_) {
        const ws_test::Frame frame = client_.Read();
        std::smatch from;
        if (frame.opcode == kWsText && std::regex_search(frame.payload, from, dm)) {
          client_.Send(ws_test::ClientFrame(kWsText, "dm\n" + from[1].str() + "\nhello from alpha"));
        }
      }
    });
  }
  ~AnsweringMember() {
    stop_ = true;
    thread_.join();  // the next read times out within seconds
  }

 private:
  ws_test::Client client_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DocumentedExamples : public ::testing::Test {
 protected:
  DocumentedExamples() : port_(testing_server::FreePort()), guard_(port_, world_.conf()) {
    const std::string bin = Home() + "/bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/mw") << "#!/bin/sh\nexec " << MW_BINARY << " --port " << port_ << " --conf '"
                               << world_.conf() << "' \"$@\"\n";
    chmod((bin + "/mw").c_str(), 0755);
    // The bot and crew examples spawn workers whose adapter runs claude: a
    // spawn looks it up on the resident's PATH, so a stand-in stands there
    // (no example prompts a worker).
    std::ofstream(bin + "/claude") << "#!/bin/sh\necho stand-in\n";
    chmod((bin + "/claude").c_str(), 0755);
    world_.SetEnvironment("PATH", bin + ":" + world_.Environment("PATH"));
  }

  std::string Home() const { return world_.work() + "/../home"; }

  // Files on disk in the folder where examples run, and in the store.
  void Fixture() {
    const std::string work = world_.work();
    const std::pair<const char*, const char*> files[] = {
        {"src/main.c", "int main() { return socket(); }\n"}, {"src/x.h", "// TODO: say why\nint x;\n"},
        {"docs/notes.md", "notes for REPORTING\n"},          {"build/out.log", "built\n"},
        {"build/a.log", "a\n"},                              {"proj/readme.txt", "a project\n"},
        {"data/blob.txt", "data\n"},
    };
    for (const auto& [path, bytes] : files) {
      std::filesystem::create_directories(std::filesystem::path(work + "/" + path).parent_path());
      std::ofstream(work + "/" + path) << bytes;
    }
    std::filesystem::create_directories(world_.conf() + "/.Marrowin/config");
    // bots.spawn() starts the workspace's launch line: a worker that idles
    // until the resident ends it.
    std::ofstream(world_.conf() + "/.Marrowin/config/spawn.cfg") << "sleep 120\n";
    for (const char* line :
         {"write src/x.cpp content: int main() { return 0; }", "write src/x.cpp content: int main() { return 1; }",
          "write src/x.cpp content: int main() { return 2; }", "write a.txt content: a", "write a.cpp content: int main",
          "write b.cpp content: int b", "write old.cfg content: port=1", "write new.cfg content: port=2",
          "write old/notes.txt content: old", "write draft.md content: draft", "write template.cfg content: t=1",
          "fsmk:dir src"}) {
      const MwRun run = world_.Run(port_, {line});
      ASSERT_EQ(run.exitCode, 0) << line << "\n" << run.err;
    }
  }

  MwRun Run(const Example& example) {
    if (example.shell) {
      std::string line = example.line;
      line = std::regex_replace(line, std::regex("9999"), std::to_string(port_));
      Input input = Input::kNull;
      std::string text;
      if (line.find("mw mterm") != std::string::npos) {
        input = Input::kTerminal;
        text = "::close\n";
      } else if (line.find("mw remotebot") != std::string::npos) {
        input = Input::kText;
        text = ".quit\n";
      }
      // The user's shell: bash reads $'...' as the README means it.
      return world_.RunArgs({"/bin/bash", "-c", "PATH=\"$HOME/bin:$PATH\"; cd \"$HOME/project\" && " + line}, input,
                            text, 60000);
    }
    return world_.Run(port_, {example.line}, Input::kNull, "", 60000);
  }

  // The project file a shell line edits without mw ("echo more >>
  // ~/project/notes.txt"), or "". The watcher makes that edit a version
  // after the line has returned; the next example may ask for it.
  static std::string OutsideEdit(const Example& example) {
    static const std::regex edit(">>\\s*~/project/(\\S+)");
    std::smatch match;
    if (!example.shell || example.line.rfind("mw ", 0) == 0 || !std::regex_search(example.line, match, edit)) return "";
    return match[1].str();
  }

  // The versions the store holds of a file of the active store (0 when it
  // has none).
  int Versions(const std::string& file) {
    const MwRun run = world_.Run(port_, {"fsvctl:log <path>" + file + "</path>"});
    std::smatch match;
    static const std::regex count("\\((\\d+) versions\\)");
    return std::regex_search(run.out, match, count) ? std::stoi(match[1].str()) : 0;
  }

  // Waits (a minute at most, for a loaded machine) until the store holds a
  // version of the file beyond the count it had: an outside edit is never
  // lost, only recorded a moment later.
  void WaitForVersionAfter(const std::string& file, int before) {
    for (int i = 0; i < 600 && Versions(file) <= before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(Versions(file), before) << "the outside edit of " << file << " never became a version";
  }

  // Script lines and the lines that promote or replay turns need the turns
  // of one session: they run last, as one piped session of the local road
  // with the resident stopped, after enough command lines to give the turn
  // numbers the examples name, and the promotions before the replays.
  static bool InSession(const Example& example) {
    return !example.shell && (IsScriptLine(example.line) || example.line.rfind("fssys:promote ", 0) == 0 ||
                              example.line.rfind("fssys:actionrun ", 0) == 0);
  }

  void RunSession(std::vector<Example> examples) {
    if (examples.empty()) return;
    // The local road writes the data root only where no resident serves it.
    if (ProbeResident(port_) == kProbeSameVersion) {
      ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf()));
    }
    std::stable_partition(examples.begin(), examples.end(),
                          [](const Example& example) { return example.line.find("promote") != std::string::npos; });
    std::string lines;
    for (int i = 0; i < 140; ++i) lines += "fsstat:paths\n";
    std::string shown;
    for (const Example& example : examples) {
      lines += example.line + "\n";
      shown += example.source + ": " + example.line + "\n";
      ++ran_;
    }
    const MwRun run = world_.Run(0, {}, Input::kText, lines, 60000);
    ASSERT_TRUE(run.finished) << shown;
    EXPECT_EQ(run.exitCode, 0) << shown << run.err;
    EXPECT_EQ(testing_mw::WithoutNotices(run.err), "") << shown;
  }

  // Runs the examples in order and checks each.
  void RunAll(const std::vector<Example>& examples) {
    std::vector<Example> session;
    for (const Example& example : examples) {
      if (InSession(example)) {
        if (example.built) session.push_back(example);
        continue;
      }
      if (NotRunHere(example.line)) continue;
      const std::string edited = OutsideEdit(example);
      const int versionsBefore = edited.empty() ? 0 : Versions(edited);
      const MwRun run = Run(example);
      ++ran_;
      if (!edited.empty()) WaitForVersionAfter(edited, versionsBefore);
      const std::string what = example.source + ": " + example.line;
      ASSERT_TRUE(run.finished) << what;
      const std::string err = testing_mw::WithoutNotices(run.err);
      // The status tells the truth about the answer.
      if (err.rfind("ERROR", 0) == 0) {
        EXPECT_NE(run.exitCode, 0) << what;
      }
      if (run.exitCode == 0) {
        EXPECT_NE(err.rfind("ERROR", 0), 0u) << what << "\n" << err;
      }
      if (!example.built) continue;
      const auto outside = kNeedsTheOutside.find(example.line);
      if (outside != kNeedsTheOutside.end()) {
        EXPECT_NE(run.exitCode, 0) << what << " (needs " << outside->second << ")";
        continue;
      }
      EXPECT_EQ(run.exitCode, 0) << what << "\n" << run.out.substr(0, 300) << "\n" << err;
      for (const std::string& first : {run.out.substr(0, run.out.find('\n')), err.substr(0, err.find('\n'))}) {
        EXPECT_NE(first.rfind("ERROR", 0), 0u) << what << "\n" << first;
        for (const char* failure : {"couldn't parse", "unknown", "[exit ", "{\"error\":", "\"ok\":false"}) {
          EXPECT_EQ(first.find(failure), std::string::npos) << what << "\n" << first;
        }
      }
    }
    RunSession(session);
  }

  MwWorld world_;
  std::uint16_t port_;
  ResidentGuard guard_;
  int ran_ = 0;
};

// "<path>" alone is a placeholder; "<path>x</path>" is an element.
std::string FillPlaceholders(std::string text, const std::string& folder) {
  text = std::regex_replace(text, std::regex(R"( \(from chat\)$)"), "");
  text = std::regex_replace(text, std::regex(R"( \[[^\]]*\])"), "");
  const std::pair<const char*, std::string> placeholders[] = {
      {"<text>", "hello"},          {"<directory>", folder + "/proj"},
      {"<dir>", folder + "/proj"},  {"<what is in progress right now>", "checking the help"},
      {"<botname>", "bot1"},        {"<label>", "lap"},
      {"start|end|delta", "start"}, {"<pattern>", "int"},
      {"<n>", "1"},                 {"<topic>", "memory"},
  };
  for (const auto& [from, to] : placeholders) {
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, std::strlen(from), to);
  }
  return std::regex_replace(text, std::regex(R"(<path>(?=\s|$))"), "src/x.cpp");
}

// Enrolling makes the enrolled folder the active store, and a delete takes a
// file the others use: these run last.
void ChangersLast(std::vector<Example>& examples) {
  std::stable_partition(examples.begin(), examples.end(), [](const Example& example) {
    return example.line.rfind("delete ", 0) != 0 && example.line.find("nroll") == std::string::npos;
  });
}

}  // namespace

TEST_F(DocumentedExamples, HelpAllTheOverviewAndTheFrontDoorHelp) {
  ASSERT_NO_FATAL_FAILURE(Fixture());
  std::vector<Example> examples;
  // help all: "  <verb> — <what>[mark]" then "      try: a   |   b".
  const MwRun reference = world_.Run(port_, {"help", "all"});
  bool built = true;
  for (const std::string& line : Lines(reference.out)) {
    if (std::regex_search(line, std::regex(R"(^  \S+ — )"))) {
      built = line.find("[not in this build yet]") == std::string::npos;
    } else if (line.rfind("      try: ", 0) == 0) {
      const std::string tries = line.substr(11);
      static const std::regex kSeparator(R"( {3}\| {3}| {3})");
      std::sregex_token_iterator piece(tries.begin(), tries.end(), kSeparator, -1), end;
      for (; piece != end; ++piece) examples.push_back({"help all", FillPlaceholders(*piece, world_.work()), false, built});
    }
  }
  ASSERT_GE(examples.size(), 60u);
  // mw help <command> shows the same examples as the reference.
  EXPECT_NE(world_.Run(port_, {"help", "revert"}).out.find("      try: revert src/x.cpp to 1"), std::string::npos);
  // The overview names its own examples; "gui" makes a resident of this
  // process and never returns.
  const std::string overview = world_.Run(port_, {"help"}).out;
  EXPECT_NE(overview.find("gui            the workstation of this resident: http://127.0.0.1:" +
                          std::to_string(port_) + "/ui/\n"),
            std::string::npos)
      << overview;
  for (const char* line : {"help filesystem", "help revert", "help all"}) examples.push_back({"help", line});
  // mw --help: "  mw <command>  <description>[mark]", and "mw revert <path> to <n>" inside one.
  const std::string front = world_.RunArgs({MW_BINARY, "--help"}).out;
  for (const std::string& line : Lines(front)) {
    std::smatch match;
    // "gui" makes a resident of this process and "shutdown" ends this
    // test's: the README's own runs of them are tested.
    if (!std::regex_search(line, match, std::regex(R"(^  mw (\S+( <[^>]+>)?))")) || match[1] == "gui" ||
        match[1] == "shutdown") {
      continue;
    }
    examples.push_back({"mw --help", FillPlaceholders(match[1], world_.work()), false,
                        line.find("[not in this build yet]") == std::string::npos});
  }
  EXPECT_NE(front.find("mw revert <path> to <n>"), std::string::npos) << front;
  examples.push_back({"mw --help", FillPlaceholders("revert <path> to <n>", world_.work())});
  // The topics `mw --help` names: the "  $ " lines of `mw help <topic>` are
  // shell lines, run from the project folder.
  std::smatch topicsLine;
  ASSERT_TRUE(std::regex_search(front, topicsLine, std::regex(R"(\nTopics: ([^\n]+)\n)"))) << front;
  const std::string topics = topicsLine[1].str();
  static const std::regex kTopicSeparator(", ");
  std::sregex_token_iterator topic(topics.begin(), topics.end(), kTopicSeparator, -1), noTopic;
  int topicExamples = 0;
  for (; topic != noTopic; ++topic) {
    const std::string source = "help " + topic->str();
    for (const std::string& line : Lines(world_.Run(port_, {"help", topic->str()}).out)) {
      if (line.rfind("  $ ", 0) != 0) continue;
      examples.push_back({source, line.substr(4), true});
      ++topicExamples;
    }
  }
  EXPECT_GE(topicExamples, 30);
  std::filesystem::create_directories(Home() + "/project");
  ChangersLast(examples);
  // What an example needs that the fixture lacks.
  const std::map<std::string, std::vector<std::string>> setUp = {{"move a.txt to b.txt", {"delete b.txt"}}};
  for (auto at = examples.begin(); at != examples.end(); ++at) {
    const auto need = setUp.find(at->line);
    if (need == setUp.end()) continue;
    std::vector<Example> lines;
    for (const std::string& line : need->second) lines.push_back({"set-up", line});
    at = examples.insert(at, lines.begin(), lines.end()) + static_cast<long>(lines.size());
  }
  RunAll(examples);
  EXPECT_GE(ran_, 70);
}

TEST_F(DocumentedExamples, EveryManualPage) {
  ASSERT_NO_FATAL_FAILURE(Fixture());
  std::vector<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(MW_SOURCE_DIR) + "/docs/manual")) {
    pages.push_back(entry.path().string());
  }
  std::sort(pages.begin(), pages.end());
  // Enrolling makes another folder the active store: that page comes last.
  std::stable_partition(pages.begin(), pages.end(),
                        [](const std::string& page) { return page.find("enroll") == std::string::npos; });
  std::vector<Example> examples;
  for (const std::string& page : pages) {
    const std::string name = page.substr(page.rfind('/') + 1);
    for (const auto& block : IndentedBlocks(ReadAll(page))) {
      for (const std::string& line : CommandLines(block)) {
        const bool shell = line.rfind("mw ", 0) == 0 || line.rfind("curl ", 0) == 0 || line.rfind("printf ", 0) == 0;
        examples.push_back({name, line, shell});
      }
    }
  }
  ASSERT_GE(examples.size(), 80u);
  std::filesystem::create_directories(Home() + "/project");
  RunAll(examples);
}

TEST_F(DocumentedExamples, TheReadme) {
  const std::string project = Home() + "/project";
  std::filesystem::create_directories(project + "/src");
  std::ofstream(project + "/src/todo.c") << "// TODO: the rest\n";
  std::ofstream(Home() + "/.bashrc") << "# shell\n";
  std::vector<Example> examples;
  for (const auto& block : IndentedBlocks(ReadAll(std::string(MW_SOURCE_DIR) + "/README.md"))) {
    for (const std::string& line : ShellLines(block)) examples.push_back({"README", line, true});
  }
  ASSERT_GE(examples.size(), 30u);
  // The resident runs before the member alpha (a bot of the chat, with its
  // folder) joins it; "mw shutdown" ends it, so it is the last example run.
  std::filesystem::create_directories(world_.conf() + "/.Marrowin/bots/alpha");
  // The marrownode node the README's worker examples name, read at the start.
  std::filesystem::create_directories(world_.conf() + "/.Marrowin/nodes");
  std::ofstream(world_.conf() + "/.Marrowin/nodes/10-loom.xml") << "<instance type=\"marrownode\" name=\"loom\"/>\n";
  ASSERT_EQ(world_.Run(port_, {"fsstat:stores"}).exitCode, 0);
  const auto stop = std::find_if(examples.begin(), examples.end(),
                                 [](const Example& example) { return example.line.rfind("mw shutdown", 0) == 0; });
  ASSERT_NE(stop, examples.end());
  const Example shutdown = *stop;
  examples.erase(stop);
  {
    AnsweringMember alpha(port_);
    RunAll(examples);
  }
  RunAll({shutdown});
  EXPECT_EQ(ProbeResident(port_), kProbeNothing);
}

// The README's long-poll reader and its /chat/say example meet: each read
// (the join, then the wait) is in the channel the writer says in (a reader
// without one waits in another channel than the writer's default).
TEST(ReadmeChatExamples, TheReaderWaitsWhereTheWriterSays) {
  const std::string readme = ReadAll(std::string(MW_SOURCE_DIR) + "/README.md");
  const std::regex example(R"(curl [^\n]*/chat/(next|say)\?([^'\n]*)')");
  const std::regex channel(R"((?:^|&)channel=([^&]*))");
  std::map<std::string, std::vector<std::string>> channels;  // next|say -> the channel of each example
  for (std::sregex_iterator it(readme.begin(), readme.end(), example), end; it != end; ++it) {
    const std::string query = (*it)[2];
    std::smatch named;
    channels[(*it)[1]].push_back(std::regex_search(query, named, channel) ? named[1].str() : "");
  }
  ASSERT_FALSE(channels["next"].empty());
  ASSERT_EQ(channels["say"].size(), 1u);
  for (const std::string& reader : channels["next"]) {
    EXPECT_FALSE(reader.empty()) << "the reader names no channel";
    EXPECT_EQ(reader, channels["say"][0]);
  }
}
