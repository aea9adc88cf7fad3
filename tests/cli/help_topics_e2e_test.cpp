// Every subsystem is found from the command line by the word a user types:
// `mw help <word>` and `mw manual <word>` answer for each topic and its
// everyday synonyms, `mw --help` lists the topics, the global options and
// shutdown, and an unknown topic is an error that lists the topics.
#include <gtest/gtest.h>

#include <string>

#include "../server/test_server.h"
#include "mw_process.h"

namespace {

struct HelpTopicWord {
  const char* typed;  // what the user types
  const char* topic;  // the topic it reaches
};

constexpr HelpTopicWord kHelpTopicWords[] = {
    {"memory", "memory"},       {"chat", "chat"},         {"terminals", "terminals"}, {"terminal", "terminals"},
    {"mterm", "terminals"},     {"claude", "claude"},     {"claude-setup", "claude"}, {"mcp", "mcp"},
    {"crews", "crews"},         {"crew", "crews"},        {"meistros", "meistros"},   {"meistro", "meistros"},
    {"taskforce", "meistros"},  {"otasks", "otasks"},     {"otask", "otasks"},        {"workers", "workers"},
    {"marrownode", "workers"},  {"scanner", "scanner"},   {"scan", "scanner"},        {"lanes", "lanes"},
    {"Lanes", "lanes"},
};

constexpr const char* kHelpTopicNames[] = {"memory",   "chat",   "terminals", "claude",  "mcp",  "crews",
                                           "meistros", "otasks", "workers",   "scanner", "lanes"};

class HelpTopicsE2e : public ::testing::Test {
 protected:
  HelpTopicsE2e() : port_(testing_server::FreePort()), guard_(port_, world_.conf()) {}

  testing_mw::MwWorld world_;
  std::uint16_t port_;
  testing_mw::ResidentGuard guard_;
};

TEST_F(HelpTopicsE2e, EveryTopicHasHelpAndAManualPage) {
  for (const HelpTopicWord& word : kHelpTopicWords) {
    const testing_mw::MwRun help = world_.Run(port_, {"help", word.typed});
    EXPECT_EQ(help.exitCode, 0) << word.typed << "\n" << help.err;
    EXPECT_EQ(help.out.rfind(std::string(word.topic) + " — ", 0), 0u) << word.typed << "\n" << help.out;
    EXPECT_NE(help.out.find("\n  $ "), std::string::npos) << word.typed << ": no example\n" << help.out;

    const testing_mw::MwRun manual = world_.Run(port_, {"manual", word.typed});
    EXPECT_EQ(manual.exitCode, 0) << word.typed << "\n" << manual.err;
    EXPECT_EQ(manual.out.rfind("# ", 0), 0u) << word.typed << "\n" << manual.out.substr(0, 200);
    // The page is the topic's own, the same one its help names.
    const testing_mw::MwRun byName = world_.Run(port_, {"manual", word.topic});
    EXPECT_EQ(manual.out, byName.out) << word.typed;
  }
}

TEST_F(HelpTopicsE2e, AnUnknownTopicIsAnErrorListingTheTopics) {
  for (const char* typed : {"nosuchthing", "files x"}) {
    const testing_mw::MwRun help = world_.Run(port_, {"help", typed});
    EXPECT_EQ(help.exitCode, 1) << typed;
    EXPECT_EQ(help.out, "") << typed;
    const std::string err = testing_mw::WithoutNotices(help.err);
    EXPECT_EQ(err.rfind("ERROR: no help topic '" + std::string(typed) + "'", 0), 0u) << err;
    for (const char* topic : kHelpTopicNames) EXPECT_NE(err.find(topic), std::string::npos) << topic << "\n" << err;
  }
}

TEST_F(HelpTopicsE2e, FrontDoorHelpListsTopicsOptionsAndShutdown) {
  const testing_mw::MwRun run = world_.RunArgs({MW_BINARY, "--help"});
  EXPECT_EQ(run.exitCode, 0);
  std::string topics = "\nTopics:";
  for (const char* topic : kHelpTopicNames) topics += std::string(topics.back() == ':' ? " " : ", ") + topic;
  EXPECT_NE(run.out.find(topics + "\n"), std::string::npos) << run.out;
  for (const char* piece : {"\n  --port <n> ", "\n  --conf <dir> ", "\n  mw shutdown ", "\n  mw help <topic> ",
                            "\n  mw manual <topic> "}) {
    EXPECT_NE(run.out.find(piece), std::string::npos) << piece << "\n" << run.out;
  }
}

}  // namespace
