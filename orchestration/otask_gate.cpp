// The forum's sign-off gate: the owner posts its plan to "forum"; every
// other listed bot present there must clear it before the owner may begin.
// Anyone may object (which changes nothing but the conversation); only the
// operator may open the gate by force. A sign-off is of the plan as posted
// (its seal, Otask::plan): a change of what runs re-opens the gate.
#include <algorithm>

#include "chat/callsigns.h"
#include "chat/channels.h"
#include "chat/chat_client.h"
#include "orchestration/otask.h"
#include "orchestration/otask_tasksync.h"
#include "orchestration/otask_text.h"
#include "orchestration/otask_verbs.h"
#include "support/caller_context.h"
#include "support/disk_io.h"
#include "support/text.h"
#include "worklanes/harness_messages.h"

namespace {

const char* const kForum = "forum";

// The bots whose sign-off a post waits for: the forum's members, over
// WebSocket or long poll, that the bot list names, less the owner.
std::set<std::string> ForumRoster(const std::string& owner) {
  const std::vector<std::string> bots = ReadLineList(CallsignListPath());
  Channel& forum = GetOrCreateChannel(kForum);
  std::vector<std::string> present;
  for (const auto& [id, client] : forum.members) present.push_back(client->name);
  present.insert(present.end(), forum.pollMembers.begin(), forum.pollMembers.end());
  std::set<std::string> roster;
  for (const std::string& name : present)
    if (name != owner && IsUsableOtaskName(name) && VectorContains(bots, name)) roster.insert(name);
  return roster;
}

std::string NameList(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += " " + name;
  return out;
}

std::string PlanDetail(const Otask& task) {
  std::string detail = std::to_string(task.steps.size()) + " steps";
  if (!task.flows.empty()) detail += ", " + std::to_string(task.flows.size()) + " flows";
  return detail;
}

std::string VerbPost(const OtaskVerbCall& call) {
  Otask* task = FindOtask(call.caller);
  if (task == nullptr) return "no otask — otask:new <title> first";
  if (task->state == "working") return "task is already underway";
  if (task->intent.empty()) return "no intent — otask:intent <terse explanation> first (the forum post leads with it)";
  if (task->steps.empty()) return "no steps — a task is not started until completely decomposed (otask:steps ...)";
  task->pending = ForumRoster(call.caller);
  task->cleared.clear();
  std::string post = "FORUM POST — " + call.caller + " — " + QuotedTitle(*task) + "\nINTENT: " + task->intent +
                     "\nSTEPS:\n" + RenderOtaskSteps(*task);
  if (task->pending.empty())
    post += "SIGN-OFF: no other bots on the forum — way clear";
  else
    post += "SIGN-OFF REQUIRED (otask:clear " + call.caller + " / otask:conflict " + call.caller +
            " <note>):" + NameList(task->pending);
  PostSysToChannel(kForum, call.caller, post);
  task->state = task->pending.empty() ? "clear" : "posted";
  task->plan = OtaskPlanSeal(*task);
  LogTasksyncEvent(*task, "PLAN", "POSTED", PlanDetail(*task), 0, "");
  std::string reply;
  if (task->state == "clear") {
    LogTasksyncEvent(*task, "PLAN", "CLEARED", "way clear — no conflicts", 0, "");
    reply = "posted — way clear (no other forum bots); otask:begin when ready";
  } else {
    reply = "posted — holding for unanimous sign-off (" + std::to_string(task->pending.size()) + " pending)";
  }
  SaveOtask(*task);
  return reply;
}

std::string VerbClear(const OtaskVerbCall& call) {
  Otask* task = call.arg.empty() ? nullptr : FindOtask(call.arg);
  if (task == nullptr) return "usage: otask:clear <owner>   (no such posted otask)";
  ReopenGateOfChangedPlan(*task);
  if (task->state != "posted")
    return QuotedTitle(*task) + " is not awaiting sign-off (state: " + task->state + ")";
  if (task->pending.erase(call.caller) == 0)
    return "you are not on " + QuotedTitle(*task) + "'s clearance roster (or already cleared)";
  task->cleared.insert(call.caller);
  PostSysToChannel(kForum, call.caller,
                   "SIGN-OFF — " + call.caller + " clears " + QuotedTitle(*task) + " (" + task->owner +
                       "): no conflict");
  if (task->pending.empty()) {
    task->state = "clear";
    PostSysToChannel(kForum, kForum,
                     "WAY CLEAR — " + QuotedTitle(*task) + " (" + task->owner + ") is unanimously signed off; " +
                         task->owner + " may begin");
    LogTasksyncEvent(*task, "PLAN", "CLEARED", "unanimous sign-off", 0, "");
    SendHarnessDm(task->owner, "forum: way clear on " + QuotedTitle(*task) + " — otask:begin to start");
  }
  SaveOtask(*task);
  if (!task->pending.empty()) return "cleared — " + std::to_string(task->pending.size()) + " still pending";
  return "cleared — that was the last sign-off, way is clear";
}

std::string VerbConflict(const OtaskVerbCall& call) {
  const std::size_t cut = call.arg.find_first_of(" \t");
  const std::string owner = call.arg.substr(0, cut);
  const std::string note = cut == std::string::npos ? std::string() : Trim(call.arg.substr(cut));
  const Otask* task = owner.empty() ? nullptr : FindOtask(owner);
  if (task == nullptr || note.empty()) return "usage: otask:conflict <owner> <what collides and why>";
  PostSysToChannel(kForum, call.caller,
                   "CONFLICT — " + call.caller + " vs " + QuotedTitle(*task) + " (" + owner + "): " + note);
  SendHarnessDm(owner, "forum: CONFLICT raised by " + call.caller + " on " + QuotedTitle(*task) + " — " + note +
                           " — iterate in the forum, revise, then otask:post again");
  return "conflict logged to the forum — gate stays closed for " + owner;
}

std::string VerbForce(const OtaskVerbCall& call) {
  // The one way past the bots' sign-off is the person's: a bot, the owner
  // included, never opens a gate by naming it.
  if (!CallerContext::IsOperator()) return "only the operator forces a gate open — bots sign off with otask:clear";
  Otask* task = call.arg.empty() ? nullptr : FindOtask(call.arg);
  if (task == nullptr) return "usage: otask:force <owner>";
  ReopenGateOfChangedPlan(*task);
  if (task->state != "posted") return QuotedTitle(*task) + " is not awaiting sign-off";
  task->pending.clear();
  task->state = "clear";
  PostSysToChannel(kForum, call.caller,
                   "FORCE-CLEAR by " + call.caller + " — " + QuotedTitle(*task) + " (" + task->owner +
                       ") gate opened manually");
  LogTasksyncEvent(*task, "PLAN", "CLEARED", "force-cleared by " + call.caller, 0, "");
  SendHarnessDm(task->owner, "forum: force-cleared by " + call.caller + " — otask:begin to start");
  SaveOtask(*task);
  return "force-cleared";
}

constexpr OtaskVerbRow kGateRows[] = {
    {"post", "post", VerbPost},
    {"clear", "clear <owner>", VerbClear},
    {"conflict", "conflict <owner> <note>", VerbConflict},
    {"force", "force <owner>", VerbForce},
};

}  // namespace

std::string ReopenGateOfChangedPlan(Otask& task) {
  if (OtaskGateHolds(task)) return std::string();
  ReopenOtaskGate(task);
  PostSysToChannel(kForum, kForum,
                   "PLAN CHANGED — " + QuotedTitle(task) + " (" + task.owner +
                       ") is not the plan that was posted; its sign-offs are withdrawn until " + task.owner +
                       " posts it again");
  SaveOtask(task);
  return "the plan changed after its post — sign-offs withdrawn, the gate is open again: otask:post for a new sign-off";
}

std::span<const OtaskVerbRow> OtaskGateVerbRows() { return kGateRows; }
