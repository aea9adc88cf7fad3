#include "worklanes/harness_memory.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "chat/chat_bridges.h"
#include "chat/presence.h"
#include "support/markup.h"
#include "worklanes/harness_hold.h"
#include "worklanes/harness_messages.h"
#include "worklanes/task_files.h"

namespace {

std::string Prefix(const HarnessTask& task) { return std::string("memory.add ") + kHarnessName + ", {" + task.name + "}, "; }

// "01" ... "99", "100" ...
std::string StepNumber(std::size_t index) {
  const std::string number = std::to_string(index + 1);
  return number.size() < 2 ? "0" + number : number;
}

bool IsWordByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Every maximal run of word bytes, in order, duplicates kept.
std::string StepWords(const HarnessStep& step) {
  const std::string source = step.keywords.empty() ? step.title : step.keywords + " " + step.title;
  std::string list;
  std::string word;
  for (unsigned char c : source) {
    if (IsWordByte(c)) {
      word += static_cast<char>(c);
      continue;
    }
    AppendListItem(list, word);
    word.clear();
  }
  AppendListItem(list, word);
  return list;
}

struct Job {
  std::string task;
  MemoryCommandQueue lines;
};

// The memory thread's queue. Its lock is innermost: the thread takes
// ChatMutex and the interpreter only after letting it go.
struct Jobs {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> queue;
};

Jobs& SharedJobs() {
  static Jobs* jobs = new Jobs;  // lives for the process, like its thread
  return *jobs;
}

void RunJob(const Job& job) {
  for (const std::string& line : job.lines) {
    if (!ChatCommandBridgeInstalled()) return;
    {
      HarnessHold hold;
      BroadcastInterpQueued(kHarnessName, line);
    }
    const std::optional<std::string> reply = RunChatCommand(kHarnessName, line, false);
    if (!reply) return;
    HarnessHold hold;
    auto found = HarnessTasks.find(job.task);
    if (found == HarnessTasks.end()) continue;
    AddTaskEvent(found->second, "store: " + FirstLineClipped(*reply));
    SaveHarnessTask(found->second);
  }
}

[[noreturn]] void MemoryThread() {
  Jobs& jobs = SharedJobs();
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(jobs.mutex);
      jobs.ready.wait(lock, [&] { return !jobs.queue.empty(); });
      job = std::move(jobs.queue.front());
      jobs.queue.pop_front();
    }
    RunJob(job);
  }
}

}  // namespace

void AppendListItem(std::string& list, const std::string& word) {
  if (word.empty()) return;
  if (!list.empty()) list += ", ";
  list += word;
}

void RecordPlanInMemory(const HarnessTask& task, MemoryCommandQueue& queue) {
  queue.push_back(Prefix(task) + "goal, {task, goal, " + task.name + "}, " + WrapInCdata(task.goal));
  for (std::size_t i = 0; i < task.steps.size(); ++i) {
    const HarnessStep& step = task.steps[i];
    queue.push_back(Prefix(task) + "step-" + StepNumber(i) + "-" + StepSlug(step) + ", {" + StepWords(step) + "}, " +
                    WrapInCdata(step.title + "\n\n" + step.desc));
  }
}

std::string ReviewRecordLine(const HarnessTask& task, std::size_t index, const std::string& reviewer,
                             const std::string& notes) {
  return Prefix(task) + "step-" + StepNumber(index) + "-" + StepSlug(task.steps[index]) + "-review, {review, pass, " +
         task.name + "}, " + WrapInCdata("reviewed by " + reviewer + " \xe2\x80\x94 PASS\n" + notes);
}

void RunMemoryCommands(const std::string& task, MemoryCommandQueue queue) {
  if (queue.empty()) return;
  Jobs& jobs = SharedJobs();
  static std::once_flag started;
  std::call_once(started, [] { std::thread(MemoryThread).detach(); });
  {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    jobs.queue.push_back(Job{task, std::move(queue)});
  }
  jobs.ready.notify_one();
}
