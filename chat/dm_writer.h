// The direct messages' disk work, done after ChatMutex is let go.
//
// A direct message is numbered, pushed and queued for its long poll under
// ChatMutex; its _dm.log line and its inbox line are only queued there
// (QueueDmLogLine, QueueInboxLine) and written afterwards, one line after
// another in the order queued, so the log keeps the messages' order and a
// bot's inbox keeps the order of everything sent to it. A writer thread,
// started with the first queued line, writes what nobody flushed; a door
// that promises its caller the message is on disk calls FlushDmWrites once
// it has released ChatMutex, before it answers.
//
// Locks: the queue has its own mutex, taken under ChatMutex or alone, never
// the other way round. One writer at a time (a second mutex), which never
// takes ChatMutex; flushing with ChatMutex held is allowed (AppendInbox does
// for its callers) and then does its disk work under it, as before.
#pragma once

#include <cstdint>
#include <string>

// Queues one line (a newline is added) for the end of the file at the path;
// with rotatePast above 0, a file of that many bytes or more is rotated
// first (RotateLogPast).
void QueueDmLogLine(const std::string& path, const std::string& line, std::uint64_t rotatePast = 0);

// Queues one line for the inbox.log in the name's bot home (EnsureBotDir
// makes the folder when it is written; secrets are redacted then); with
// rotatePast above 0, an inbox of that many bytes or more becomes
// inbox.log.1 first.
void QueueInboxLine(const std::string& name, const std::string& line, std::uint64_t rotatePast = 0);

// Returns once every line queued before the call is written (or failed: a
// file that cannot be opened loses its line).
void FlushDmWrites();
