// The "taskforce:" chat verbs: the operator prepares, approves and asks for
// status; the meistro answers its piece prompts with split or atomic; the
// crew agrees to the plan; workers light their part of a step green. Every
// outcome, refusals included, is a direct message from "taskharness" to the
// sender; a verb the family does not know gets the help text.
#pragma once

#include <string>

// One line said by the sender, from "taskforce:" to its end. Takes
// ChatMutex itself for the verb and its reply (the caller must not hold
// it); an answered change is in the state file before this returns.
// Approval is the operator's alone: the line must carry the operator
// capability (CallerContext::IsOperator, set for a line from the person's
// own page: ChatClient::operatorPage, its page key and this server's
// Origin on a loopback connection); the sender's name proves nothing.
void RunTaskforceVerb(const std::string& sender, const std::string& line);
