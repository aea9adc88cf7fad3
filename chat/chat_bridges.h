// The calls the chat makes into what lies above it: the interpreter (engine
// commands and the dialog memo), terminal sharing and the task and
// orchestration verbs. The chat is a subsystem and never includes a door, so
// the resident installs these callables once, before it serves; in a
// process that installed none, each call says so.
//
// None of them may be called with ChatMutex held: a command may run for as
// long as it likes, and what it runs may take ChatMutex itself.
#pragma once

#include <functional>
#include <optional>
#include <string>

// (caller, command line) -> reply, or nullopt when no interpreter is wired.
using ChatCommandBridge = std::function<std::optional<std::string>(const std::string& caller, const std::string& line)>;
// (caller, memory context, topic, text): appends one note memo. The fields
// stay separate all the way into the memory store, so a text holding commas,
// braces or "]]>" can never become other fields. False when not wired.
using ChatMemoBridge = std::function<bool(const std::string& caller, const std::string& context,
                                          const std::string& topic, const std::string& text)>;
// (bot, session id, command): types the command into a terminal session
// shared with the bot; the terminal service answers the bot itself.
using BotTerminalBridge =
    std::function<void(const std::string& bot, const std::string& session, const std::string& command)>;

// (sender, verb line): the engine of one family of verb lines; it answers
// the sender itself by direct message.
using ChatVerbHandler = std::function<void(const std::string& sender, const std::string& line)>;

void InstallChatCommandBridge(ChatCommandBridge bridge);
void InstallChatMemoBridge(ChatMemoBridge bridge);
void InstallBotTerminalBridge(BotTerminalBridge bridge);
// The engine of the verb lines that begin verb + ":" ("task", "meistro",
// "taskforce" or "otask").
void InstallChatVerbHandler(const std::string& verb, ChatVerbHandler handler);

// Whether RunChatCommand has an interpreter to run on.
bool ChatCommandBridgeInstalled();

// Runs one engine command as the caller. The caller's CallerContext is
// trusted for the call only when `trusted` is set (a loopback client, or a
// router line whose commands are allowed), so shell lines never run for an
// outside peer. nullopt when no interpreter is wired; an "ERROR: " reply
// for a caller name that is not a well-formed caller (IsWellFormedCallerName).
std::optional<std::string> RunChatCommand(const std::string& caller, const std::string& line, bool trusted);

// The dialog memo of a bound channel; nothing happens when not wired, for a
// caller name that is not well-formed, or a context that is not one folder
// name.
void RunDialogMemo(const std::string& caller, const std::string& context, const std::string& topic,
                   const std::string& text);

// A "::term.send" line of a bot, typed inside a CallerContext trusted only
// when the bot's commands are allowed (the terminal refuses input
// otherwise). Without terminal sharing in this process the bot is told so
// by a direct message from "terminal". Takes ChatMutex for that message only.
void SendToBotTerminal(const std::string& bot, const std::string& session, const std::string& command,
                       bool trusted);

// A "task:", "meistro:", "taskforce:" or "otask:" line said by the sender,
// handed to the engine installed for its verb. Without one, the sender gets
// a direct message that the verbs are not available in this build (taking
// ChatMutex for it).
void RunChatVerbLine(const std::string& sender, const std::string& verb, const std::string& line);
