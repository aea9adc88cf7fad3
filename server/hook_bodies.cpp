#include "server/hook_bodies.h"

#include <mutex>

#include "chat/channels.h"
#include "chat/chat_client.h"
#include "chat/ws_frame.h"
#include "server/ui_events.h"
#include "support/chat_mutex.h"
#include "support/disk_io.h"
#include "support/event_hooks.h"
#include "support/json.h"
#include "support/orch_hook.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/time.h"
#include "support/utf8.h"

namespace {

// A quoted JSON string: valid UTF-8, escaped.
std::string Quoted(const std::string& text) {
  std::string quoted(1, '"');
  quoted += JsonEscape(ToValidUtf8(text));
  quoted += '"';
  return quoted;
}

// Who receives it is the event's row (chat/event_audience.h): never an
// outside peer, and what a loopback-only route would show (a store's root
// on disk, crews, tasks, otasks) only the pages of this machine.
void QueueEvent(Event event, const std::string& json) { QueueUiEvent(event, EncodeWsFrame(kWsText, json)); }

}  // namespace

void BroadcastVcIngest(const std::string& dir, const std::string& path, std::uint64_t bytes, std::uint64_t sum,
                       std::uint64_t n, std::uint64_t total) {
  QueueEvent(Event::kVcIngest, "{\"type\":\"vc_ingest\",\"dir\":" + Quoted(dir) + ",\"path\":" + Quoted(path) +
             ",\"bytes\":" + std::to_string(bytes) + ",\"sum\":" + std::to_string(sum) +
             ",\"n\":" + std::to_string(n) + ",\"total\":" + std::to_string(total) + "}");
}

void BroadcastFileEdit(const std::string& author, const std::string& path, std::int32_t previousVersion,
                       std::int32_t newVersion) {
  QueueEvent(Event::kFileEdit, "{\"type\":\"file_edit\",\"path\":" + Quoted(path) + ",\"seat\":" + Quoted(author) +
             ",\"prevVer\":" + std::to_string(previousVersion) + ",\"newVer\":" + std::to_string(newVersion) +
             ",\"ts\":" + std::to_string(NowEpochMs()) + "}");
}

void BroadcastFileState(const std::string& author, const std::string& directory, const std::string& path,
                        bool deleted, std::int32_t previousVersion, std::int32_t newVersion) {
  QueueEvent(deleted ? Event::kFileDelete : Event::kFileRestore, std::string("{\"type\":") + (deleted ? "\"file_delete\"" : "\"file_restore\"") +
             ",\"dir\":" + Quoted(directory) + ",\"path\":" + Quoted(path) + ",\"seat\":" + Quoted(author) +
             ",\"prevVer\":" + std::to_string(previousVersion) + ",\"newVer\":" + std::to_string(newVersion) +
             ",\"ts\":" + std::to_string(NowEpochMs()) + "}");
}

void BroadcastWorkerDivide(const std::string& task, const std::string& seat, std::int32_t previousVersion,
                           std::int32_t newVersion, const std::string& diff) {
  QueueEvent(Event::kWorkerDivide, "{\"type\":\"mrn_divide\",\"task\":" + Quoted(task) + ",\"seat\":" + Quoted(seat) +
             ",\"prevVer\":" + std::to_string(previousVersion) + ",\"newVer\":" + std::to_string(newVersion) +
             ",\"diff\":" + Quoted(diff) + ",\"ts\":" + std::to_string(NowEpochMs()) + "}");
}

void BroadcastWorkerStage(const std::string& stage, const std::string& task, const std::string& seat,
                          std::int32_t fromRank, std::int32_t toRank, const std::string& text) {
  QueueEvent(Event::kWorkerStage, "{\"type\":\"mrn_stage\",\"stage\":" + Quoted(stage) + ",\"task\":" + Quoted(task) +
             ",\"seat\":" + Quoted(seat) + ",\"fromRank\":" + std::to_string(fromRank) +
             ",\"toRank\":" + std::to_string(toRank) + ",\"text\":" + Quoted(text) +
             ",\"ts\":" + std::to_string(NowEpochMs()) + "}");
}

void BroadcastOrchChange(const std::string& kind, const std::string& name, const std::string& state) {
  // The state is JSON already; made valid UTF-8 whole, since a browser drops
  // the stream at a text frame that is not.
  QueueEvent(Event::kOrchChange, ToValidUtf8("{\"type\":\"orch\",\"kind\":" + Quoted(kind) + ",\"name\":" + Quoted(name) +
                         ",\"state\":" + state + ",\"ts\":" + std::to_string(NowEpochMs()) + "}"));
}

std::string TaskStepLogPath() { return JoinPath(JoinPath(WorkspaceRoot(), ".Marrowin"), "task_step.jsonl"); }

void RecordTaskStep(const std::string& taskId, const std::string& leafId, std::int32_t step,
                    const std::string& seat, const std::string& phase, const std::string& verdict) {
  std::string record = "{\"taskId\":" + Quoted(taskId) + ",\"leafId\":" + (leafId.empty() ? "null" : Quoted(leafId)) +
                       ",\"step\":" + std::to_string(step) + ",\"seat\":" + Quoted(seat) +
                       ",\"phase\":" + Quoted(phase);
  if (!verdict.empty()) record += ",\"verdict\":" + Quoted(verdict);
  record += ",\"ts\":" + std::to_string(NowEpochMs()) + "}";
  // One append per record, outside every lock; a log that cannot be
  // written is skipped and the push still happens.
  AppendFileBytes(TaskStepLogPath(), record + "\n");
  const ChatLine frame = EncodeWsFrame(kWsText, "{\"type\":\"task_step\"," + record.substr(1));
  std::lock_guard<std::mutex> lock(ChatMutex);
  ForEachUiRecipient([&](ChatClient& client) { client.Push(Event::kTaskStep, frame); });
  // A whole task (no leaf) that finished is announced to everybody.
  if (leafId.empty() && phase == "complete") {
    Channel& allHands = GetOrCreateChannel("all-hands");
    BroadcastToChannel(allHands, MsgEnvelope(AppendChatRecord(allHands, "chat", "server",
                                                              "task " + taskId + " FINISHED (" + std::to_string(step) +
                                                                  " leaves) \xe2\x80\x94 completed by " + seat)));
  }
}

void InstallServerHooks() {
  InstallIngestHook(BroadcastVcIngest);
  InstallVersionHook(BroadcastFileEdit);
  InstallFileStateHook(BroadcastFileState);
  InstallTaskStepHook(RecordTaskStep);
  InstallWorkerStageHook(BroadcastWorkerStage);
  InstallWorkerDivideHook(BroadcastWorkerDivide);
  InstallOrchHook(BroadcastOrchChange);
}
