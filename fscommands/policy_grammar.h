// The text form of a version-control policy: blank-separated key=value
// flags such as "scope=edited ext=allbut watch=on", read onto a VcPolicy.
// The canonical form that the enrolled-directories file stores is
// FormatPolicy (vcstore/policy.h), which this grammar reads back unchanged.
#pragma once

#include <string>

struct VcPolicy;

// Applies the flags in order to the policy; flags not mentioned keep their
// values, so one call serves a fresh policy and a partial update. Keys and
// values are ASCII case-insensitive. True on success with `error` cleared;
// false at the first bad flag with `error` set, the flags before it applied
// and the rest unread (parse into a copy when a half-applied policy must not
// be seen). Sizes are unsigned decimal numbers with an optional k/m/g or
// kb/mb/gb suffix; a sign, no digit or a size beyond 64 bits is refused.
bool ParsePolicy(const std::string& flags, VcPolicy& policy, std::string& error);

