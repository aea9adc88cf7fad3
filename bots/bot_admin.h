// The bots pane's view of the workforce: the list of homes with who is
// online and seeded, creating a home, deleting a bot into the trash,
// ending its worker, and its memory contexts. Each call takes ChatMutex
// only around the presence lookups and the retirement, never while it
// touches the disk.
#pragma once

#include <string>

#include "bots/bot_answer.h"

// {"ok":true,"bots":[{"name","online","seeded"}]}: the home folders with a
// valid bot name (not ".x", not "versioncontrol", no links), byte order.
std::string BotsListJson();

// 200 {"ok":true,"name"}; 400 for a bad name; 409 when the home exists;
// 500 when the home or one of its seeded files is missing afterwards.
BotAnswer CreateBot(const std::string& name);

// Retires the bot (its worker ends) and moves its home to
// bots/.trash/<name>-<ms>, retrying ten times 100 ms apart. 404 without a
// home; 500 when the move never succeeds (the bot stays retired).
BotAnswer DeleteBot(const std::string& name);

// Retires the bot and ends its worker; the home stays. 400 for a bad name.
BotAnswer DespawnBot(const std::string& name);

// {"ok":true,"contexts":[...]}: contexts.md's lines, or the bot's own name
// when none; 404 without a home.
BotAnswer BotContexts(const std::string& name);
