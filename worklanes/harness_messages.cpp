#include "worklanes/harness_messages.h"

#include <set>

#include "chat/action_log.h"
#include "chat/channels.h"
#include "chat/chat_client.h"
#include "chat/direct_messages.h"
#include "chat/ws_frame.h"
#include "support/json.h"
#include "support/text.h"
#include "support/time.h"
#include "support/utf8.h"
#include "worklanes/harness_hold.h"

namespace {

constexpr const char* kDash = " \xe2\x80\x94 ";  // blank, em dash, blank

std::string Prog(const HarnessTask& task) { return ElementOr(task.progs, 0, ""); }
std::string Rev(const HarnessTask& task) { return ElementOr(task.revs, 0, ""); }

void PlanningInstructions(const HarnessTask& task) {
  const std::string& name = task.name;
  std::string suggested = "(none \xe2\x80\x94 you define them)";
  if (!task.steps.empty()) {
    suggested = "\n";
    suggested += FormatStepList(task);
  }
  const std::string common = "TASK '" + name + "'" + kDash + "PLANNING PHASE. GOAL: " + task.goal +
                             "\nOperator-suggested steps: " + suggested +
                             "\nBreak the goal into granular, ACHIEVABLE steps. Submit YOUR plan as ONE chat message:\n"
                             "task:plan " + name + " | <title> :: <description> :: <keywords> | <next step> :: ... :: ...\n";
  if (!task.planflags[kProgrammerPlanIn] && !task.progs.empty())
    SendHarnessDm(Prog(task), common + "You are the PROGRAMMER planner; " + Rev(task) + " plans in parallel as reviewer.");
  if (!task.planflags[kReviewerPlanIn] && !task.revs.empty())
    SendHarnessDm(Rev(task), common + "You are the REVIEWER planner; " + Prog(task) + " plans in parallel as programmer.");
}

void CombiningInstructions(const HarnessTask& task) {
  const std::string& name = task.name;
  const std::string head = "TASK '" + name + "'" + kDash;
  if (task.planflags[kFinalPlanIn]) {
    SendHarnessDm(Rev(task), head + "FINAL PLAN submitted by " + Prog(task) + ":\n" + FormatStepList(task) +
                                 "Approve with: task:planok " + name + "   or object with: task:planno " + name +
                                 " <reason>");
    return;
  }
  SendHarnessDm(Prog(task), head + "COMBINE PHASE. Here is " + Rev(task) + "'s plan:\n" + task.planrev +
                                "\nCompare it with your own plan, take the best of both, and submit the ONE combined "
                                "plan:\ntask:planfinal " + name + " | <title> :: <desc> :: <keywords> | ...");
  SendHarnessDm(Rev(task), head + "COMBINE PHASE. Here is " + Prog(task) + "'s plan:\n" + task.planprog +
                               "\nReview it against yours. " + Prog(task) +
                               " submits the combined plan; the harness will show it to you for approval (task:planok " +
                               name + " / task:planno " + name + " <reason>).");
}

void RunningInstructions(const HarnessTask& task) {
  if (task.cur >= task.steps.size()) return;
  const HarnessStep& step = task.steps[task.cur];
  const std::string& name = task.name;
  const std::string progress = std::to_string(task.cur + 1) + "/" + std::to_string(task.steps.size());
  if (step.status == "programming") {
    std::string text = "TASK '" + name + "'" + kDash + "STEP " + progress + " PROGRAMMING: " + step.title;
    if (!step.desc.empty()) text += "\n" + step.desc;
    if (!step.notes.empty()) text += "\nREVIEW NOTES to address: " + step.notes;
    text += '\n';
    text += HarnessRulesText(task) + "\nWhen the step is complete and checked in, report:\ntask:stepdone " + name +
            " <what you did + files touched>   (reviewer this step: " + CurrentReviewer(task) + ")";
    SendHarnessDm(CurrentCoder(task), text);
  } else if (step.status == "reviewing") {
    SendHarnessDm(CurrentReviewer(task),
                  "TASK '" + name + "'" + kDash + "STEP " + progress + " REVIEW: " + step.title + "\nCoder " +
                      CurrentCoder(task) + " reports: " + step.notes +
                      "\nInspect the code via >fsvctl:log / >fsvctl:diff / >fsvctl:open on the touched files. Then "
                      "give your verdict:\ntask:reviewpass " + name + " <notes>   or   task:reviewfail " + name +
                      " <what must change>");
  }
}

}  // namespace

void IssuePhaseInstructions(const HarnessTask& task) {
  if (task.paused) return;
  const std::string& state = task.state;
  const std::string head = "TASK '" + task.name + "'" + kDash;
  if (state == "planning") {
    PlanningInstructions(task);
  } else if (state == "combining") {
    CombiningInstructions(task);
  } else if (state == "arbitrating") {
    SendHarnessDm(task.meistro, head + "awaiting YOUR arbitration (the pair was out of sync).\nPROGRAMMER (" +
                                    Prog(task) + ") plan:\n" + task.planprog + "\nREVIEWER (" + Rev(task) +
                                    ") plan:\n" + task.planrev + "\nReturn the definitive list:  task:arbitrate " +
                                    task.name + " | <title> :: <desc> :: <keywords> | ...");
  } else if (state == "ready") {
    SendHarnessDm(task.meistro, head + "READY FOR WORK (" + std::to_string(task.steps.size()) +
                                    " steps). Issue the go:  task:proceed " + task.name);
  } else if (state == "running") {
    RunningInstructions(task);
  }
}

std::string HarnessRulesText(const HarnessTask& task) {
  return "RULES: all code moves EXCLUSIVELY through the version-controlled store, via '>' commands in chat "
         "(>fs:read <path> \xc2\xb7 >fsvctl:checkin <path>p</path><content><![CDATA[...]]></content> \xc2\xb7 "
         ">fsvctl:log <path>p</path> \xc2\xb7 >fsvctl:diff \xe2\x80\x94 every save versions itself; never touch files "
         "any other way). The task definition lives in memory context '" +
         task.name + "': >memory.browse <you>, " + task.name + "  \xc2\xb7  >memory.retrieve <you>, " + task.name +
         ", <topic>.";
}

void SendHarnessDm(const std::string& to, const std::string& text) {
  // A role nobody fills (a meistro-less task, a hand-edited file without
  // slots) is told nothing.
  if (to.empty()) return;
  const std::string record = "{\"ts\":" + std::to_string(NowEpochMs()) + ",\"kind\":\"dm\",\"from\":\"" +
                             kHarnessName + "\",\"to\":\"" + JsonEscape(ToValidUtf8(to)) + "\",\"text\":\"" +
                             JsonEscape(ToValidUtf8(text)) + "\"}";
  const std::string push = MsgEnvelope(record);
  const ChatLine frame = EncodeWsFrame(kWsText, push);
  std::set<ChatClient*> reached;
  for (auto& [channelName, channel] : ChannelMap)
    for (auto& [id, client] : channel.members)
      if (client->name == to && reached.insert(client).second) PushToClient(*client, Event::kHarnessMessage, frame);
  auto presence = PresenceMap.find(to);
  if (presence != PresenceMap.end() && presence->second.pending.size() < kPendingLimit)
    QueueForPoll(*presence, push);
  if (reached.empty()) HarnessHold::Defer([to, record] { AppendInbox(to, record); });
  AppendActionLog(kHarnessName, std::string("dm>") + to, text);
}
