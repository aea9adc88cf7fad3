// Starting bot workers: an outside process that joins the resident's chat
// as a named bot and drives an AI agent for it. SpawnWorker picks the
// worker's final chat name, reserves it in the presence table, builds the
// launch (the adapter chat bridge with an adapter library, or a launch line
// of spawn.cfg, as argv without a shell), starts it through the worker
// table of platform/worker.h, records it in the bot's node and announces
// it in a channel.
//
// Locks: SpawnWorker is called without ChatMutex and takes it twice (the
// liveness test and reservation; the registration); the process starts in
// between. The worker table's own lock is taken under ChatMutex, never the
// other way round.
#pragma once

#include <cstdint>
#include <string>

// Workers run only inside a resident: its server start allows them (with
// the port bridges connect to). Until then SpawnWorker refuses.
void AllowWorkerSpawns(std::uint32_t port);

// Returns "OK: spawned worker '<name>' (pid <pid>): <command line>" or an
// "ERROR: " text (an adapter whose agent program is missing or cannot run
// among them: the worker would only fail at its first prompt); every
// failure leaves the presence table as it was and creates no node. At most LoadWorkBounds().maxWorkers workers it started
// run at once (those starting counted): past that it refuses, whichever
// door asked (a bot, a crew seat, a re-spawn of one). Secret settings read "***" in the answer, the record and
// argv; the bridge gets them in its environment (MW_BRIDGE_CONFIG).
std::string SpawnWorker(const std::string& name, const std::string& adapterType, const std::string& config,
                        const std::string& channel);

// Why a worker of the adapter type cannot start, or "" when it can: its
// library is not built, or the agent program its adapter file names ("program")
// is missing or cannot be run, looked up as the bridge will launch it.
// SpawnWorker makes the same checks before it starts anything; a crew
// spawn asks once, before its first seat.
std::string AdapterLaunchProblem(const std::string& adapterType);

// Whether the answer of SpawnWorker is its refusal at the bound.
bool IsWorkerBoundRefusal(const std::string& result);

// The name between the quotes of "OK: spawned worker '<name>'", else the
// fallback.
std::string ParseSpawnResult(const std::string& result, const std::string& fallback);

// The privilege level of the first "privs=" line of the bot's privs.cfg
// (leading blanks allowed, digits up to the first other byte); 0 without.
std::uint32_t ReadBotPrivileges(const std::string& name);

// Where the worker's standard output and error go:
// <workspace>/.Marrowin/bots/.logs/<name>.log (a dot folder: never a bot).
std::string WorkerLogPath(const std::string& name);
