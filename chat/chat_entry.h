// The WebSocket chat: what the frame loop hands the chat for every message
// of a connection, and the chat's part of the connection's end.
//
// A message is one command: its first line is the verb ("join",
// "register-bot", "dm", "msg"; other verbs are ignored), the rest its
// arguments. Answers go out as pushes into the client's queue. "outside"
// wraps one "msg" or "dm" said on an outside peer's behalf (a bot's answer
// to that peer's prompt), with the peer's name: it is recorded with the
// outside mark and that name, and nothing more is done for it (no command, attach, duty word, memory phrase).
//
// Who may do what: a client outside loopback reaches this only when a chat
// password is set (the handshake refuses it otherwise); it joins with the
// password (one try per connection; see chat/join_gate.h), may never
// register as a bot, joins only channels that exist or a few new ones, sends
// at most so many messages a minute (chat/outside_bounds.h), and its lines
// are chat only: no phrase (chat/line_phrases.h), engine command, attach,
// verb line or memo acts for it. Its lines and
// direct messages carry the outside mark (chat/outside_mark.h). Reserved names are
// refused, except "operator" for the person's own page (a loopback client
// whose handshake carried the page key and named this server's origin:
// ChatClient::operatorPage); a loopback program without them is not the
// operator.
#pragma once

#include <string>

class ChatClient;

// One complete message (text or binary, fragments joined) of the client.
// Called on the connection's own thread without ChatMutex held; takes it
// itself and releases it around engine commands, verb lines and the memo.
// An outside peer's join may first wait for its address's turn
// (chat/join_gate.h) on this thread. False when the chat ends the
// connection (a wrong password, or an address that must wait): its answer
// is queued, and the caller closes after it.
bool HandleChatMessage(ChatClient& client, const std::string& message);

// The end of a connection: its remote-bot node goes (with the name's
// long-poll memberships and presence), then the client leaves its channel,
// announced. Caller holds ChatMutex.
void ChatClientGone(ChatClient& client);
