// Callsigns: names from the workspace's list (.Marrowin/config/bot.cfg, one
// per line, read afresh on every use) given to clients and bots that report
// for duty without a name of their own. A client whose name is "anon" or
// "anon-N" (what a join without a name gives) counts as nameless.
//
// Both assignments post their answer in the channel; the caller holds
// ChatMutex. The list is small and local, read under the lock.
#pragma once

#include <string>

class ChatClient;
struct Channel;

std::string CallsignListPath();

// Whether the name is what a nameless join leaves: "anon", "anon-2", ...
bool IsNamelessName(const std::string& name);

// A WebSocket client's "REPORTING_FOR_DUTY": a nameless client takes the
// first callsign no WebSocket member of the channel bears (its new name
// goes out in a roster), then everyone reads "hello <name> your callsign is
// now <name>"; without a free callsign a notice says so and the client stays
// as it was.
void AssignClientCallsign(ChatClient& client, Channel& channel);

// A bot's line containing "REPORTING_FOR_DUTY": the bot keeps its name and
// reads its callsign from the hello line. A nameless (empty) bot gets the
// first callsign neither a WebSocket member nor a long-poll member of the
// channel bears.
void AssignBotCallsign(const std::string& name, Channel& channel);
