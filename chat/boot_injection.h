// Booting a bot in the chat: the five firmware texts, one "boot" record
// each from "server" to the bot (the third followed by the live WARMUP
// STATE block), then a "sys" line in the channel that says the bot was
// booted. Boot records are never stored in a channel's history or log.
//
// Both entry points are called with ChatMutex held and return with it held.
// Frames go into the client's bounded queue (written outside the lock).
#pragma once

#include <string>

class ChatClient;
struct Channel;

// The bot is connected by WebSocket: the parts go to its connection.
void InjectBootSequenceToClient(ChatClient& client, Channel& channel);

// The bot talks through the say router: the parts are queued for its long
// poll (512 cap, the oldest dropped) when it has a presence, and appended to
// its inbox log in any case; waiting long polls are woken once.
void InjectBootSequenceToBot(const std::string& botName, Channel& channel);

// The boot record of one part (1 to 5) for the bot, unwrapped.
std::string BootRecord(const std::string& botName, int part);
