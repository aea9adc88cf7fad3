// The execution verbs of otasks: begin, coded, reviewed, accept, step, done
// and drop, rows of the otask verb table (otask_verbs.h).
#pragma once

#include <span>

#include "orchestration/otask_verbs.h"

std::span<const OtaskVerbRow> OtaskExecVerbRows();
