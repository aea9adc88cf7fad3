// Meistros in the node tree: the organisation and its channels, the name
// rules, the state file's round trip and hostile files, the writes done
// outside the chat lock, and a retired bot leaving its crews.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../chat/chat_workspace.h"
#include "chat/channels.h"
#include "chat/presence.h"
#include "nodes/node.h"
#include "nodes/node_list.h"
#include "orchestration/meistro_verbs.h"
#include "orchestration/meistros.h"
#include "support/chat_mutex.h"
#include "tests/orchestration/orchestration_state.h"
#include "worklanes/harness_hold.h"

using chat_test::ReadFile;
using chat_test::WriteFile;

namespace {

// The records of a channel's history whose kind is the given one.
int CountKind(const std::string& channel, const std::string& kind) {
  int count = 0;
  for (const std::string& record : GetOrCreateChannel(channel).history)
    if (record.find("\"kind\":\"" + kind + "\"") != std::string::npos) ++count;
  return count;
}

// Waits (bounded) until the state file holds the text.
bool FileBecomes(const std::string& text) {
  for (int i = 0; i < 2000; ++i) {
    if (ReadFile(MeistrosStatePath()) == text) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void LoadAsAtStart() {
  std::lock_guard<std::mutex> lock(ChatMutex);
  StateLoading = true;
  LoadMeistros();
  StateLoading = false;
}

std::string Json() {
  std::lock_guard<std::mutex> lock(ChatMutex);
  return MeistrosJson();
}

// The meistros and their state file belong to the whole test process: each
// test starts and ends with none, so that no order of the tests (nor the
// taskforce tests, which look for crews) sees another's.
class Meistros : public ::testing::Test {
 protected:
  void SetUp() override {
    chat_test::Workspace();
    orchestration_test::ResetMeistros();
  }
  void TearDown() override { orchestration_test::ResetMeistros(); }
};

}  // namespace

TEST_F(Meistros, OrganisationChannelsAndLights) {
  HarnessHold hold;  // the saves are written at its release
  EXPECT_EQ(MeistrosJson(), "{\"ok\":true,\"meistros\":[]}");
  const int joins = CountKind("orchestration", "join"), crewJoins = CountKind("m1-crew", "join");
  BotNode* m1 = CreateMeistro("m1");
  ASSERT_NE(m1, nullptr);
  EXPECT_EQ(CreateMeistro("m1"), m1);  // the existing one, no second join
  EXPECT_EQ(CountKind("orchestration", "join"), joins + 1);
  EXPECT_EQ(std::string(m1->parent->name), "operator");

  EXPECT_TRUE(AddCrewMember("m1", "programmer", "ann"));
  EXPECT_TRUE(AddCrewMember("m1", "programmer", "ann"));  // already: nothing changes
  EXPECT_TRUE(AddCrewMember("m1", "validator", "ann"));   // a second membership
  EXPECT_TRUE(AddCrewMember("m1", "reviewer", "bob"));
  EXPECT_FALSE(AddCrewMember("m1", "Programmer", "cy"));  // role words are exact
  EXPECT_FALSE(AddCrewMember("m2", "programmer", "cy"));
  EXPECT_EQ(CountKind("m1-crew", "join"), crewJoins + 2);  // ann once, bob once
  EXPECT_EQ(GetMeistroCrew("m1"), (std::vector<std::string>{"ann", "bob", "ann"}));
  EXPECT_EQ(PresenceMap["bob"].channel, "m1-crew");

  EXPECT_TRUE(SetCrewStatus("m1", "reviewer", "bob", 9, 3));
  EXPECT_TRUE(SetCrewStatus("m1", "programmer", "ann", -3, -1));
  EXPECT_FALSE(SetCrewStatus("m1", "reviewer", "ann", 2, 2));  // ann is no reviewer
  EXPECT_EQ(MeistrosJson(),
            "{\"ok\":true,\"meistros\":[{\"name\":\"m1\",\"roles\":{\"programmer\":[{\"name\":\"ann\",\"status\":0,"
            "\"step\":0}],\"reviewer\":[{\"name\":\"bob\",\"status\":6,\"step\":3}],\"validator\":[{\"name\":"
            "\"ann\",\"status\":1,\"step\":0}]}}]}");

  // Leaving one role keeps the crew channel while another role is held.
  EXPECT_TRUE(RemoveCrewMember("m1", "programmer", "ann"));
  EXPECT_FALSE(RemoveCrewMember("m1", "programmer", "ann"));
  EXPECT_EQ(GetOrCreateChannel("m1-crew").pollMembers.count("ann"), 1u);
  EXPECT_TRUE(RemoveCrewMember("m1", "validator", "ann"));
  EXPECT_EQ(GetOrCreateChannel("m1-crew").pollMembers.count("ann"), 0u);

  const size_t listed = NodeList.size();
  const size_t records = GetOrCreateChannel("m1-crew").history.size();
  EXPECT_TRUE(DeleteMeistro("m1"));
  EXPECT_FALSE(DeleteMeistro("m1"));
  EXPECT_EQ(NodeList.size(), listed - 2);  // the meistro and bob
  EXPECT_TRUE(GetOrCreateChannel("m1-crew").pollMembers.empty());
  EXPECT_EQ(GetOrCreateChannel("orchestration").pollMembers.count("m1"), 0u);
  EXPECT_EQ(GetOrCreateChannel("m1-crew").history.size(), records);  // nothing posted
  EXPECT_TRUE(GetMeistroCrew("m1").empty());
  hold.Release();
  EXPECT_EQ(ReadFile(MeistrosStatePath()), "");  // no meistros: an empty file
}

TEST_F(Meistros, NamesAreCheckedEverywhere) {
  const struct {
    std::string name;
    bool meistro, bot;
  } cases[] = {
      {"m1", true, true},
      {"a-b_c9", true, true},
      {std::string(40, 'z'), true, true},
      {std::string(41, 'z'), false, false},
      {"", false, false},
      {"M1", false, true},  // channels are lower case; bots may be either
      {"../x", false, false},
      {"a.b", false, false},
      {"a\nb", false, false},
      {"operator", false, false},
      {"taskharness", false, false},
  };
  std::lock_guard<std::mutex> lock(ChatMutex);
  ASSERT_NE(CreateMeistro("host"), nullptr);
  for (const auto& c : cases) {
    EXPECT_EQ(IsMeistroName(c.name), c.meistro) << c.name;
    EXPECT_EQ(IsCrewBotName(c.name), c.bot) << c.name;
    EXPECT_EQ(CreateMeistro(c.name) != nullptr, c.meistro) << c.name;
    EXPECT_EQ(AddCrewMember("host", "reviewer", c.name), c.bot) << c.name;
  }
  EXPECT_EQ(MeistroRoleIndex("programmer"), 0);
  EXPECT_EQ(MeistroRoleIndex("validator"), 2);
  EXPECT_EQ(MeistroRoleIndex("reviewer "), -1);
}

TEST_F(Meistros, StateFileRoundTrip) {
  {
    HarnessHold hold;
    CreateMeistro("alpha");
    CreateMeistro("beta");
    AddCrewMember("beta", "validator", "v1");
    AddCrewMember("beta", "programmer", "p1");
    AddCrewMember("beta", "programmer", "p2");
    SetCrewStatus("beta", "programmer", "p2", 4, 7);
  }  // its release wrote the file
  const std::string saved = "M\talpha\nM\tbeta\nC\t0\tp1\t1\t0\nC\t0\tp2\t4\t7\nC\t2\tv1\t1\t0\n";
  EXPECT_EQ(ReadFile(MeistrosStatePath()), saved);
  const std::string before = Json();
  orchestration_test::ForgetMeistros();
  EXPECT_EQ(Json(), "{\"ok\":true,\"meistros\":[]}");
  EXPECT_EQ(ReadFile(MeistrosStatePath()), saved);  // nothing saved while loading

  const int joins = CountKind("beta-crew", "join");
  LoadAsAtStart();
  EXPECT_EQ(Json(), before);
  EXPECT_EQ(CountKind("beta-crew", "join"), joins + 3);  // the joins are replayed
  EXPECT_EQ(ReadFile(MeistrosStatePath()), saved);
}

TEST_F(Meistros, HostileStateFileLoadsWhatIsSound) {
  std::filesystem::create_directories(std::filesystem::path(MeistrosStatePath()).parent_path());
  WriteFile(MeistrosStatePath(),
            "C\t0\torphan\t1\t0\n"        // before any meistro
            "M\tgood\r\n"                 // CR LF
            "C\tx\tpx\t2\t1\n"            // role "x" reads as 0
            "C\t3\tthree\t1\t0\n"         // no such role
            "C\t1\t\t1\t0\n"              // no bot
            "C\t1\t../x\t1\t0\n"          // a refused bot name
            "C\t2\tv\t99\t-5\n"           // light clamped, step kept
            "M\t\n"                       // empty: the current one stays
            "C\t1\tr\t 3x\t+2\n"
            "M\t../evil\n"                // refused, and its members with it
            "C\t0\tunder-evil\t1\t0\n"
            "M\tUpper\n"
            "Q\tanything\n"
            "\n");
  LoadAsAtStart();
  EXPECT_EQ(Json(),
            "{\"ok\":true,\"meistros\":[{\"name\":\"good\",\"roles\":{\"programmer\":[{\"name\":\"px\",\"status\":2,"
            "\"step\":1}],\"reviewer\":[{\"name\":\"r\",\"status\":3,\"step\":2}],\"validator\":[{\"name\":\"v\","
            "\"status\":6,\"step\":0}]}}]}");
  EXPECT_FALSE(std::filesystem::exists(chat_test::Workspace() + "/.Marrowin/chatlogs/../evil-crew.log"));
}

TEST_F(Meistros, UnreadableFileIsSetAsideNotOverwritten) {
  const std::string path = MeistrosStatePath();
  const std::filesystem::path config = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(config);
  auto aside = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(config))
      if (entry.path().filename().string().rfind("meistros.state.unreadable-", 0) == 0) return entry.path();
    return std::filesystem::path();
  };
  // A folder where the file should be, and a FIFO (reading it must not
  // wait for a writer that never comes).
  std::filesystem::create_directories(path);
  WriteFile(path + "/keep", "precious");
  LoadAsAtStart();
  ASSERT_FALSE(aside().empty());
  EXPECT_EQ(ReadFile(aside() / "keep"), "precious");
  std::filesystem::remove_all(aside());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  LoadAsAtStart();
  ASSERT_FALSE(aside().empty());
  EXPECT_TRUE(std::filesystem::is_fifo(aside()));
  {
    HarnessHold hold;
    CreateMeistro("after");
  }
  EXPECT_EQ(ReadFile(path), "M\tafter\n");
}

TEST_F(Meistros, SavesWithoutAHoldAreWrittenOffTheLock) {
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    CreateMeistro("solo");
    AddCrewMember("solo", "reviewer", "rex");
  }
  EXPECT_TRUE(FileBecomes("M\tsolo\nC\t1\trex\t1\t0\n"));
}

TEST_F(Meistros, RetiredBotLeavesItsCrewsAndTheFile) {
  InstallMeistros();
  {
    HarnessHold hold;
    CreateMeistro("lead");
    AddCrewMember("lead", "programmer", "gone");
    AddCrewMember("lead", "validator", "gone");
    AddCrewMember("lead", "reviewer", "stays");
    CreateMeistro("gone");  // a meistro of the same name is not retired
  }
  {
    HarnessHold hold;
    EXPECT_TRUE(RetireBot("gone"));
    EXPECT_EQ(GetMeistroCrew("lead"), (std::vector<std::string>{"stays"}));
    EXPECT_NE(FindMeistro("gone"), nullptr);
  }
  EXPECT_EQ(ReadFile(MeistrosStatePath()), "M\tlead\nC\t1\tstays\t1\t0\nM\tgone\n");
}
