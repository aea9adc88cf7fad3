#include "orchestration/taskforces.h"

#include <memory>
#include <vector>

#include "orchestration/meistros.h"
#include "orchestration/state_file.h"
#include "orchestration/taskforce_procedure.h"
#include "support/orch_hook.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "worklanes/task_files.h"

std::map<std::string, TaskforceTask>& Taskforces = *new std::map<std::string, TaskforceTask>;

namespace {

StateFileWriter& TaskforceWriter() {
  static StateFileWriter* writer = new StateFileWriter(TaskforceStatePath);  // lives for the process
  return *writer;
}

// TAB, LF and CR would split a record: they are written as blanks.
std::string OneField(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

char Bit(bool on) { return on ? '1' : '0'; }

std::shared_ptr<const std::string> RecordLines(const std::string& task, const TaskforceTask& record) {
  auto out = std::make_shared<std::string>();
  std::string& text = *out;
  text += "T\t" + OneField(task) + '\t' + record.meistro + '\t' + std::to_string(record.maxDepth) + '\t' +
          std::to_string(record.difficulty) + '\t' + Bit(record.approved) + Bit(record.decomposing) +
          Bit(record.reviewing) + Bit(record.greenlit) + '\t' + std::to_string(record.nextPieceId) + '\n';
  text += "G\t" + OneField(record.goal) + '\n';
  for (const std::string& bot : record.agreed) text += "A\t" + bot + '\n';
  for (const TaskforcePiece& piece : record.pending)
    text += "P\t" + std::to_string(piece.id) + '\t' + std::to_string(piece.depth) + '\t' + OneField(piece.text) + '\n';
  for (const TaskforceStep& step : record.steps) {
    text += "S\t";
    for (bool light : step.lights) text += Bit(light);
    text += '\t' + OneField(step.title) + '\n';
  }
  return out;
}

// The file's parts in registry order: the lines of the record named by
// `changed` (of every record when null) and of records never saved built
// anew, the others those of their last save.
std::vector<std::shared_ptr<const std::string>> CurrentLines(const std::string* changed) {
  std::vector<std::shared_ptr<const std::string>> parts;
  parts.reserve(Taskforces.size());
  for (auto& [task, record] : Taskforces) {
    if (!record.savedLines || changed == nullptr || *changed == task) record.savedLines = RecordLines(task, record);
    parts.push_back(record.savedLines);
  }
  return parts;
}

// The field up to the next TAB, moving `at` past it; empty at the end.
std::string NextField(const std::string& line, std::size_t& at) {
  if (at > line.size()) return std::string();
  const std::size_t tab = line.find('\t', at);
  const std::size_t end = tab == std::string::npos ? line.size() : tab;
  std::string field = line.substr(at, end - at);
  at = tab == std::string::npos ? line.size() + 1 : tab + 1;
  return field;
}

// The rest of the line from `at` on.
std::string Rest(const std::string& line, std::size_t at) { return at >= line.size() ? std::string() : line.substr(at); }

bool BitsOn(const std::string& field, std::size_t count, std::size_t index) {
  return field.size() >= count && field[index] == '1';
}

}  // namespace

void AppendTaskforceStep(TaskforceTask& record, const std::string& title) {
  TaskforceStep step;
  step.title = title;
  record.steps.push_back(std::move(step));
}

bool TakePendingPiece(TaskforceTask& record, std::int32_t id, TaskforcePiece& piece) {
  for (auto it = record.pending.begin(); it != record.pending.end(); ++it) {
    if (it->id != id) continue;
    piece = std::move(*it);
    record.pending.erase(it);
    return true;
  }
  return false;
}

std::string TaskforceStatePath() { return JoinPath(JoinPath(JoinPath(WorkspaceRoot(), ".Marrowin"), "config"), "taskforce.state"); }

std::string TaskforceStateText() {
  std::string text;
  for (const auto& [task, record] : Taskforces) text += *RecordLines(task, record);
  return text;
}

void ReadTaskforceStateText(const std::string& text) {
  TaskforceTask* current = nullptr;
  for (std::string line : SplitLinesRaw(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::size_t at = 0;
    const std::string letter = NextField(line, at);
    if (letter == "T") {
      const std::string task = NextField(line, at);
      TaskforceTask record;
      record.meistro = NextField(line, at);
      record.maxDepth = ReadTaskNumber(NextField(line, at));
      record.difficulty = ReadTaskNumber(NextField(line, at));
      const std::string flags = NextField(line, at);
      record.approved = BitsOn(flags, 4, 0);
      record.decomposing = BitsOn(flags, 4, 1);
      record.reviewing = BitsOn(flags, 4, 2);
      record.greenlit = BitsOn(flags, 4, 3);
      const std::string next = NextField(line, at);
      record.nextPieceId = next.empty() ? 1 : ReadTaskNumber(next);
      current = nullptr;
      // A record that names no meistro a door would take is left out whole.
      if (task.empty() || !IsMeistroName(record.meistro)) continue;
      current = &(Taskforces[task] = std::move(record));
    } else if (current == nullptr) {
      continue;
    } else if (letter == "G") {
      current->goal = Rest(line, at);
    } else if (letter == "A") {
      const std::string bot = Rest(line, at);
      if (IsCrewBotName(bot)) current->agreed.insert(bot);
    } else if (letter == "P") {
      TaskforcePiece piece;
      piece.id = ReadTaskNumber(NextField(line, at));
      piece.depth = ReadTaskNumber(NextField(line, at));
      piece.text = Rest(line, at);
      current->pending.push_back(std::move(piece));
    } else if (letter == "S") {
      const std::string lights = NextField(line, at);
      AppendTaskforceStep(*current, Rest(line, at));
      for (std::size_t role = 0; role < 3; ++role) current->steps.back().lights[role] = BitsOn(lights, 3, role);
    }
  }
}

void SaveTaskforces() {
  if (StateLoading) return;
  TaskforceWriter().Stage(CurrentLines(nullptr));
}

void SaveTaskforce(const std::string& task) {
  if (StateLoading) return;
  TaskforceWriter().Stage(CurrentLines(&task));
  if (OrchHookFilled()) FireOrchHook(kOrchTaskforce, task, TaskforceStatusJson(task));
}

void LoadTaskforces() {
  std::string text;
  const StateFileRead read = ReadStateFile(TaskforceStatePath(), text);
  if (read == StateFileRead::kStuck) TaskforceWriter().Block();
  if (read == StateFileRead::kRead) ReadTaskforceStateText(text);
  // Every record's lines are built now, before the resident serves, so the
  // first change costs the lock one record, not all of them.
  (void)CurrentLines(nullptr);
}
