// Reading a crew's task tree, which the crew task verbs keep as memos in
// the memory context "tasks/<crew>": a topic "task/<id>" per task and
// "task/<id>/leaf<N>" per leaf. The tick engine reads it afresh at every
// tick as the caller "tickengine": the topics through the context-topics
// bridge (all of them), the memos through memory.* command lines on the
// interpreter bridge. Every value spliced into a line is checked first.
//
// No lock of its own; the bridges take the interpreter lock per call.
// Callers hold neither ChatMutex nor TickStateMutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kTickCaller = "tickengine";

// [A-Za-z0-9._-]+
bool IsTaskIdText(const std::string& id);
// "task/<id>", "task/<id>/leaf<N>" or "task/<id>/leaf<N>/attempt<n>" with
// a valid id and decimal numbers.
bool IsTickTopic(const std::string& topic);

// Every topic of the crew's context that starts with "task/" and passes
// IsTickTopic, in byte order; nullopt when the topics could not be read
// (no bridge, a follower, an invalid crew name): the caller must not take
// that for an empty tree.
std::optional<std::vector<std::string>> BrowseTickTasks(const std::string& crew);

// The first line of each memo of the topic, oldest first, as memory.memos
// shows it (the first 100 bytes). Empty on any failure.
std::vector<std::string> ListTaskMemos(const std::string& crew, const std::string& topic);

// The whole reply of memory.getmemo for the topic's first memo; "" when
// the bridge is not wired or the values are not valid.
std::string ReadFirstMemo(const std::string& crew, const std::string& topic);

// The rest of the first trimmed line of the text that starts with the key
// ("dur=", "prereq="); "" when none.
std::string SpecLineValue(const std::string& spec, const std::string& key);

// ReadFirstMemo's "dur=" value.
std::string ReadStepDuration(const std::string& crew, const std::string& topic);

// Whether any line starts with "state="; state and at take the values of
// the last one (at: unsigned decimal, 0 when not a number).
bool ParseStateMemo(const std::vector<std::string>& lines, std::string& state, std::uint64_t& at);

// The value of key (its "=" or ":" included) in the text: the key counts at
// the start or after a blank, "{" or ","; the value runs to the next blank,
// CR, LF or the end. "" when absent.
std::string ExtractMemoField(const std::string& text, const std::string& key);

// Unsigned decimal of the leading digits, 0 when none; saturates.
std::uint64_t LeadingUnsigned(const std::string& text);
// atoi: leading blanks, a sign and digits; 0 when none; clamps to 32 bits.
std::int32_t LeadingInt(const std::string& text);

// Whether a takeover restart set the leaf aside: an "abandoned=1" memo
// (which names the attempt that superseded it).
bool LeafAbandoned(const std::vector<std::string>& memos);
// The attempt that superseded an abandoned leaf ("attempt<n>", the value of
// the newest abandoned= memo's superseded-by=); "" when none is named.
std::string SupersedingAttempt(const std::vector<std::string>& memos);
