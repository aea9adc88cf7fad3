#include "interpreter/help_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreter/console.h"
#include "interpreter/family_table.h"
#include "interpreter/script_services.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/served_port.h"
#include "support/text.h"

namespace {

std::string Stub(Console&, const std::string&, const std::string&) { return "OK"; }
std::string StubQuery(Console&, mrw::qnode*) { return "OK"; }
std::string StubStatement(Console&, ScriptStmt*) { return "OK"; }

constexpr VerbFamily kEveryFamily[] = {
    VerbFamily::Fs,     VerbFamily::Fsraw,    VerbFamily::Fsvctl,    VerbFamily::Fsmk,   VerbFamily::Fslock,
    VerbFamily::Fsstat, VerbFamily::Fssys,    VerbFamily::Config,    VerbFamily::Claude, VerbFamily::Callsigns,
    VerbFamily::Memory, VerbFamily::Task,     VerbFamily::Work,      VerbFamily::Bots,   VerbFamily::Grep,
    VerbFamily::Spawn,  VerbFamily::Watch,    VerbFamily::Unwatch,   VerbFamily::Watches, VerbFamily::Dir,
    VerbFamily::Enroll,
};

// Every subsystem counts as built here, so the texts are the registry's own;
// RowsWhoseSubsystemIsMissingAreMarked takes some away.
class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (VerbFamily family : kEveryFamily) InstallFamilyHandler(family, Stub);
    ScriptServices services;
    services.queryCommand = StubQuery;
    services.runScriptStatement = StubStatement;
    InstallScriptServices(services);
  }
  void TearDown() override {
    for (VerbFamily family : kEveryFamily) InstallFamilyHandler(family, nullptr);
    InstallScriptServices(ScriptServices{});
  }
  Console console_{nullptr};
};

// The lines of a text that begin with the prefix.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(text)) {
    if (HasPrefix(line, prefix)) lines.push_back(line);
  }
  return lines;
}

