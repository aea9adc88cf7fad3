// Which channels a peer outside this machine (a password-joined WebSocket
// member) may be in: only those this machine opened to it, by one line of
// the main configuration file, read afresh at every outside join:
//
//   chat.openchannels  channel names separated by commas or blanks
//                      (default "general"; an empty value opens none)
//
// and even then never a channel this machine speaks in for itself: its
// system channels ("all-hands", "orchestration", "forum", "tasksync" and
// any name the system speaks as), the direct messages' "_dm", a crew's
// channel (a crew that has a state file), its "<crew>-tab" and a meistro's
// "<meistro>-crew". An outside peer brings no channel into being that is
// not opened to it, so none of these can be made first by a stranger.
//
// Every door an outside peer has to a channel passes the one check here:
// its join (a later join, its switch, too) before any history is sent, each
// line it says, and each record and roster a broadcast would send it, so a
// channel that becomes this machine's (a crew takes its name, the setting
// is edited) goes silent for the peers already in it.
//
// State: the opened names as the last outside join read them, and the
// tests of the rooms that name channels of their own; both are guarded by
// ChatMutex, and every function but ReadOpenChannels expects it held.
#pragma once

#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kDefaultOpenChannels = "general";

// The channels "chat.openchannels" names as the configuration file says
// now, each made a channel name as a join's is (SanitizeChannelName);
// kDefaultOpenChannels when the line is missing. Reads the file: no lock.
std::vector<std::string> ReadOpenChannels();

// Keeps `open` as the opened channels every later check asks, until the
// next call (before the first, kDefaultOpenChannels).
void KeepOpenChannels(std::vector<std::string> open);

// Whether a room of the resident names a channel as its own (a crew's
// state file, say). Runs under ChatMutex and must not take it.
using MachineChannelTest = bool (*)(const std::string& channel);

// Adds the test; registering the same test again changes nothing.
void RegisterMachineChannels(MachineChannelTest test);

// Whether the channel is this machine's own: a system, direct-message,
// crew, crew-tab or meistro-crew channel, or one a registered test names.
bool IsMachineChannel(const std::string& channel);

// Nothing when an outside peer may be in the channel (opened, and not the
// machine's own); otherwise the refusal, which reads the same whether the
// channel exists or not and names the channels that are open.
std::optional<std::string> OutsidePeerChannelRefusal(const std::string& channel);
