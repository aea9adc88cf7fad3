// Front-door words whose subsystems are not in this build yet. Each answers
// "ERROR: <word> is not available in this build" with exit code 1 instead of
// travelling on as a command line (where it would reach the translator, or
// worse, the shell). When a subsystem arrives, its row leaves the table and
// main takes the word as before.
#pragma once

#include <string>
#include <vector>

// The unbuilt word the arguments begin with, or empty. rawArgs are the
// arguments as they came; words are what is left after the options. A word
// marked "alone" counts only as the one raw argument (with an option around
// it, it is an ordinary command word); the others count as the first raw
// argument or the first word after the options.
std::string UnbuiltFrontWord(const std::vector<std::string>& rawArgs, const std::vector<std::string>& words);

// "ERROR: <word> is not available in this build".
std::string UnbuiltWordReply(const std::string& word);
