// Plan texts into steps: the plans bots send with task:plan, task:planfinal
// and task:arbitrate, and the seed steps of the create route. Pure text
// work.
//
// A plan is pieces separated by "|" or LF. Each piece, trimmed, may begin
// with a number and "." or ")" (dropped), and is "title", "title :: desc"
// or "title :: desc :: keywords" (further "::" stay in the keywords). A
// piece without a title gives no step.
#pragma once

#include <string>
#include <vector>

#include "worklanes/harness_task.h"

// The steps of the plan, in order, each "pending"; may be empty.
std::vector<HarnessStep> ParsePlanSteps(const std::string& plan);

// Parses one piece and appends its step when it has a title.
void ParsePlanStep(const std::string& piece, std::vector<HarnessStep>& steps);
