// The C interface between the adapter chat bridge and an adapter library
// (<type>_adapter.so beside the bridge). The bridge loads the library,
// opens one adapter for its bot with the settings text ("k=v|k=v") and
// asks it one prompt at a time; the library runs outside programs only
// through the host's run function, so they stay in the bridge's process
// group and end with it.
#pragma once

#include <cstddef>

extern "C" {

// What the bridge offers the adapter.
struct MwAdapterHost {
  // Runs argv (argv[0] searched on PATH; argc words) with the environment
  // entries added ("NAME=value", envc of them) in the bridge's process
  // group, for at most timeoutMs. Returns the program's standard output
  // (malloc'd, NUL-terminated; the adapter frees it with free) or null when
  // it could not start; *exitCode gets its exit status (124 on time-out).
  char* (*run)(const char* const* argv, int argc, const char* const* env, int envc, int timeoutMs, int* exitCode);
};

struct MwAdapter;

// One adapter for the bot; null when the settings are unusable.
using MwAdapterOpenFn = MwAdapter* (*)(const char* bot, const char* config, const MwAdapterHost* host);
// The answer to one prompt (malloc'd, the bridge frees it with free), or
// null for no answer.
using MwAdapterAskFn = char* (*)(MwAdapter* adapter, const char* prompt);
using MwAdapterCloseFn = void (*)(MwAdapter* adapter);

}  // extern "C"

// The symbol names every adapter library exports.
inline constexpr const char* kAdapterOpenSymbol = "mw_adapter_open";
inline constexpr const char* kAdapterAskSymbol = "mw_adapter_ask";
inline constexpr const char* kAdapterCloseSymbol = "mw_adapter_close";
