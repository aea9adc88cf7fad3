// Escalating a leaf up the crew's tiers: a haiku seat's leaf goes to the
// crew's -s1, a sonnet seat's to -o1, anything else to the operator. The
// leaf's file locks and its write-token move to the new holder, a step
// event is fired and the holder is told; a crew seat answers "TAKEOVER
// CONTINUE leaf=N" or "TAKEOVER RESTART leaf=N" in the chat, which the next
// tick applies.
//
// Runs on the tick's thread under TickRunMutex; takes TickStateMutex,
// ChatMutex and the bridge one at a time, never two at once.
#pragma once

#include <cstdint>
#include <string>

// The leaf key: task id + "/leaf" + N.
std::string LeafKey(const std::string& taskId, std::int32_t leaf);

// Once per leaf for the life of the process; later calls do nothing.
void EscalateLeaf(const std::string& crew, const std::string& taskId, std::int32_t leaf, const std::string& seat,
                  const std::string& reason);

// Hands every path that the checkout log records for the leaf key to the
// new holder (each path once, in byte order), acting under the in-process
// capability; returns the number of transfer lines run. 0 without a bridge
// or a readable log.
std::int32_t TransferLeafLocks(const std::string& leafKey, const std::string& holder);

// Applies the holders' newest takeover answers to the pending escalations.
void HandleTakeoverReplies();

// The value of a JSON string member of one checkout record, its escapes
// decoded; false when the member is absent or its string unterminated.
bool CheckoutField(const std::string& line, const std::string& key, std::string& value);

// Whether the text holds the phrase followed by the number and then no
// further digit ("leaf=1" is not found in "leaf=12").
bool NamesLeafExactly(const std::string& text, const std::string& phrase);
