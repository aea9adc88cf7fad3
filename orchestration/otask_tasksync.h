// How otasks report to the people and bots that follow them: one "[KF]" line
// per planning or execution event on the chat channel "tasksync", and the
// posts on "forum". Both are "sys" records, kept in the channel's history
// and log and pushed to every member; the "[KF]" lines also to the pages
// that follow orchestration (support/orch_hook.h).
//
// PostSysToChannel and LogTasksyncEvent expect the caller to hold ChatMutex
// (the otask verbs do); the rest is pure text work.
#pragma once

#include <cstdint>
#include <string>

struct Otask;

// Appends a "sys" record from the sender to the channel (created when new)
// and sends {"type":"msg","msg":record} to every member. Gives the record.
std::string PostSysToChannel(const std::string& channel, const std::string& from, const std::string& text);

// Every ASCII lower-case letter upper-cased; other bytes (UTF-8 too) kept.
std::string ToUpperCopy(std::string text);

// The elapsed time since the start: "T+MM:SS" below an hour, else
// "T+HH:MM:SS". A start of 0 (none) and a clock earlier than the start both
// give "T+00:00".
std::string TasksyncElapsed(std::uint64_t startMs, std::int64_t nowMs);

// The whole "[KF]" line for the local clock text (HH:MM:SS) and the time now:
// "[KF] <clock> | <OWNER> | OP "<title>" | [<op> ]<event>[ by <by>][ :: <detail>] | <elapsed>".
std::string TasksyncLine(const Otask& task, const std::string& op, const std::string& event,
                         const std::string& detail, std::uint64_t startMs, const std::string& by,
                         const std::string& clock, std::int64_t nowMs);

// Posts TasksyncLine for the present moment on "tasksync", from "tasksync".
void LogTasksyncEvent(const Otask& task, const std::string& op, const std::string& event,
                      const std::string& detail, std::uint64_t start, const std::string& by);
