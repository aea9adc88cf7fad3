// Which program lines change this machine or end processes. Pure text
// work on the line as /bin/sh would read it, with no engine behind it, so
// that the lean front door can refuse such a line before it starts or asks
// a resident, with the very answer the translator gives.
#pragma once

#include <string>

// The program of a program line that changes this machine or ends
// processes (shutdown, reboot, kill, systemctl, mkfs.ext4 ...), also behind
// sudo, env, nohup, a shell given a script and the like; empty when the
// line runs none. Words are read after the shell's quote removal, and a
// word holding a pattern (*, ?, [...], {a,b}) counts when the pattern could
// name such a program. The translator refuses such a line; only a "!" line
// runs it.
std::string MachineChangingWord(const std::string& line);

// The answer that refuses a line whose MachineChangingWord is the word.
std::string MachineWordRefusal(const std::string& word);
