// The engine's memos. Appended where they are made, or, while deferred (on
// the resident's node tick), queued under the queue's own lock and appended
// in order once the tick has let ChatMutex go, so that no disk write of the
// engine stalls the chat. A task's memos then follow its state by at most
// one tick; the engine reads nothing back that is still queued (a
// breakdown's count and diff are taken when it is written).
#pragma once

#include <string>

class MemoryContext;
struct WorkerTask;

// Records a memo in the task's context (kind words joined by "|"); a failed
// append changes nothing.
void TaskMemo(WorkerTask& task, const char* topic, const std::string& text, const char* kinds);

// Records an accepted breakdown under "breakdown" and fires the divide
// event: the count before and after and the change from the previous
// breakdown are taken in the same hold as the append.
void BreakdownMemo(WorkerTask& task, const std::string& breakdown);

// Brings the context up to what other processes wrote to its journal (a
// hold reads it), where it is written.
void SyncTaskContext(MemoryContext& memory);

// While on, memos and syncs wait for WriteTaskMemos.
void DeferTaskMemos(bool on);

// Appends every queued memo, oldest first, then syncs the queued
// contexts; one writer at a time. Takes no
// lock of the chat or the engine.
void WriteTaskMemos();
