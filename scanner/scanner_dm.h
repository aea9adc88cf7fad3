// The scanner's direct messages to an overseer bot: light records from the
// fixed sender "scanner", queued for the bot's long poll and appended to its
// inbox file, never numbered nor written to the chat's DM log.
#pragma once

#include <cstdint>
#include <string>

// {"ts":T,"kind":"dm","from":"scanner","to":B,"text":X}, members in that
// order, B and X escaped (and made valid UTF-8), secrets in X redacted as in
// every direct message.
std::string ScannerDmRecord(std::uint64_t ts, const std::string& bot, const std::string& text);

// Nothing for an empty bot name. Otherwise, under ChatMutex, queues
// {"type":"msg","msg":record} at the end of the bot's pending queue when it
// has a presence entry, dropping nothing however long the queue is (a
// scanner's report is never lost to a busy channel), and wakes its poll;
// then, without the lock, appends the record to the bot's inbox file,
// queued or not. The caller must not hold ChatMutex.
void ScannerDm(const std::string& bot, const std::string& text);
