// The version of this build: what /health reports, what a client compares
// with the resident it finds, and what the update check compares.
#pragma once

inline constexpr const char* kProductVersion = "1.0.11";
