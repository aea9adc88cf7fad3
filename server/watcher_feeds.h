// What the event stream's watchers (pages of this machine, ui_events.h)
// see beside the store and worker events, so every view is live without
// joining the chat:
//
//   {"type":"chat","channel":<name>,"msg":<record>}  a record of any channel
//   {"type":"roster",...}                             as a channel member gets it
//   {"type":"term","id":..,"cmd":..,"state":"open"|"ended"|"gone","ts":..}
//
// Only channel traffic is watched: a direct message never reaches a
// watcher. Chat frames are pushed at once under ChatMutex (the channel's
// own order); terminal frames go through the UI event queue to the
// watchers alone, since chat members from elsewhere may not see which
// commands run here.
#pragma once

#include <string>

struct Channel;

// The channel watch's body: the frame for a record or a roster, pushed to
// the watchers. Caller holds ChatMutex.
void WatchChannelMessage(const Channel& channel, const std::string& message);

// The terminal life sink's body: queues the session's "term" frame.
void WatchTerminalLife(const std::string& id, const std::string& cmd, const char* state);

// Installs both; once, before the resident serves.
void InstallWatcherFeeds();
