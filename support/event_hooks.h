// The process-wide event hooks. The resident's server start fills them
// with bodies that turn store and worker events into browser events and
// direct messages; in every other process they stay empty and firing them
// does nothing.
//
// Installing is safe while another thread fires the same hook: a firing sees
// either the old or the new callable, and a callable is kept alive until every
// firing that started with it has returned. Hook bodies may run on several
// threads at once and guard their own state. VersionHook, FileStateHook and
// LockGrantHook fire while the firing store's lock is held, so their bodies
// must not call back into that store.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A file got a new version: author, store path, previous version (0 for a
// new file), new version.
using VersionHook = std::function<void(const std::string& author, const std::string& path,
                                       std::int32_t previousVersion, std::int32_t newVersion)>;
// The loader took a file into a store (its first, its last, and one now and
// then between them: vcstore/ingest_progress.h): store root, store path, bytes
// of all its versions, running byte total, position counted from 1, files in
// the load.
using IngestHook = std::function<void(const std::string& directory, const std::string& path, std::uint64_t bytes,
                                      std::uint64_t sum, std::uint64_t n, std::uint64_t total)>;
// A file was deleted (its newest version is a tombstone) or came back from
// one: author, store root, store path, the version before, the new version.
using FileStateHook = std::function<void(const std::string& author, const std::string& directory,
                                         const std::string& path, bool deleted, std::int32_t previousVersion,
                                         std::int32_t newVersion)>;
// A released lock went to the oldest waiter: the new holder and the path.
using LockGrantHook = std::function<void(const std::string& holder, const std::string& path)>;
// A task's step changed.
using TaskStepHook = std::function<void(const std::string& taskId, const std::string& leafId, std::int32_t step,
                                        const std::string& seat, const std::string& phase,
                                        const std::string& verdict)>;
// The worker engine moved a task to a stage ("inprogress", "breakdown", ...).
using WorkerStageHook = std::function<void(const std::string& stage, const std::string& task,
                                           const std::string& seat, std::int32_t fromRank, std::int32_t toRank,
                                           const std::string& text)>;
// The worker engine divided a task.
using WorkerDivideHook = std::function<void(const std::string& task, const std::string& seat,
                                            std::int32_t previousVersion, std::int32_t newVersion,
                                            const std::string& diff)>;

// Each replaces the hook's callable; the one held before is destroyed once no
// firing uses it any more. An empty callable empties the hook.
void InstallVersionHook(VersionHook hook);
void InstallFileStateHook(FileStateHook hook);
void InstallIngestHook(IngestHook hook);
void InstallLockGrantHook(LockGrantHook hook);
void InstallTaskStepHook(TaskStepHook hook);
void InstallWorkerStageHook(WorkerStageHook hook);
void InstallWorkerDivideHook(WorkerDivideHook hook);

// Each calls its hook when it is filled and does nothing otherwise.
void FireVersionHook(const std::string& author, const std::string& path, std::int32_t previousVersion,
                     std::int32_t newVersion);
void FireFileStateHook(const std::string& author, const std::string& directory, const std::string& path,
                       bool deleted, std::int32_t previousVersion, std::int32_t newVersion);
void FireIngestHook(const std::string& directory, const std::string& path, std::uint64_t bytes, std::uint64_t sum,
                    std::uint64_t n, std::uint64_t total);
void FireLockGrantHook(const std::string& holder, const std::string& path);
void FireTaskStepHook(const std::string& taskId, const std::string& leafId, std::int32_t step,
                      const std::string& seat, const std::string& phase, const std::string& verdict);
void FireWorkerStageHook(const std::string& stage, const std::string& task, const std::string& seat,
                         std::int32_t fromRank, std::int32_t toRank, const std::string& text);
void FireWorkerDivideHook(const std::string& task, const std::string& seat, std::int32_t previousVersion,
                          std::int32_t newVersion, const std::string& diff);
