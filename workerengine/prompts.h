// The five prompts the engine sends to live bots. Each opens with the ROM
// of the worker it addresses (or a built-in role line when that is empty)
// and closes with the reply format the engine's reply handling reads.
#pragma once

#include <string>

#include "workerengine/rom.h"
#include "workerengine/worker_engine.h"

std::string BuildDecomposePrompt(const WorkerTask& task, const RomSource& rom = LoadRom);
std::string BuildExecutePrompt(const WorkerTask& task, const std::string& step, const RomSource& rom = LoadRom);
std::string BuildReviewPrompt(const WorkerTask& task, std::int32_t reviewerRank, std::int32_t reviewerHemisphere,
                              bool secondary, const RomSource& rom = LoadRom);
std::string BuildVetPrompt(const WorkerTask& task, std::int32_t vetRank, std::int32_t vetHemisphere,
                           const RomSource& rom = LoadRom);
