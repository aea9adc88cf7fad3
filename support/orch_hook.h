// The process-wide hook through which the orchestration tells the open pages
// what changed: a crew's state, a meistro, a taskforce, an otask, a harness
// task or a tasksync line. The resident's server start fills it with a body
// that pushes a UI event; in every other process it stays empty, and the
// firing sites skip building the state they would pass (OrchHookFilled).
//
// kind is one of the words below; name the crew, meistro, taskforce, otask
// owner or task that changed; state its present state as one JSON value in
// the form its listing route gives it, or "null" once it is gone.
//
// Bodies run on the firing thread, often under ChatMutex or a crew file's
// lock, so a body may only queue (server/ui_events.h). Installing is safe
// while another thread fires: a firing sees the old or the new body.
#pragma once

#include <functional>
#include <string>

inline constexpr const char* kOrchCrew = "crew";            // state {"spawn-state","at"}
inline constexpr const char* kOrchMeistro = "meistro";      // state one meistro of GET /meistro/list
inline constexpr const char* kOrchMeistros = "meistros";    // name ""; state the whole GET /meistro/list answer
inline constexpr const char* kOrchTaskforce = "taskforce";  // state the GET /taskforce/status answer
inline constexpr const char* kOrchOtask = "otask";          // state one otask of GET /otask/list
inline constexpr const char* kOrchTask = "task";            // state one task of GET /task/list
inline constexpr const char* kOrchTasksync = "tasksync";    // name ""; state the new record of "tasksync"

using OrchHook = std::function<void(const std::string& kind, const std::string& name, const std::string& state)>;

// Replaces the body; an empty callable empties the hook.
void InstallOrchHook(OrchHook hook);

// Whether a body is installed: a firing site builds its state only then.
bool OrchHookFilled();

// Calls the body when there is one.
void FireOrchHook(const std::string& kind, const std::string& name, const std::string& state);
