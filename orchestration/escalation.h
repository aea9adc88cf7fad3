// Escalating a leaf up the crew's tiers: a haiku seat's leaf goes to the
// crew's -s1, a sonnet seat's to -o1 (or the seats that stand in for them,
// crew_plan.h), anything else to the operator. The leaf's file locks and
// its write-token move to the new holder, a memo on the leaf records the
// escalation (so a restarted resident neither escalates it again nor
// forgets the answer it waits for), a step event is fired and the holder is
// told; a crew seat answers "TAKEOVER CONTINUE leaf=<task>/leaf<N>" or
// "TAKEOVER RESTART leaf=<task>/leaf<N>" in the chat, which the next tick
// applies and records on the leaf ("continued=" or "abandoned=" memos).
//
// Runs on the tick's thread under TickRunMutex; takes TickStateMutex,
// ChatMutex and the bridge one at a time, never two at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The leaf key: task id + "/leaf" + N.
std::string LeafKey(const std::string& taskId, std::int32_t leaf);

// Once per leaf for the life of the process (and never for a leaf whose
// memos say it was escalated before: see RememberEarlierEscalation); later
// calls do nothing.
void EscalateLeaf(const std::string& crew, const std::string& taskId, std::int32_t leaf, const std::string& seat,
                  const std::string& reason);

// Hands every path that the checkout log records for the leaf key, and that
// the leaf's seat still holds, to the new holder (each path once, in byte
// order), acting under the in-process capability narrowed to that seat's
// locks; returns the number of locks moved. 0 without a bridge, a seat or
// a log read to its end.
std::int32_t TransferLeafLocks(const std::string& leafKey, const std::string& fromSeat, const std::string& holder);

// A leaf the memos say was escalated (by an earlier run of the resident):
// counted as escalated, and, when it went to a crew seat that has not
// answered (neither restarted nor continued it), waiting for that seat's
// answer again. Does nothing for a leaf
// this run escalated or remembered already.
void RememberEarlierEscalation(const std::string& crew, const std::string& taskId, std::int32_t leaf,
                               const std::vector<std::string>& memos);

// Applies the holders' takeover answers to the pending escalations. A
// restart of a leaf that was abandoned already is refused.
void HandleTakeoverReplies();

// The value of a JSON string member of one checkout record, its escapes
// decoded; false when the member is absent or its string unterminated.
bool CheckoutField(const std::string& line, const std::string& key, std::string& value);

// Whether the answer holds the phrase ("TAKEOVER RESTART leaf=") followed
// by the leaf's full key, or, when bare is allowed, by its number alone;
// neither may run on into a longer key ("leaf=1" is not "leaf=12" nor
// "leaf=1/leaf2").
bool AnswerNamesLeaf(const std::string& answer, const std::string& phrase, const std::string& leafKey,
                     std::int32_t leaf, bool bareAllowed);
