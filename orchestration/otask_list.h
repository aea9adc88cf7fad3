// The whole otask registry as the JSON the workstation reads (GET
// /otask/list): {"ok":true,"otasks":[...]} without blanks, one object per
// otask in owner order, with its steps, flows and pending sign-offs.
#pragma once

#include <string>

struct Otask;

// Caller holds ChatMutex.
std::string OtaskListJson();

// One otask of that list. Caller holds ChatMutex.
std::string OtaskJson(const Otask& task);
