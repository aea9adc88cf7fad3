// Direct messages from one name to another: numbered by one process-wide
// counter, logged to <workspace>/.Marrowin/chatlogs/_dm.log, pushed to every
// connection of the addressee, queued for its next long poll and copied to
// its inbox unless its presence is transient (a gateway request's
// participant, which keeps no bot home). Also the scanner's notice and the interpreter-reply record.
//
// DmSeq is guarded by ChatMutex; the log and inbox lines are written by
// chat/dm_writer.h after the lock is let go, in the order numbered.
#pragma once

#include <cstdint>
#include <string>

extern std::uint64_t DmSeq;  // the last number given to a direct message

std::string DmLogPath();

// Sets DmSeq to the non-empty lines of _dm.log (creating the chat folders
// first). Called by the server start before it accepts connections; takes
// ChatMutex itself.
void LoadDmLog();

// Sends one direct message and queues its log and inbox lines; always
// true. The echo, when given, receives the push text
// {"type":"msg","msg":<record>}. outside: the sender is an outside peer
// (the record carries the mark of chat/outside_mark.h); forPeer: the
// outside peer the sender speaks for, when it is not the sender; hop: a
// bridge's answer, how far from a person (chat/seat_hop.h). Caller holds
// ChatMutex; a caller that promises the message is on disk calls
// FlushDmWrites after releasing it.
bool SendDirectMessage(const std::string& from, const std::string& to, const std::string& text,
                       std::string* echo = nullptr, bool outside = false, int hop = 0,
                       const std::string& forPeer = "");

// Appends one line to the name's inbox.log in its bot home (EnsureBotDir
// gives the folder) after every line queued before it, and returns once it
// is written; a file that cannot be opened loses the line.
void AppendInbox(const std::string& name, const std::string& line);

// Posts a scanner notice (kind "sys", from "scanner") to "general" and
// broadcasts it. Takes ChatMutex itself: callers must not hold it.
void PostSystemMessage(const std::string& text);

// The lock-grant hook's body: a direct message from "server" tells the new
// holder "grant: '<path>' is now checked out to you". Takes ChatMutex: fired
// by a store under its own lock, never under ChatMutex.
void NotifyLockGrant(const std::string& holder, const std::string& path);

// The watcher of direct messages: a worker of a marrownode node that is a
// chat bot takes the bot's DMs to the node as its answers. The chat calls
// it with the text for every direct message sent without the outside mark
// (one with it never answers for a bot), and with no text when a
// name left the chat (its last connection ended) or was retired. It runs
// under ChatMutex and may take only its own lock. Installed once at start.
using DmWatcher = void (*)(const std::string& from, const std::string& to, const std::string* text);
void InstallDmWatcher(DmWatcher watcher);
// Tells the watcher that the name is gone. Caller holds ChatMutex.
void NotifyDmNameGone(const std::string& name);

// {"ts","kind":"interp","from":"interp","to","text"}: an interpreter reply
// for the requester alone; no state changes.
std::string MakeInterpRecord(const std::string& requester, const std::string& text);