// The verbs of the row blocks ("  <verb> — ...") of a listing.
std::vector<std::string> RowVerbs(const std::string& text) {
  std::vector<std::string> verbs;
  for (const std::string& line : LinesStarting(text, "  ")) {
    if (line[2] != ' ') verbs.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return verbs;
}

TEST_F(HelpTest, OverviewListsEverySectionKeyWithItsVerbs) {
  const std::string overview = HelpCommand(console_, "");
  EXPECT_EQ(overview,
            "Marrowin — say what you want in plain language; version control is automatic (this FS's own, not "
            "git).\n\n"
            "  Filesystem — write, create, read, delete, copy, move, enroll, policy, watch, history, revert, diff, "
            "checkout, checkin, reload, flush, lock, unlock, status, exists, version, list, stores, paths, dir\n"
            "  Session — checkpoint, author, dump, stats, help, manual\n"
            "  Query — find, grep\n"
            "  Shell — registers, turns, script, action, promote\n"
            "  Bots — workers, spawn\n"
            "  Work — work, task\n"
            "  Topics — memory, chat, terminals, claude, mcp, crews, meistros, otasks, workers, scanner, lanes\n"
            "\n"
            "  help <topic>   detail on a section (help filesystem), topic (help memory) or command (help revert)\n"
            "  help all       the full generated reference\n"
            "  gui            start mw's resident and open its workstation (port 9999 unless --port names "
            "another)\n");
  for (const char* topic : {"help", " ? ", "HELP"}) EXPECT_EQ(HelpCommand(console_, topic), overview) << topic;
  // Inside a resident the line names its own workstation, on its own port.
  SetServedPort(4321);
  const std::string served = HelpCommand(console_, "");
  SetServedPort(0);
  EXPECT_NE(served.find("\n  gui            the workstation of this resident: http://127.0.0.1:4321/ui/\n"),
            std::string::npos)
      << served;
}

TEST_F(HelpTest, TopicsListTheirSectionsRows) {
  const std::string filesystem = HelpCommand(console_, "filesystem");
  EXPECT_TRUE(HasPrefix(filesystem, "== Filesystem ==\n  write — Save content to a file"));
  EXPECT_EQ(RowVerbs(filesystem).size(), 25u);
  for (const char* alias : {"FILES", "vc", "version", "sourcecontrol"}) {
    EXPECT_EQ(HelpCommand(console_, alias), filesystem) << alias;
  }
  // The command "version" is listed in its section.
  EXPECT_NE(filesystem.find("\n  version — Report a file's current version number.\n"), std::string::npos);

  const std::string shell = HelpCommand(console_, "shell");
  EXPECT_EQ(RowVerbs(shell), (std::vector<std::string>{"registers", "turns", "script", "action", "promote"}));
  EXPECT_TRUE(HasPrefix(shell,
                        "== Shell ==\n"
                        "  registers — Every command's output tokens become the register file $[]; chain commands "
                        "without re-typing data.\n"
                        "      try: $[0]   $[4..]   $[..]   $#\n"
                        "      best: $[i] = token i of the LAST command's output"));
}

TEST_F(HelpTest, CommandEntriesAndUnknownTopics) {
  EXPECT_EQ(HelpCommand(console_, "revert to 1"),
            "revert — Roll a file back to an earlier version (append-only, nothing is destroyed).\n"
            "      try: revert src/x.cpp to 1\n"
            "      best: Restores old bytes AS a new version; the bad version stays in history. Safe, never loses "
            "data.");
  EXPECT_EQ(FormatHelpRow(console_, "unlock"), "unlock — Release your lock on a file.\n      try: unlock src/x.cpp");
  EXPECT_TRUE(HasSuffix(FormatHelpRow(console_, "write"), "You never check in by hand."));
  EXPECT_EQ(FormatHelpRow(console_, "Write"), "");
  EXPECT_EQ(HelpCommand(console_, "files x"),
            "ERROR: no help topic 'files x'. Topics: memory, chat, terminals, claude, mcp, crews, meistros, otasks, "
            "workers, scanner, lanes.   `help` = overview   ·   `help all` = everything.");
  // A topic goes before a command of the same word; a section before both.
  EXPECT_TRUE(HasPrefix(HelpCommand(console_, "workers"), "workers — The worker engine"));
  EXPECT_TRUE(HasPrefix(HelpCommand(console_, "MTERM list"), "terminals — "));
  EXPECT_TRUE(HasPrefix(HelpCommand(console_, "work"), "== Work ==\n"));
}

TEST_F(HelpTest, TopicExamplesNameThePortThatServes) {
  SetServedPort(4321);
  EXPECT_NE(HelpCommand(console_, "chat").find("\n  $ curl -s 'http://127.0.0.1:4321/chat/next?"), std::string::npos);
  SetServedPort(0);
  const std::string chat = HelpCommand(console_, "chat");
  EXPECT_NE(chat.find("\n  $ curl -s 'http://127.0.0.1:9999/chat/next?"), std::string::npos) << chat;
  EXPECT_EQ(chat.find("{port}"), std::string::npos) << chat;
}

TEST_F(HelpTest, FullReferenceRepeatsHeadersWhereTheSectionKeyChanges) {
  const std::string reference = FullHelpReference(console_);
  EXPECT_TRUE(HasPrefix(reference,
                        "OK: Marrowin — one entrypoint; say what you want in plain language. Version control\n"
                        "is automatic (this FS's own, NOT git) — you never check in by hand.\n\n"
                        "Full reference (generated from the live registry):\n\n== Filesystem ==\n  write — "));
  EXPECT_EQ(LinesStarting(reference, "== "),
            (std::vector<std::string>{"== Filesystem ==", "== Session ==", "== Filesystem ==", "== Query ==",
                                      "== Shell ==", "== Bots ==", "== Work ==", "== Session =="}));
  EXPECT_EQ(LinesStarting(reference, "      try: ").size(), HelpRegistry().size());
  for (const char* topic : {"all", "FULL", "man", "manifest", "everything"}) {
    EXPECT_EQ(HelpCommand(console_, topic), reference) << topic;
  }
  // Only the full reference opens with "OK".
  EXPECT_FALSE(HasPrefix(HelpCommand(console_, ""), "OK"));
}

TEST_F(HelpTest, RowsWhoseSubsystemIsMissingAreMarked) {
  InstallFamilyHandler(VerbFamily::Grep, nullptr);
  InstallFamilyHandler(VerbFamily::Bots, nullptr);
  const std::string overview = HelpCommand(console_, "");
  EXPECT_NE(overview.find("\n\n  not in this build yet: grep, workers, spawn\n\n  help <topic>"), std::string::npos)
      << overview;
  EXPECT_TRUE(HasPrefix(FormatHelpRow(console_, "grep"),
                        "grep — Search file CONTENTS line-by-line, grep-style — any directory tree; cached trees are "
                        "read from RAM, not disk.  [not in this build yet]\n      try: grep -n socket src"));
  EXPECT_NE(HelpCommand(console_, "bots").find("  spawn — Have the chat server execute the spawn logic: launch a new "
                                               "worker from " + StripTrailingSeparators(DataRoot()) +
                                               "/.Marrowin/config/spawn.cfg.  [not in this build yet]\n"),
            std::string::npos);
  EXPECT_EQ(FullHelpReference(console_).find("read — Show the bytes of a file: the latest, or one version of it (versions nothing).  ["),
            std::string::npos);
}

}  // namespace
