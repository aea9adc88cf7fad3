// Crew tasks as memos of the memory store. A crew's tasks live in the
// memory context "tasks/<crew>": one topic "task/<crew>-<N>" per task and
// one topic "task/<crew>-<N>/leaf<M>" per leaf. Every fact is a memo
// appended to its topic, never rewritten; the current state and the holder
// of the write-token are the latest memos of their kind. The tick engine
// reads the same topics and memo texts, so every text here is a fixed
// format. Finished and canceled tasks are archived into the context
// "master" and leave the crew context.
//
// Locking: none of its own. Callers run under the console's interpreter
// lock (or are the only thread running lines); a ContextHold on the crew
// context keeps other processes out for a whole check-and-append.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Console;
class MemoryContext;

inline constexpr const char* kMasterContext = "master";
// The seat that holds every write-token.
inline constexpr const char* kSystemSeat = "system";

// Whether a seat follows the bot-name rule ([A-Za-z0-9_-], 1 to 40 bytes).
bool IsValidSeat(const std::string& seat);

std::string CrewContextName(const std::string& crew);          // "tasks/" + crew
std::string TaskId(const std::string& crew, std::int32_t n);   // crew + "-" + n
std::string TaskTopic(const std::string& target);              // "task/" + task id or leaf reference
std::string LeafReference(const std::string& taskId, const std::string& leafNumber);  // id + "/leaf" + M

// The memo texts, each as the tick engine reads it; ms is milliseconds
// since 1970.
std::string TaskHeaderMemo(const std::string& crew, const std::string& description, std::int64_t ms);
std::string StateMemo(const std::string& state, const std::string& seat, std::int64_t ms);
std::string TokenMemo(const std::string& seat, std::int64_t ms);
std::string LeafHeaderMemo(const std::string& grade, const std::string& durations, const std::string& prerequisites,
                           const std::string& rails);
std::string AssignMemo(const std::string& leafNumber, const std::string& seat, std::int64_t ms);
std::string AdvanceMemo(std::int32_t step, const std::string& seat, std::int64_t ms);
std::string CompleteMemo(std::int32_t step, const std::string& seat, const std::string& verdict, std::int64_t ms);

// The kind bits of the memo kinds the records use ("design", "state",
// "todo", "history", "state|history").
std::uint32_t CrewMemoKind(const char* words);

// The crew's context, opened (and created when new) by name.
MemoryContext& OpenCrewContext(Console& console, const std::string& crew);

// The topic's latest "state=" value ("intake" when there is none).
std::string CurrentTaskState(Console& console, const std::string& crew, const std::string& topic);
// The topic's latest "token=" value ("" when there is none).
std::string CurrentTokenHolder(Console& console, const std::string& crew, const std::string& topic);
// True for "system"; otherwise whether the seat is the holder, byte for byte.
bool HoldsWriteToken(Console& console, const std::string& crew, const std::string& topic, const std::string& seat);

// The crew task states in chain order, then "canceled".
const std::vector<std::string>& CrewTaskStates();
// Whether a task or leaf may move from one state to the other.
bool IsLegalCrewTransition(const std::string& from, const std::string& to);

// The next free number after the names that are the prefix followed by
// decimal digits only: 1 with none; 0 when the largest leaves no 32-bit
// number after it.
std::int32_t MaxTaskNumber(const std::vector<std::string>& names, const std::string& prefix);

// Moves every topic of the crew context "tasks/<from>" into "tasks/<to>"
// (a renamed crew): each memo appended there in order with its kind, then
// all of them dropped from the old context in one journal rewrite. Task ids
// keep their names. Replies "OK: moved N task topic(s) ..." or "ERROR: ..."
// (nothing dropped when a copy failed; a copy already made stays).
std::string MoveCrewTasks(Console& console, const std::string& from, const std::string& to);

// Copies the task's header, its whole history and a summary into "master"
// under "task/<id>", then drops the task topic and its leaf topics from the
// crew context in one journal rewrite. A finished task fires the step event
// with the number of its leaves. Replies "OK: archived ..." or "ERROR: ...".
std::string ArchiveCrewTask(Console& console, const std::string& crew, const std::string& taskId,
                            const std::string& outcome, const std::string& seat);
