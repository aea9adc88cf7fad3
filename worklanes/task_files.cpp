#include "worklanes/task_files.h"

#include <cstdlib>

#include "chat/chat_names.h"
#include "platform/files.h"
#include "support/orch_hook.h"
#include "support/roots.h"
#include "support/text.h"
#include "worklanes/queued_file_writes.h"
#include "worklanes/task_routes.h"

namespace {

constexpr const char* kTaskSuffix = ".task";

void AddLine(std::string& out, const char* key, const std::string& value) {
  out += key;
  out += '\t';
  out += value;
  out += '\n';
}

// Up to three blank-separated "0" or "1" tokens; stops at the first other.
void ReadPlanFlags(const std::string& text, std::array<bool, 3>& flags) {
  const std::vector<std::string> tokens = SplitBlanks(text);
  for (std::size_t i = 0; i < flags.size() && i < tokens.size(); ++i) {
    if (tokens[i] != "0" && tokens[i] != "1") return;
    flags[i] = tokens[i] == "1";
  }
}

HarnessStep ReadStep(const std::string& value) {
  const std::vector<std::string> fields = SplitTaskFields(value);
  HarnessStep step;
  step.status = fields[0];
  std::string* texts[] = {&step.title, &step.desc, &step.keywords, &step.notes};
  for (std::size_t i = 0; i < 4 && i + 1 < fields.size(); ++i) *texts[i] = UnescapeTaskField(fields[i + 1]);
  return step;
}

void ApplyLine(HarnessTask& task, const std::string& key, const std::string& value) {
  if (key == "name") task.name = value;
  else if (key == "goal") task.goal = UnescapeTaskField(value);
  else if (key == "nprog") task.nprog = ReadTaskNumber(value);
  else if (key == "nrev") task.nrev = ReadTaskNumber(value);
  else if (key == "state") task.state = value;
  else if (key == "paused") task.paused = value == "1";
  else if (key == "cur") task.cur = ReadTaskUnsigned(value);
  else if (key == "meistro") task.meistro = value;
  else if (key == "planprog") task.planprog = UnescapeTaskField(value);
  else if (key == "planrev") task.planrev = UnescapeTaskField(value);
  else if (key == "planflags") ReadPlanFlags(value, task.planflags);
  else if (key == "prog") task.progs.push_back(value);
  else if (key == "rev") task.revs.push_back(value);
  else if (key == "step") task.steps.push_back(ReadStep(value));
  else if (key == "event") task.events.push_back(value);
}

}  // namespace

std::int32_t ReadTaskNumber(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

std::vector<std::string> SplitTaskFields(const std::string& value) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = value.find('\t', start);
    fields.push_back(value.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::uint64_t ReadTaskUnsigned(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\v\f");
  if (first != std::string::npos && text[first] == '-')
    return static_cast<std::uint64_t>(std::strtoll(text.c_str(), nullptr, 10));
  return std::strtoull(text.c_str(), nullptr, 10);
}

std::string HarnessTasksDir() { return WorkspaceRoot() + "/.Marrowin/tasks"; }

std::string HarnessTaskFilePath(const std::string& name) { return HarnessTasksDir() + "/" + name + kTaskSuffix; }

std::string EscapeTaskField(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c != '\r') out += c;
  }
  return out;
}

std::string UnescapeTaskField(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
  }
  return out;
}

std::string TaskFileText(const HarnessTask& task) {
  std::string out;
  AddLine(out, "name", task.name);
  AddLine(out, "goal", EscapeTaskField(task.goal));
  AddLine(out, "nprog", std::to_string(task.nprog));
  AddLine(out, "nrev", std::to_string(task.nrev));
  AddLine(out, "state", task.state);
  AddLine(out, "paused", task.paused ? "1" : "0");
  AddLine(out, "cur", std::to_string(task.cur));
  AddLine(out, "meistro", task.meistro);
  AddLine(out, "planprog", EscapeTaskField(task.planprog));
  AddLine(out, "planrev", EscapeTaskField(task.planrev));
  std::string flags;
  for (bool flag : task.planflags) flags += flags.empty() ? (flag ? "1" : "0") : (flag ? " 1" : " 0");
  AddLine(out, "planflags", flags);
  for (const std::string& name : task.progs) AddLine(out, "prog", name);
  for (const std::string& name : task.revs) AddLine(out, "rev", name);
  for (const HarnessStep& step : task.steps)
    AddLine(out, "step", step.status + "\t" + EscapeTaskField(step.title) + "\t" + EscapeTaskField(step.desc) + "\t" +
                             EscapeTaskField(step.keywords) + "\t" + EscapeTaskField(step.notes));
  for (const std::string& event : task.events) AddLine(out, "event", event);
  return out;
}

void ForEachTaskFileLine(const std::string& text,
                         const std::function<void(const std::string&, const std::string&)>& apply) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    apply(line.substr(0, tab), line.substr(tab + 1));
  }
}

HarnessTask ParseTaskFile(const std::string& text) {
  HarnessTask task;
  ForEachTaskFileLine(text, [&](const std::string& key, const std::string& value) { ApplyLine(task, key, value); });
  return task;
}

// Every change of a task ends in its save or its removal, so the open pages
// learn of each here.
void SaveHarnessTask(HarnessTask& task) {
  task.listedJson = std::make_shared<const std::string>(HarnessTaskJson(task, false));
  QueueFileWrite(HarnessTaskFilePath(task.name), TaskFileText(task), 0600);
  FireOrchHook(kOrchTask, task.name, *task.listedJson);
}

void RemoveHarnessTaskFile(const std::string& name) {
  QueueFileRemoval(HarnessTaskFilePath(name));
  FireOrchHook(kOrchTask, name, "null");
}

void LoadHarnessTasks() {
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(HarnessTasksDir(), entries).ok()) return;
  for (const platform::DirEntry& entry : entries) {
    if (!HasSuffix(entry.name, kTaskSuffix) || entry.kind == platform::FileKind::Dir) continue;
    std::string text;
    platform::ReadOptions options;
    options.noFollow = true;
    options.regularOnly = true;
    if (!platform::ReadWholeFile(HarnessTasksDir() + "/" + entry.name, text, options).ok()) continue;
    HarnessTask task = ParseTaskFile(text);
    if (task.name.empty() || SanitizeChannelName(task.name) != task.name) continue;
    task.listedJson = std::make_shared<const std::string>(HarnessTaskJson(task, false));
    HarnessTasks[task.name] = std::move(task);
  }
}
