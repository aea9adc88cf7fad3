// The operations on the work lanes that change them: load a job, claim it,
// tick its steps off, park it on a failure, annotate it, clear it. Each
// takes the table's lock for its whole run (LaneTable::Change), re-reading
// the file first; a refusal changes and saves nothing. Replies begin "OK"
// or "ERROR: "; a change whose save failed gets a "WARNING: " line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LaneTable;

// The job's steps: split at every '|' when it holds one, else into
// sentences (a '.', '!' or '?' at the end or before a blank, tab or LF);
// pieces trimmed, sentences without their final marks and only from three
// bytes up.
std::vector<std::string> SplitTaskSteps(const std::string& text);

// "ERROR: no work on lane <n> (work.status lists the lanes, 1-5)".
std::string NoWorkOnLane(std::int32_t lane);

std::string WorkAdd(LaneTable& table, const std::string& task);
std::string WorkTake(LaneTable& table, std::int32_t lane, const std::string& who);
std::string WorkDone(LaneTable& table, std::int32_t lane, const std::string& note);
std::string WorkFail(LaneTable& table, std::int32_t lane, const std::string& note);
std::string WorkNote(LaneTable& table, std::int32_t lane, const std::string& note);
std::string WorkDrop(LaneTable& table, std::int32_t lane);
