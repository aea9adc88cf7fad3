// The taskforce procedure: preparing a goal, the meistro's split-or-atomic
// answers for each pending piece, the crew's one review pass, the
// operator's approval and the role lights of each step.
//
//   prepare --> decomposing --last piece answered--> reviewing (crew)
//                                                  | greenlit (no crew)
//   reviewing --every crew member agreed--> greenlit --approve--> approved
//   lights may be lit on any existing step at any time; "done" once every
//   light of every step is on and nothing is pending.
//
// Messages to the meistro and the crew are direct messages from
// "taskharness" (SendHarnessDm). The crew is GetMeistroCrew of the
// taskforce's meistro.
//
// Lock: every function expects ChatMutex held (by a HarnessHold, so that
// the state file and inbox lines are written after the release); none takes
// a lock. Every change saves the taskforce unless StateLoading is set.
#pragma once

#include <cstdint>
#include <string>

#include "orchestration/taskforces.h"

// Why PrepareTaskforce changed nothing when the goal is empty and the
// pair-programming task of the same name has none either.
inline constexpr const char* kNoTaskforceGoal = "no goal to decompose";

// Replaces the taskforce with a fresh one whose only pending piece is the
// goal, tells the meistro the procedure (when the procedure file has text)
// and prompts it for that piece. An empty goal is taken from the
// pair-programming task of the same name. maxSubdivides below 1 gives 4,
// above 12 gives 12; a difficulty outside 1..10 gives 5. Returns "" when
// prepared; else why, nothing changed: kNoTaskforceGoal, or the task's
// name for a new taskforce holds a character a reader cannot see for what
// it is (NameCharacterFault: the page draws the name).
std::string PrepareTaskforce(const std::string& task, const std::string& meistro, const std::string& goal,
                             std::int32_t maxSubdivides, std::int32_t difficulty);

// <workspace>/.Marrowin/config/taskforce-procedure.md, whole (at most 1 MiB);
// empty when missing, not a regular file or unreadable.
std::string ReadTaskforceProcedure();

// Sends the meistro the prompt for one pending piece, naming the two
// answers it may give.
void PromptPendingPieces(const std::string& task, const TaskforceTask& record, const TaskforcePiece& piece);

// Replaces the pending piece with its trimmed halves (an empty half is left
// out): pending again while piece depth + 1 < maxDepth (each prompted at
// once), else steps. When nothing is pending any more the review starts.
// False, nothing changed, for no such taskforce or pending piece.
bool SplitPiece(const std::string& task, std::int32_t pieceId, const std::string& textA, const std::string& textB);

// The pending piece becomes a step; the review starts when it was the last.
bool MarkPieceAtomic(const std::string& task, std::int32_t pieceId);

// Decomposition over: the crew gets the plan to review (every name once per
// role it holds), or, with no crew, the plan is green-lit at once and the
// meistro told so. Does not save: its callers do.
void StartPlanReview(const std::string& task, TaskforceTask& record);

// Records the bot's agreement (any bot's; only the crew's count towards the
// green light, which comes when every crew name has agreed). False for no
// such taskforce or one not in review.
bool RecordPlanAgreement(const std::string& task, const std::string& bot);

// Turns on the role's light of the step (0-based); with a worker name, it is
// noted and the worker's member light in the meistro's organisation set to 6
// with the step's number. False for no such taskforce, step or role.
bool SetStepGreen(const std::string& task, std::int32_t stepIndex, std::int32_t roleIndex, const std::string& worker);

bool IsStepGreen(const TaskforceStep& step);
// Not decomposing, at least one step, every step green.
bool AllStepsGreen(const TaskforceTask& record);

// The operator's approval. Approved (and saved) when the taskforce is
// green-lit; otherwise the first reason that holds, in this order.
enum class Approval { kApproved, kNoSuchTaskforce, kDecomposing, kReviewing, kNotGreenlit };
Approval ApproveTaskforce(const std::string& task);

// {"ok":true,"task","meistro","approved","decomposing","reviewing",
// "greenlit","maxDepth","difficulty","pending","agreed","crew","light":
// "prep"|"run"|"done","steps":[{"n","title","programmer","reviewer",
// "validator","done"}]} without blanks; {"ok":false,"error":"no taskforce
// for '<task>'"} when there is none.
std::string TaskforceStatusJson(const std::string& task);
