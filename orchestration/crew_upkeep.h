// Keeping crews whole between the tick's task rules: dead standard seats
// come back under their names, one -f1/-f2 seat is asked to start a topic
// every tenth tick, a drained crew is torn down, and an operator question
// nobody answered in a crew channel goes to the crew's -h1 seat once.
//
// Called only by RunTick (under TickRunMutex). ChatMutex and
// TickStateMutex are never held together here; SpawnWorker and
// DmFromServer take ChatMutex themselves.
#pragma once

#include <cstdint>
#include <string>

void RespawnDeadSeats(const std::string& crew);
void RotateOnDeck(std::uint64_t tickCounter, std::uint64_t nowMs);
void TearDownDrainedCrew(const std::string& crew);
void PickupOperatorQuestions();

// The text of a chat record's "text" member up to its first unescaped
// double quote, escapes left as they stand.
std::string RawRecordText(const std::string& record);
