// The handlers of the engine's states, each run in the engine step under
// ChatMutex and the engine lock.
#pragma once

#include <string>
#include <vector>

#include "workerengine/task_memos.h"
#include "workerengine/worker_engine.h"

// Fires a stage event with the text made valid UTF-8.
void Stage(const char* stage, const WorkerTask& task, const std::string& seat, std::int32_t from, std::int32_t to,
           const std::string& text);
// Keeps the pending session in the task (counting the bot) / forgets it.
void HoldSession(WorkerTask& task, LiveBot* bot, std::uint64_t session);
// Polls the pending session once: 1 text, -1 error, 0 waiting, 2 timed out
// (the 301st unanswered poll). On anything but 0 the session is ended and
// forgotten.
int PollPending(WorkerTask& task, std::string& text);
LiveBot* SeatBot(const MarrowNode* node, std::int32_t rank, std::int32_t hemisphere);

// Decomposition.
bool DispatchDecompose(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
void HandleDecomposeReply(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
void StubDecompose(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
void AcceptBreakdown(WorkerEngine& engine, MarrowNode* node, WorkerTask& task, std::vector<std::string> subtasks);
std::vector<std::string> ParseDecomposeReply(const std::string& reply);
bool ParseEscalateLine(const std::string& reply);
std::vector<std::string> ProcessDrop(const std::string& text);
std::string NumberedList(const std::vector<std::string>& items);
std::vector<std::string> SplitNonEmptyLines(const std::string& text);

// Step execution.
bool DispatchImplement(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
bool DispatchPeerReview(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
bool DispatchSecondaryApproval(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
void AwaitStepReply(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
void ResolveStepOutcome(WorkerEngine& engine, MarrowNode* node, WorkerTask& task, const std::string& reply,
                        bool failed);
void StubImplement(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
void StubPeerApprove(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
void StubSecondaryApprove(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
void ApexSecondary(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);

// Validation, vet, gold master.
void ValidateSteps(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
void StartVet(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
// Whether the task's context holds a memo under "pre-ship-vet-run".
bool VetRequested(WorkerEngine& engine, WorkerTask& task);
// Whether the context, as read so far, holds a memo under "pre-ship-vet-run".
bool AsksForVet(MemoryContext& memory);
void WriteSynopsis(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
void StampGoldMaster(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
bool DispatchVet(WorkerEngine& engine, MarrowNode* node, WorkerTask& task, std::int32_t rank,
                 std::int32_t hemisphere);
void AwaitVetReply(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
void RunVetRank(WorkerEngine& engine, MarrowNode* node, WorkerTask& task, std::uint32_t hemisphere,
                const std::string& note);
std::string StepLabel(const WorkerTask& task);
std::string RenderChecklist(const std::string& previous, const std::string& current);

// The state machine.
void IntakeTasks(WorkerEngine& engine, MarrowNode* node);
void AdvanceWorkerTask(WorkerEngine& engine, MarrowNode* node, WorkerTask& task);
