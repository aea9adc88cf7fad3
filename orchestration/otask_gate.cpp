#include "orchestration/otask_verbs.h"

std::span<const OtaskVerbRow> OtaskGateVerbRows() { return {}; }
