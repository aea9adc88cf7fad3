#include "agentproto/mcp_line_runner.h"

#include "agentproto/json_value.h"

bool McpLineRunsCommands(const std::string& line) {
  JsonReader reader(line);
  const JsonValue message = ParseJsonText(reader);
  if (!reader.ok) return false;
  if (message.kind == JsonValue::kArray) return true;
  const std::string method = JsonMemberText(message, "method", "");
  if (method == "tools/call")
    return JsonMemberText(JsonObjectMember(message, "params"), "name", "") != "chat.read";
  static const char* const kCommandMethods[] = {"resources/list", "resources/read", "prompts/list", "prompts/get",
                                                "completion/complete"};
  for (const char* name : kCommandMethods)
    if (method == name) return true;
  return false;
}

McpLineRunner::McpLineRunner(std::FILE* out, Handler handler, void* context)
    : out_(out), handler_(handler), context_(context), laneThread_([this] { LaneLoop(); }) {}

McpLineRunner::~McpLineRunner() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ending_ = true;
    changed_.notify_all();
  }
  laneThread_.join();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return running_ == 0; });
  Reap(lock);
}

void McpLineRunner::LaneLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !lane_.empty() || ending_; });
    if (lane_.empty()) return;
    std::string line = std::move(lane_.front());
    lane_.pop_front();
    changed_.notify_all();
    lock.unlock();
    Write(handler_(line, context_));
    lock.lock();
  }
}

void McpLineRunner::Reap(std::unique_lock<std::mutex>& lock) {
  for (auto it = lines_.begin(); it != lines_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    // A done line's thread has only its return left; it is joined without
    // the lock.
    std::thread thread = std::move(it->thread);
    it = lines_.erase(it);
    lock.unlock();
    thread.join();
    lock.lock();
  }
}

void McpLineRunner::Write(const std::string& reply) {
  if (reply.empty()) return;
  std::lock_guard<std::mutex> hold(writeMutex_);
  std::fwrite(reply.data(), 1, reply.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void McpLineRunner::Run(std::string line) {
  const bool onLane = McpLineRunsCommands(line);
  std::unique_lock<std::mutex> lock(mutex_);
  Reap(lock);
  if (onLane) {
    changed_.wait(lock, [this] { return lane_.size() < kLaneDepth; });
    lane_.push_back(std::move(line));
    changed_.notify_all();
    return;
  }
  changed_.wait(lock, [this] { return running_ < kLinesInFlight; });
  ++running_;
  Line& started = lines_.emplace_back();
  // Stored under the lock before the thread can finish, so Reap never sees
  // a done line without its thread.
  started.thread = std::thread([this, &started, text = std::move(line)] {
    Write(handler_(text, context_));
    std::lock_guard<std::mutex> hold(mutex_);
    started.done = true;
    --running_;
    changed_.notify_all();
  });
}
