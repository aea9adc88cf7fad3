// Assessing a task and breaking it into steps: by the worker's live bot, or
// by the stub, which splits the text itself and honours "[[needs-r<rank>".
#include <cctype>

#include "memory/context.h"
#include "memory/topics.h"
#include "support/event_hooks.h"
#include "support/text.h"
#include "support/utf8.h"
#include "workerengine/live_bot_sessions.h"
#include "workerengine/phases.h"
#include "workerengine/prompts.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Moves the task to (rank, hemisphere), moving the lights with it.
void MoveWorker(MarrowNode* node, WorkerTask& task, std::int32_t rank, std::int32_t hemisphere) {
  SetWorkerLight(node, task.rank, task.hemisphere, 0);
  SetWorkerLight(node, rank, hemisphere, 2);
  task.rank = rank;
  task.hemisphere = hemisphere;
}

void FlushSubtaskLine(const std::string& piece, std::vector<std::string>& list) {
  const std::string trimmed = Trim(piece);
  if (trimmed.size() >= 3) list.push_back(trimmed);
}

}  // namespace

bool DispatchDecompose(WorkerEngine&, MarrowNode* node, WorkerTask& task) {
  LiveBot* bot = SeatBot(node, task.rank, task.hemisphere);
  if (bot == nullptr) return false;
  const std::uint64_t session =
      RequestLiveBot(bot, TaskSeatLabel(task).c_str(), BuildDecomposePrompt(task).c_str());
  if (session == 0) return false;
  HoldSession(task, bot, session);
  Stage("breakdown", task, TaskSeatLabel(task), task.rank, task.rank,
        "dispatched to live bot \u2014 decomposing (session " + std::to_string(session) + ")");
  return true;
}

void HandleDecomposeReply(WorkerEngine& engine, MarrowNode* node, WorkerTask& task) {
  std::string reply;
  const int outcome = PollPending(task, reply);
  if (outcome == 0) return;
  if (outcome != 1) {
    Stage("breakdown", task, TaskSeatLabel(task), task.rank, task.rank,
          outcome == 2 ? "live bot timed out \u2014 deterministic stub decompose"
                       : "live bot error/no output \u2014 deterministic stub decompose");
    task.state = kTaskAssessing;
    StubDecompose(engine, node, task);
    return;
  }
  if (ParseEscalateLine(reply)) {
    const std::int32_t next = task.rank + 1;
    const std::int32_t hemisphere = next <= 3 ? IdleHemisphere(engine, node, next) : -1;
    if (hemisphere >= 0) {
      const std::int32_t old = task.rank;
      MoveWorker(node, task, next, hemisphere);
      Stage("breakdown", task, TaskSeatLabel(task), old, next, "live bot signalled ESCALATE -> r" + std::to_string(next));
      TaskMemo(task, "breakdown",
               "ESCALATE r" + std::to_string(old) + " -> r" + std::to_string(next) + " (live bot not confident)",
               "decision");
      task.state = kTaskAssessing;
      return;
    }
    Stage("breakdown", task, TaskSeatLabel(task), task.rank, task.rank,
          "ESCALATE but no higher idle rank \u2014 decomposing here");
  }
  TaskMemo(task, "intake", "live bot decompose reply captured (" + std::to_string(reply.size()) + " chars)", "state");
  AcceptBreakdown(engine, node, task, ParseDecomposeReply(reply));
}

void StubDecompose(WorkerEngine& engine, MarrowNode* node, WorkerTask& task) {
  const size_t marker = task.text.find("[[needs-r");
  std::int32_t wanted = 0;
  if (marker != std::string::npos && marker + 9 < task.text.size())
    wanted = static_cast<std::int32_t>(static_cast<signed char>(task.text[marker + 9])) - 48;
  const std::int32_t next = task.rank + 1;
  if (marker == std::string::npos || wanted <= task.rank || next > 3) {
    AcceptBreakdown(engine, node, task, ProcessDrop(task.text));
    return;
  }
  const std::int32_t hemisphere = IdleHemisphere(engine, node, next);
  if (hemisphere < 0) return;  // tried again at the next step
  const std::int32_t old = task.rank;
  MoveWorker(node, task, next, hemisphere);
  Stage("breakdown", task, TaskSeatLabel(task), old, next, "escalated: unclear at r" + std::to_string(old));
  TaskMemo(task, "breakdown",
           "escalated r" + std::to_string(old) + " -> r" + std::to_string(next) + " (unclear how to decompose)",
           "decision");
}

void AcceptBreakdown(WorkerEngine&, MarrowNode* node, WorkerTask& task, std::vector<std::string> subtasks) {
  if (subtasks.empty()) subtasks.push_back(ShortenTo60(task.text));
  const std::string current = NumberedList(subtasks);
  BreakdownMemo(task, current);
  task.decomposedAtRank = task.rank;
  task.steps = std::move(subtasks);
  task.stepIndex = 0;
  task.phase = 0;
  Stage("breakdown", task, TaskSeatLabel(task), task.rank, task.rank,
        "approved \u2014 " + std::to_string(task.steps.size()) + " subtask(s)");
  MoveToListHead(&node->intakeList, &node->executingList, &task.entry);
  task.state = kTaskExecuting;
  SetWorkerLight(node, task.rank, task.hemisphere, 2);
}

std::vector<std::string> ParseDecomposeReply(const std::string& reply) {
  std::vector<std::string> subtasks;
  for (const std::string& raw : SplitLinesRaw(reply)) {
    std::string line = Trim(raw);
    if (line.empty() || HasPrefix(line, "```") || HasPrefix(Upper(line), "ESCALATE")) continue;
    size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    if (digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')')) line.erase(0, digits + 1);
    const size_t start = line.find_first_not_of(" \t-*.");
    line = Trim(start == std::string::npos ? std::string() : line.substr(start));
    if (line.size() >= 3) subtasks.push_back(line);
  }
  if (subtasks.empty()) subtasks.push_back("process the task");
  return subtasks;
}

bool ParseEscalateLine(const std::string& reply) {
  for (const std::string& line : SplitLinesRaw(reply))
    if (Upper(Trim(line)) == "ESCALATE") return true;
  return false;
}

std::vector<std::string> ProcessDrop(const std::string& text) {
  std::vector<std::string> subtasks;
  if (text.find('|') != std::string::npos) {
    size_t start = 0;
    while (true) {
      const size_t bar = text.find('|', start);
      FlushSubtaskLine(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start), subtasks);
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  } else {
    std::string piece;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      piece += c;
      const bool end = (c == '.' || c == '!' || c == '?') && (i + 1 == text.size() || text[i + 1] == ' ');
      if (!end) continue;
      while (!piece.empty() && (piece.back() == '.' || piece.back() == '!' || piece.back() == '?')) piece.pop_back();
      FlushSubtaskLine(piece, subtasks);
      piece.clear();
    }
    FlushSubtaskLine(piece, subtasks);
  }
  if (subtasks.empty()) {
    const std::string trimmed = Trim(text);
    subtasks.push_back(trimmed.empty() ? "process the drop" : trimmed);
  }
  return subtasks;
}

std::string NumberedList(const std::vector<std::string>& items) {
  std::string list;
  for (size_t i = 0; i < items.size(); ++i) list += std::to_string(i + 1) + ". " + items[i] + "\n";
  return list;
}

std::vector<std::string> SplitNonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string& piece : SplitLinesRaw(text))
    if (!piece.empty()) lines.push_back(std::move(piece));
  return lines;
}
