// The "meistro:" chat verbs: new, crew, uncrew, status, delete and list, one
// row each (verb, usage, help, the words it needs, its handler); the usage
// replies and the overview text are made from the rows.
#pragma once

#include <string>

// One "meistro:" line of the sender (the text from "meistro:" on). Answers
// by one direct message from "taskharness", sent after the change it made
// is on disk. Takes ChatMutex itself: never call it with the lock held.
void RunMeistroVerb(const std::string& sender, const std::string& line);

// The overview reply: "meistro verbs: new <name> | ... | list".
std::string MeistroVerbsHelp();

// Installs the "meistro" verb handler of the chat and RetireBot's save of
// the organisation. Once, before the resident serves.
void InstallMeistros();
