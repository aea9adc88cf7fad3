#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/workerengine/scripted_bot.h"
#include "workerengine/live_bot_sessions.h"
#include "workerengine/phases.h"
#include "workerengine/prompts.h"

namespace {

struct StreamCase {
  const char* name;
  Answer answer;
  int poll;
  std::string text;
};

TEST(LiveBotSessions, StreamsPollAsTheirEndSays) {
  const std::vector<StreamCase> cases = {
      {"two chunks then last", {{"ab", "cd"}, Answer::kLast}, 1, "abcd"},
      {"chunks then error", {{"ab"}, Answer::kError}, -1, ""},
      {"last without a chunk", {{}, Answer::kLast}, -1, ""},
      {"inside Submit", {{"x", "y"}, Answer::kLast, true}, 1, "xy"},
      {"silent", {{"partial"}, Answer::kSilent}, 0, ""},
  };
  for (const StreamCase& c : cases) {
    auto* bot = new ScriptedBot([&](const std::string&) { return c.answer; });
    const std::uint64_t id = RequestLiveBot(bot, nullptr, "prompt");
    bot->Settle();
    ASSERT_NE(id, 0u) << c.name;
    EXPECT_EQ(bot->names.back(), "mrn") << c.name;
    std::string text;
    EXPECT_EQ(PollLiveBotSession(id, &text), c.poll) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(PollLiveBotSession(id, &text), c.poll) << c.name << ": polling does not consume";
    EndLiveBotSession(bot, id);
    DrainLiveBotSessions();
    EXPECT_EQ(bot->released, std::vector<std::uint64_t>{id}) << c.name;
    EXPECT_EQ(PollLiveBotSession(id, nullptr), 0) << c.name << ": ended";
    bot->Drop();
  }
}

TEST(LiveBotSessions, LateAndUnknownEventsLeaveNothing) {
  EXPECT_EQ(RequestLiveBot(nullptr, "s", "p"), 0u);
  const mrw::Packet chunk{mrw::kPacketText, "late"};
  CollectLiveBotPacket(424242, &chunk, true);  // never handed out
  EXPECT_EQ(PollLiveBotSession(424242, nullptr), 0);

  auto* bot = new ScriptedBot([](const std::string&) { return Answer{{}, Answer::kSilent}; });
  const std::uint64_t id = RequestLiveBot(bot, "r0.L", "p");
  EndLiveBotSession(nullptr, id);  // no bot: the entry goes at once
  CollectLiveBotPacket(id, &chunk, true);
  EXPECT_EQ(PollLiveBotSession(id, nullptr), 0);

  auto* refuser = new ScriptedBot([](const std::string&) { return Answer{{}, Answer::kRefuse}; });
  EXPECT_EQ(RequestLiveBot(refuser, "r0.L", "p"), 0u);
  bot->Drop();
  refuser->Drop();
}

TEST(WorkerText, NamesLabelsAndShortening) {
  EXPECT_EQ(RankWorkerName(2, 1), "r2.R");
  EXPECT_EQ(RankWorkerName(0, 0), "r0.L");
  WorkerTask task(nullptr);
  task.rank = 2;
  task.hemisphere = 1;
  EXPECT_EQ(TaskSeatLabel(task), "r2.1");
  task.rank = -1;
  EXPECT_EQ(TaskSeatLabel(task), "-");

  EXPECT_EQ(ShortenTo60(std::string(60, 'a')), std::string(60, 'a'));
  EXPECT_EQ(ShortenTo60(std::string(61, 'a')), std::string(57, 'a') + "...");
  // A two-byte character across byte 57 is cut whole, never split.
  const std::string accented = std::string(56, 'a') + "\xC3\xA9" + std::string(10, 'b');
  EXPECT_EQ(ShortenTo60(accented), std::string(56, 'a') + "...");
  EXPECT_EQ(FirstLineGist("  first line \r\nsecond"), "first line");
  EXPECT_EQ(FirstLineGist("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
}

TEST(WorkerText, SplittingParsingAndChecklists) {
  using List = std::vector<std::string>;
  EXPECT_EQ(ProcessDrop("Fix it. Then test it! Done?"), (List{"Fix it", "Then test it", "Done"}));
  EXPECT_EQ(ProcessDrop("version 1.5 ships"), (List{"version 1.5 ships"}));
  EXPECT_EQ(ProcessDrop("a|bb|ccc"), (List{"ccc"}));
  EXPECT_EQ(ProcessDrop("ok"), (List{"ok"}));
  EXPECT_EQ(ProcessDrop("  "), (List{"process the drop"}));

  const std::string fenced = "```\n1. Set up\n2) Build it\n- test\n* ok\nESCALATE later\n```\n";
  EXPECT_EQ(ParseDecomposeReply(fenced), (List{"Set up", "Build it", "test"}));
  EXPECT_FALSE(ParseEscalateLine(fenced));
  EXPECT_EQ(ParseDecomposeReply("2024 roadmap\n3. ab\n"), (List{"2024 roadmap"}));
  EXPECT_EQ(ParseDecomposeReply("\n\n"), (List{"process the task"}));
  EXPECT_TRUE(ParseEscalateLine("hm\n  escalate \r\n"));
  EXPECT_FALSE(ParseEscalateLine("ESCALATE now"));

  EXPECT_EQ(RenderChecklist("a\nb\n", "b\nc\n"), "[-] a\n[ ] b\n[+] c\n");
  EXPECT_EQ(RenderChecklist("", ""), "");
  EXPECT_EQ(NumberedList({"x", "y"}), "1. x\n2. y\n");
}

std::string Roms(unsigned rank, unsigned hemisphere) {
  return rank == 2 && hemisphere == 1 ? "ROM-2R" : "";
}

TEST(WorkerPrompts, ByteForByte) {
  WorkerTask task(nullptr);
  task.text = "Ship it";
  task.rank = 1;
  task.steps = {"one", "two"};
  task.stepIndex = 1;
  task.note = "did two";
  EXPECT_EQ(BuildReviewPrompt(task, 2, 1, true, Roms),
            "=== YOUR ROM (loaded on spawn) ===\nROM-2R\n=== END ROM ===\n\n"
            "You are the SENIOR (one rank up) giving SECONDARY APPROVAL for this already peer-\n"
            "reviewed step. Default: APPROVE and pass it back down. Reply the single word\n"
            "ESCALATE on its own line ONLY if the result is substandard, or something about the\n"
            "task is genuinely unclear how to implement and needs your tier to continue.\n\n"
            "OVERALL TASK:\nShip it\n\nSUBTASK (step 2 of 2):\ntwo\n\n"
            "WHAT WAS PRODUCED / PRIOR NOTE:\ndid two\n\n"
            "Reply APPROVE, or ESCALATE on its own line. No preamble.\n");
  task.stepIndex = 2;  // past the end: numbers shown, step empty
  const std::string peer = BuildReviewPrompt(task, 1, 1, false, Roms);
  EXPECT_EQ(peer.substr(0, 57), "You are the RIGHT-BRAIN (creative) reviewer of your rank.");
  EXPECT_NE(peer.find("SUBTASK (step 3 of 2):\n\n\n"), std::string::npos);
  EXPECT_EQ(BuildVetPrompt(task, 0, 0, Roms),
            "You are a rank-0 QA reviewer for a final pre-ship vet.\n\n"
            "PRE-SHIP VET \u2014 a final, formal QA pass on completed work. Confirm the finished task is\n"
            "shippable and stamp your rank's QA approval. Reply: APPROVE rank 0 \u2014 <one line>. If you see a "
            "genuine blocker, say BLOCKER: <what> \u2014 but the vet is a\n"
            "final formality, not a re-review.\n\n"
            "OVERALL TASK (its context holds the full breakdown + step results):\nShip it\n");
  EXPECT_EQ(BuildDecomposePrompt(task, Roms).substr(0, 61),
            "You are the LEFT-BRAIN (logical) worker of your rank: analyti");
}

class RomFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("mw-rom-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "rom");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void Write(const std::filesystem::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  std::filesystem::path dir;
};

TEST_F(RomFolderTest, SettingAndAssembly) {
  Write(dir / "cfg", "marrownode.rom.dir=/one\nmarrownode.rom.dir =/two\nmarrownode.rom.dir= /three\r\n");
  EXPECT_EQ(ReadRomDirSetting((dir / "cfg").string(), "marrownode.rom.dir", "d"), " /three");
  EXPECT_EQ(ReadRomDirSetting((dir / "none").string(), "marrownode.rom.dir", "d"), "d");

  const std::string rom = (dir / "rom").string();
  Write(dir / "rom" / "_configuration.md",
        "# ROMs\n# r0.left.bootloadout = x.md\nr0.left.bootloadout = a.md , b.md,,\n"
        "r1.right.bootloadout = ../cfg, /etc/passwd, link.md, b.md\nprose without equals\n");
  Write(dir / "rom" / "a.md", "A\n");
  Write(dir / "rom" / "b.md", "B");
  std::filesystem::create_symlink(dir / "cfg", dir / "rom" / "link.md");
  EXPECT_EQ(AssembleRom(rom, 0, 0), "A\n\n\nB");
  std::filesystem::remove(dir / "rom" / "a.md");
  EXPECT_EQ(AssembleRom(rom, 0, 0), "B");
  // Outside names, absolute names and links never reach the ROM.
  EXPECT_EQ(AssembleRom(rom, 1, 1), "B");
  EXPECT_EQ(AssembleRom(rom, 3, 0), "");
  EXPECT_EQ(AssembleRom((dir / "missing").string(), 0, 0), "");
}

}  // namespace
