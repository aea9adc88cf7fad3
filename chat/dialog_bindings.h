// Dialog bindings: a channel tied to a memory context and a topic, so that
// the chat turns every line said there into a memo of that topic. Set and
// replaced, never removed; in memory only.
//
// Guarded by ChatMutex.
#pragma once

#include <map>
#include <string>

struct DialogBinding {
  std::string ctx;
  std::string topic;
};

// Channel name -> binding, ordered byte-wise.
extern std::map<std::string, DialogBinding>& DialogBindings;

// Sets or replaces the channel's binding. Caller holds ChatMutex.
void SetDialogBinding(const std::string& channel, const std::string& ctx, const std::string& topic);

// {"ok":true,"bindings":[{"channel","ctx","topic"},...]} in channel order.
// Caller holds ChatMutex.
std::string DialogBindingsJson();
