// The names a versioned store never keeps: its own machinery (temporary
// files, tombstones, archive folders) and hidden names. The walks of a
// store's tree skip them and every door that makes or moves a file refuses
// them, through this one rule, so that whatever a store accepts its next
// walk finds again.
#pragma once

#include <string>
#include <string_view>

// Whether one name (a file or a folder) is skipped: empty, beginning with
// ".", or ending in ".tmp$", ".tombstone" or ".oldversions" (exact,
// case-sensitive).
bool NeverVersionedName(std::string_view name);

// Whether a relative path ("/" between names) has such a name in any of its
// components (an empty path or an empty component counts as one); `which`,
// when given, gets the first such component.
bool NeverVersionedPath(std::string_view path, std::string_view* which = nullptr);
