#include "orchestration/otask.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <openssl/evp.h>

#include "orchestration/otask_list.h"
#include "platform/files.h"
#include "support/orch_hook.h"
#include "support/text.h"
#include "worklanes/queued_file_writes.h"
#include "worklanes/task_files.h"

std::map<std::string, Otask> Otasks;

namespace {

constexpr const char* kOtaskSuffix = ".otask";

void AddLine(std::string& out, const char* key, const std::string& value) {
  out += key;
  out += '\t';
  out += value;
  out += '\n';
}

// A 32-bit number read the atoi way, widened with its sign: -1 becomes a
// value past every step index, which the clamp then brings back.
std::uint64_t ReadWidened32(const std::string& text) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(ReadTaskNumber(text)));
}

bool IsSeal(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// Each field with its length before it, so no two plans give one text.
void AddSealField(std::string& out, const std::string& field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

OtaskStep ReadStep(const std::string& value) {
  const std::vector<std::string> fields = SplitTaskFields(value);
  OtaskStep step;
  if (fields.size() == 1) {
    step.text = UnescapeTaskField(fields[0]);
    return step;
  }
  step.status = fields[0];
  step.text = UnescapeTaskField(fields[1]);
  if (fields.size() > 2) step.flow = ReadTaskNumber(fields[2]);
  return step;
}

OtaskFlow ReadFlow(const std::string& value) {
  const std::vector<std::string> fields = SplitTaskFields(value);
  OtaskFlow flow;
  flow.programmer = fields[0];
  if (fields.size() > 1) flow.reviewer = fields[1];
  if (fields.size() > 2) flow.cur = ReadWidened32(fields[2]);
  if (fields.size() > 3) flow.tstep = ReadTaskUnsigned(fields[3]);
  flow.complete = fields.size() > 4 && fields[4] == "1";
  return flow;
}

void ApplyLine(Otask& task, const std::string& key, const std::string& value) {
  if (key == "owner") task.owner = value;
  else if (key == "title") task.title = UnescapeTaskField(value);
  else if (key == "intent") task.intent = UnescapeTaskField(value);
  else if (key == "reviewer") task.reviewer = value;
  else if (key == "state") task.state = value;
  else if (key == "cur") task.cur = ReadWidened32(value);
  else if (key == "t0") task.t0 = ReadTaskUnsigned(value);
  else if (key == "tstep") task.tstep = ReadTaskUnsigned(value);
  else if (key == "plan") task.plan = IsSeal(value) ? value : std::string();
  else if (key == "pending") {
    if (IsUsableOtaskName(value)) task.pending.insert(value);
  } else if (key == "cleared") {
    if (IsUsableOtaskName(value)) task.cleared.insert(value);
  } else if (key == "oflow") task.flows.push_back(ReadFlow(value));
  else if (key == "ostep") task.steps.push_back(ReadStep(value));
}

std::uint64_t Clamped(std::uint64_t cur, std::size_t steps) {
  if (steps == 0) return 0;
  return cur < steps ? cur : steps - 1;
}

}  // namespace

std::string OtaskPlanSeal(const Otask& task) {
  std::string bytes;
  AddSealField(bytes, std::to_string(task.steps.size()));
  for (const OtaskStep& step : task.steps) {
    AddSealField(bytes, step.text);
    AddSealField(bytes, std::to_string(step.flow));
  }
  AddSealField(bytes, std::to_string(task.flows.size()));
  for (const OtaskFlow& flow : task.flows) {
    AddSealField(bytes, flow.programmer);
    AddSealField(bytes, flow.reviewer);
  }
  // SHA-256: the owner who edits the plan is the one who would want an
  // edited plan to match the signed one, so the seal must resist a crafted
  // collision.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "unsealed";
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool OtaskGateHolds(const Otask& task) {
  // Work under way runs the plan that was signed off: an edit of it stops
  // the work until the new plan is signed. A task begun before plans were
  // sealed has no seal and runs on.
  if (task.state == "working") return task.plan.empty() || task.plan == OtaskPlanSeal(task);
  if (task.state != "posted" && task.state != "clear") return true;
  return !task.plan.empty() && task.plan == OtaskPlanSeal(task);
}

void ReopenOtaskGate(Otask& task) {
  task.state = "draft";
  task.pending.clear();
  task.cleared.clear();
  task.plan.clear();
}

bool IsUsableOtaskName(const std::string& name) {
  return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

Otask* FindOtask(const std::string& owner) {
  auto found = Otasks.find(owner);
  return found == Otasks.end() ? nullptr : &found->second;
}

std::string OtaskFilePath(const std::string& owner) {
  return HarnessTasksDir() + "/" + SafeFileKey(owner) + kOtaskSuffix;
}

std::string OtaskFileText(const Otask& task) {
  std::string out;
  AddLine(out, "owner", task.owner);
  AddLine(out, "title", EscapeTaskField(task.title));
  AddLine(out, "intent", EscapeTaskField(task.intent));
  AddLine(out, "reviewer", task.reviewer);
  AddLine(out, "state", task.state);
  AddLine(out, "cur", std::to_string(task.cur));
  AddLine(out, "t0", std::to_string(task.t0));
  AddLine(out, "tstep", std::to_string(task.tstep));
  AddLine(out, "plan", task.plan);
  for (const std::string& name : task.pending) AddLine(out, "pending", name);
  for (const std::string& name : task.cleared) AddLine(out, "cleared", name);
  for (const OtaskFlow& flow : task.flows)
    AddLine(out, "oflow", flow.programmer + "\t" + flow.reviewer + "\t" + std::to_string(flow.cur) + "\t" +
                              std::to_string(flow.tstep) + "\t" + (flow.complete ? "1" : "0"));
  for (const OtaskStep& step : task.steps)
    AddLine(out, "ostep", step.status + "\t" + EscapeTaskField(step.text) + "\t" + std::to_string(step.flow));
  return out;
}

Otask ParseOtaskFile(const std::string& text) {
  Otask task;
  ForEachTaskFileLine(text, [&](const std::string& key, const std::string& value) { ApplyLine(task, key, value); });
  task.cur = Clamped(task.cur, task.steps.size());
  for (OtaskFlow& flow : task.flows) flow.cur = Clamped(flow.cur, task.steps.size());
  if (!IsUsableOtaskName(task.owner)) task.owner.clear();
  return task;
}

// Every change of an otask ends in its save or its removal, so the open
// pages learn of each here.
void SaveOtask(const Otask& task) {
  QueueFileWrite(OtaskFilePath(task.owner), OtaskFileText(task), 0600);
  if (OrchHookFilled()) FireOrchHook(kOrchOtask, task.owner, OtaskJson(task));
}

void RemoveOtaskFile(const std::string& owner) {
  QueueFileRemoval(OtaskFilePath(owner));
  FireOrchHook(kOrchOtask, owner, "null");
}

void LoadOtasks() {
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(HarnessTasksDir(), entries).ok()) return;
  // Byte order of the names, so which of two files of one owner wins does
  // not depend on the file system.
  std::sort(entries.begin(), entries.end(),
            [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  platform::ReadOptions options;
  options.noFollow = true;
  options.regularOnly = true;
  // Saves go to the owner's own file only, so that file is the newest word:
  // a stray copy naming the same owner (a hand copy, an old name) never
  // overrides it, whatever the names' order.
  std::set<std::string> fromOwnFile;
  for (const platform::DirEntry& entry : entries) {
    if (!HasSuffix(entry.name, kOtaskSuffix) || entry.kind != platform::FileKind::File) continue;
    const std::string path = HarnessTasksDir() + "/" + entry.name;
    std::string text;
    if (!platform::ReadWholeFile(path, text, options).ok()) continue;
    Otask task = ParseOtaskFile(text);
    if (task.owner.empty()) continue;
    if (!OtaskGateHolds(task)) ReopenOtaskGate(task);
    const std::string owner = task.owner;
    const bool own = path == OtaskFilePath(owner);
    if (!own && fromOwnFile.count(owner)) continue;
    if (own) fromOwnFile.insert(owner);
    Otasks[owner] = std::move(task);
  }
}
