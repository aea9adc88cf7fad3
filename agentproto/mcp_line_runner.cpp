#include "agentproto/mcp_line_runner.h"

#include <string_view>

#include "support/json_value.h"

namespace {

// A walk over JSON text that finds where values start and end without
// building them: a line's class needs two short strings of it.
struct JsonScan {
  const char* at;
  const char* end;
  bool ok = true;

  void Space() {
    while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) ++at;
  }
  // The raw contents of the string at `at` (its quote), past its end;
  // escaped tells whether it holds a backslash.
  std::string_view String(bool& escaped) {
    escaped = false;
    const char* start = ++at;
    for (; at < end && *at != '"'; ++at)
      if (*at == '\\') {
        escaped = true;
        ++at;
      }
    if (at >= end) {
      ok = false;
      return {};
    }
    return std::string_view(start, static_cast<std::size_t>(at++ - start));
  }
  void Value() {
    bool escaped;
    if (at >= end) {
      ok = false;
    } else if (*at == '"') {
      String(escaped);
    } else if (*at == '{' || *at == '[') {
      for (int depth = 0; at < end && ok;) {
        if (*at == '"') {
          String(escaped);
          continue;
        }
        if (*at == '{' || *at == '[') ++depth;
        if ((*at == '}' || *at == ']') && --depth == 0) {
          ++at;
          return;
        }
        ++at;
      }
      ok = false;
    } else {
      const char* start = at;
      while (at < end && std::string_view(",}] \t\r\n").find(*at) == std::string_view::npos) ++at;
      ok = at > start;
    }
  }
  // Calls visit(key, escaped, value) for each member of the object at
  // `at`, value being the member's raw text; false when it is no object.
  template <typename Visit>
  bool Members(Visit visit) {
    ++at;
    Space();
    if (at < end && *at == '}') {
      ++at;
      return true;
    }
    for (;;) {
      Space();
      if (at >= end || *at != '"') return false;
      bool escaped;
      const std::string_view key = String(escaped);
      Space();
      if (!ok || at >= end || *at != ':') return false;
      ++at;
      Space();
      const char* value = at;
      Value();
      if (!ok) return false;
      visit(key, escaped, std::string_view(value, static_cast<std::size_t>(at - value)));
      Space();
      if (at < end && *at == ',') {
        ++at;
        continue;
      }
      return at < end && *at++ == '}';
    }
  }
};

enum class Member { kAbsent, kFound, kUnsure };

// The first member named key of the object text, as JsonObjectMember finds
// it, with a string's contents unquoted (any other value: empty). kUnsure
// when a key before it or the string holds an escape, or the text is no
// object: only the full parse can tell then.
Member FirstMember(std::string_view object, std::string_view key, std::string_view& value) {
  JsonScan scan{object.data(), object.data() + object.size()};
  Member found = Member::kAbsent;
  const bool whole = scan.Members([&](std::string_view name, bool escaped, std::string_view text) {
    if (found != Member::kAbsent) return;
    if (escaped) {
      found = Member::kUnsure;
    } else if (name == key) {
      found = Member::kFound;
      value = text;
    }
  });
  if (!whole) return Member::kUnsure;
  scan.Space();
  if (scan.at != scan.end) return Member::kUnsure;
  if (found == Member::kFound && value.size() >= 2 && value.front() == '"') {
    value = value.substr(1, value.size() - 2);
    if (value.find('\\') != std::string_view::npos) return Member::kUnsure;
  } else if (found == Member::kFound && value.front() != '{') {
    value = std::string_view();
  }
  return found;
}

bool RunsCommandsParsed(const std::string& line) {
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

}  // namespace

bool McpLineRunsCommands(const std::string& line) {
  // Most lines are one object with plain method and tool names: scanned,
  // not parsed. The rest (batches, escapes, text that is no object) take
  // the full parse. A line that is not JSON may be put either way: its
  // answer is the parse error wherever it runs.
  std::string_view text(line);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return RunsCommandsParsed(line);
  text.remove_prefix(first);
  std::string_view method, params, name;
  if (FirstMember(text, "method", method) == Member::kUnsure) return RunsCommandsParsed(line);
  if (method == "tools/call") {
    // A tools/call without params, or with params that are no object, names
    // no tool: it is not chat.read.
    if (FirstMember(text, "params", params) == Member::kUnsure) return RunsCommandsParsed(line);
    if (params.empty() || params.front() != '{') return true;
    if (FirstMember(params, "name", name) == Member::kUnsure) return RunsCommandsParsed(line);
    return name != "chat.read";
  }
  for (std::string_view command :
       {"resources/list", "resources/read", "prompts/list", "prompts/get", "completion/complete"})
    if (method == command) return true;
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
