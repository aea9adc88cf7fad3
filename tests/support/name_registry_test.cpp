#include "support/name_registry.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "support/chat_mutex.h"
#include "support/chat_name_rule.h"

namespace {

bool RegistryTestNodeGhost(const std::string& name) { return SameChatName(name, "ghost"); }
bool RegistryTestPeerKappa(const std::string& name) { return SameChatName(name, "kappa"); }

}  // namespace

// Each kind answers for its own names, in any spelling that reads alike;
// registering a test twice counts it once. The holders of this machine are
// what an outside peer meets, the outside peers what this machine's doors
// meet, and a name being made is held until its maker lets go of it.
TEST(NameRegistry, EachSideMeetsTheOtherSidesHolders) {
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    RegisterNameHolders(HolderKind::kNode, &RegistryTestNodeGhost);
    RegisterNameHolders(HolderKind::kNode, &RegistryTestNodeGhost);
    RegisterNameHolders(HolderKind::kOutsidePeer, &RegistryTestPeerKappa);
    const struct {
      const char* name;
      bool thisMachine, outsidePeer;
    } rows[] = {
        {"ghost", true, false},      {"GH\u041EST", true, false},  // Cyrillic О
        {"ghosts", false, false},    {"kappa", false, true},
        {"kappa-2", false, false},
        {"KAPPA", false, true},
    };
    for (const auto& row : rows) {
      EXPECT_EQ(HeldByThisMachine(row.name), row.thisMachine) << row.name;
      EXPECT_EQ(HeldByOutsidePeer(row.name), row.outsidePeer) << row.name;
      EXPECT_EQ(OwnHolderRefusal(row.name).empty(), !row.outsidePeer) << row.name;
    }
    EXPECT_EQ(OwnHolderRefusal("Kappa"),
              "ERROR: name in use: a peer outside this machine holds 'Kappa'; nothing of this machine takes its name");
  }
  {
    const HeldWhileMade refused("kappa");
    EXPECT_NE(refused.refused(), "");
    const HeldWhileMade made("wisp");
    const HeldWhileMade again("wisp");  // two doors at once: each holds until it ends
    EXPECT_EQ(made.refused(), "");
    std::lock_guard<std::mutex> lock(ChatMutex);
    EXPECT_TRUE(HeldByThisMachine("WISP"));
    EXPECT_FALSE(HeldByThisMachine("kappa"));
  }
  std::lock_guard<std::mutex> lock(ChatMutex);
  EXPECT_FALSE(HeldByThisMachine("wisp"));
}
