// A done task costs its record only: after each node tick, its memos
// written, the context of every done task is closed with the look of its
// journal noted. A closed context whose journal changed since (a vet may
// have been asked for there, by this process's memory verbs or by another
// process) is opened again for the engine, which closes it again once the
// task rests done; one a reader opened again is closed again.
//
// Runs on the tick thread, never under ChatMutex, and waits for no
// interpreter lock: a busy one leaves the work to a later pass.
#pragma once

class WorkerEngine;

// One pass. Does nothing once the engine has stopped.
void SettleTaskContexts(WorkerEngine& engine);

// Returns once no pass runs (the engine's stop waits for it).
void WaitForTaskContextSettle();
