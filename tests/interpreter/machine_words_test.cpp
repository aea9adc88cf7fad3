// Which program lines change the machine, read as /bin/sh reads them:
// behind every program that runs another, a shell's script included, after
// quote removal, and through a pattern the shell would expand.
#include <gtest/gtest.h>

#include "interpreter/machine_words.h"

TEST(MachineWords, TheProgramALineWouldRun) {
  struct Case {
    const char* line;
    const char* word;  // empty: the line changes nothing
  } cases[] = {
      {"shutdown now", "shutdown"},
      {"/sbin/reboot", "reboot"},
      {"mkfs.ext4 /dev/sdz", "mkfs.ext4"},
      {"sudo -u root kill 1", "kill"},
      {"sh -c shutdown", "shutdown"},
      {"bash -c reboot", "reboot"},
      {"dash -c 'poweroff now'", "poweroff"},
      {"zsh -c halt", "halt"},
      {"env re''boot", "reboot"},
      {"env 'reboot'", "reboot"},
      {"nohup \"shutdown\" -h", "shutdown"},
      {"sh -c re\\boot", "reboot"},
      {"env /sbin/rebo?t", "rebo?t"},
      {"env /sbin/re[b]oot", "re[b]oot"},
      {"bash -c {reboot,}", "{reboot,}"},
      {"bash -c re{b,}oot", "re{b,}oot"},
      {"env mkfs.ex*", "mkfs.ex*"},
      {"env mk?s.vfat", "mk?s.vfat"},
      {"env ***************************************************q", ""},
      {"env *x", "*x"},  // mkfs.minix
      // Lines that run nothing of the kind.
      {"sh -c ls", ""},
      {"bash script.sh", ""},
      {"echo shutdown", ""},  // echo runs no program
      {"env *.txt", ""},
      {"{\"jsonrpc\":\"2.0\",\"id\":1}", ""},  // JSON: braces whose alternatives name no program
      {"{x}", ""},                                // no comma, no sequence: no expansion
      {"nice tar czf a.tgz *", ""},               // a runner's file pattern names no program
      {"time wc -l *", ""},
      {"sudo *", "*"},                            // ... but as the program itself it may be anything
      {"env {a..z}boot", "{a..z}boot"},           // a sequence stands as any text
      {"env re?", ""},
      {"watch reboot", ""},  // our own verb
      {"uname -a", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MachineChangingWord(c.line), c.word) << c.line;
}

// Every forwarded line is read here: a huge one, or a huge pattern behind a
// runner, is answered in one pass.
TEST(MachineWords, HugeLinesAreReadInOnePass) {
  const std::string stars(1 << 20, '*');
  EXPECT_EQ(MachineChangingWord("env " + stars + "q"), "");
  EXPECT_EQ(MachineChangingWord("env " + stars + "reboot"), stars + "reboot");
  std::string words;
  for (int i = 0; i < 100000; ++i) words += " w?rd";
  EXPECT_EQ(MachineChangingWord("nohup" + words + " kill"), "kill");
  EXPECT_EQ(MachineChangingWord("write a.txt content: reboot" + words), "");
}
