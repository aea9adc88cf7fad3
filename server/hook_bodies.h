// What the resident does when a store or the worker engine fires one of the
// process-wide event hooks (support/event_hooks.h): UI events for the open
// pages, and the task-step log. Installed once by the server start, before
// any server thread runs.
//
// The broadcast bodies only format and queue a frame (ui_events.h), so
// they may fire under any lock. RecordTaskStep takes ChatMutex to push its
// event at once: it must not fire under ChatMutex.
#pragma once

#include <cstdint>
#include <string>

void BroadcastVcIngest(const std::string& dir, const std::string& path, std::uint64_t bytes, std::uint64_t sum,
                       std::uint64_t n, std::uint64_t total);
void BroadcastFileEdit(const std::string& author, const std::string& path, std::int32_t previousVersion,
                       std::int32_t newVersion);
// "file_delete" when the file was deleted, "file_restore" when it came back
// from a delete: the members of "file_edit" after "dir", the store's root.
void BroadcastFileState(const std::string& author, const std::string& directory, const std::string& path,
                        bool deleted, std::int32_t previousVersion, std::int32_t newVersion);
void BroadcastWorkerDivide(const std::string& task, const std::string& seat, std::int32_t previousVersion,
                           std::int32_t newVersion, const std::string& diff);
void BroadcastWorkerStage(const std::string& stage, const std::string& task, const std::string& seat,
                          std::int32_t fromRank, std::int32_t toRank, const std::string& text);

// A crew, meistro, taskforce, otask, harness task or tasksync line changed
// (support/orch_hook.h): {"type":"orch","kind","name","state","ts"}, the
// state being the JSON the orchestration passed.
void BroadcastOrchChange(const std::string& kind, const std::string& name, const std::string& state);

// Appends the step to <workspace>/.Marrowin/task_step.jsonl (skipped when it
// cannot be written) and pushes it at once, ahead of the UI event queue, to
// the watchers and joined clients of its audience (this machine's). A whole task (empty leaf id) whose phase is exactly
// "complete" is announced by "server" in the channel "all-hands".
void RecordTaskStep(const std::string& taskId, const std::string& leafId, std::int32_t step,
                    const std::string& seat, const std::string& phase, const std::string& verdict);

// The path of the task-step log.
std::string TaskStepLogPath();

// Fills the hooks with the bodies above. The lock-grant hook stays empty:
// telling the new holder needs the chat's direct messages.
void InstallServerHooks();
