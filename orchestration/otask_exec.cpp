#include "orchestration/otask_exec.h"

// The execution verbs are not yet built: the table has no rows for them, so
// their words get the help text.
std::span<const OtaskVerbRow> OtaskExecVerbRows() { return {}; }
