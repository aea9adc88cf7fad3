// The bots' part of the name registry (support/name_registry.h): a bot's
// folder holds its name against peers outside this machine, whether or not
// the bot runs, so the gateway's model, the outbox poller and the inbox of
// that name stay this machine's.
#pragma once

// Registers the bot folders with the name registry. Once, at the server
// start; takes ChatMutex.
void RegisterBotNameHolders();
