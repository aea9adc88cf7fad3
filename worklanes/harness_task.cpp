#include "worklanes/harness_task.h"

#include "support/time.h"

// Leaked on purpose: a connection thread may still read it while the
// process ends.
std::map<std::string, HarnessTask>& HarnessTasks = *new std::map<std::string, HarnessTask>;

std::vector<std::string> ParticipantPool(const HarnessTask& task) {
  std::vector<std::string> pool = task.progs;
  pool.insert(pool.end(), task.revs.begin(), task.revs.end());
  return pool;
}

std::string CurrentCoder(const HarnessTask& task) {
  const std::vector<std::string> pool = ParticipantPool(task);
  if (pool.empty()) return std::string();
  return pool[task.cur % pool.size()];
}

std::string CurrentReviewer(const HarnessTask& task) {
  const std::vector<std::string> pool = ParticipantPool(task);
  if (pool.empty()) return std::string();
  const std::size_t n = pool.size();
  const std::size_t coder = task.cur % n;
  for (std::size_t k = 1; k <= n; ++k) {
    const std::string& candidate = pool[(coder + k) % n];
    if (candidate != pool[coder]) return candidate;
  }
  return pool[coder];
}

std::string StepSlug(const HarnessStep& step) {
  constexpr std::size_t kSlugLimit = 40;
  std::string slug;
  for (unsigned char c : step.title) {
    if (slug.size() >= kSlugLimit) break;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      slug += static_cast<char>(c);
    else if (!slug.empty() && slug.back() != '-')
      slug += '-';
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "step" : slug;
}

std::string FormatStepList(const HarnessTask& task) {
  if (task.steps.empty()) return "  (no steps)\n";
  std::string list;
  for (std::size_t i = 0; i < task.steps.size(); ++i) {
    const HarnessStep& step = task.steps[i];
    list += "  " + std::to_string(i + 1) + ". [" + step.status + "] " + step.title;
    if (!step.desc.empty()) list += " \xe2\x80\x94 " + step.desc;
    list += '\n';
  }
  return list;
}

std::string FirstLineClipped(const std::string& text) {
  constexpr std::size_t kClip = 160;
  std::string line = text.substr(0, text.find('\n'));
  if (line.size() > kClip) line = line.substr(0, kClip) + "...";
  return line;
}

void AddTaskEvent(HarnessTask& task, const std::string& text) {
  task.events.push_back(std::to_string(NowEpochMs()) + "\t" + text);
  if (task.events.size() > kMaxTaskEvents)
    task.events.erase(task.events.begin(), task.events.end() - static_cast<std::ptrdiff_t>(kMaxTaskEvents));
}
