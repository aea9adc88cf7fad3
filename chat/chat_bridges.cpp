#include "chat/chat_bridges.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "chat/direct_messages.h"
#include "support/caller_context.h"
#include "support/caller_name.h"
#include "support/chat_mutex.h"
#include "support/redact.h"

namespace {

// Installed callables, shared so that a call in flight keeps its copy while
// another thread installs a new one. Guarded by gSlotsMutex (never held
// during a call).
std::mutex gSlotsMutex;
std::shared_ptr<const ChatCommandBridge> gCommand;
std::shared_ptr<const ChatMemoBridge> gMemo;
std::shared_ptr<const BotTerminalBridge> gTerminal;
std::map<std::string, std::shared_ptr<const ChatVerbHandler>> gVerbs;

template <typename Fn>
void Install(std::shared_ptr<const Fn>& slot, Fn fn) {
  std::shared_ptr<const Fn> next;
  if (fn) next = std::make_shared<const Fn>(std::move(fn));
  std::lock_guard<std::mutex> lock(gSlotsMutex);
  slot.swap(next);
}

template <typename Fn>
std::shared_ptr<const Fn> Take(const std::shared_ptr<const Fn>& slot) {
  std::lock_guard<std::mutex> lock(gSlotsMutex);
  return slot;
}

}  // namespace

void InstallChatCommandBridge(ChatCommandBridge bridge) { Install(gCommand, std::move(bridge)); }
void InstallChatMemoBridge(ChatMemoBridge bridge) { Install(gMemo, std::move(bridge)); }
void InstallBotTerminalBridge(BotTerminalBridge bridge) { Install(gTerminal, std::move(bridge)); }
void InstallChatVerbHandler(const std::string& verb, ChatVerbHandler handler) {
  std::shared_ptr<const ChatVerbHandler> next;
  if (handler) next = std::make_shared<const ChatVerbHandler>(std::move(handler));
  std::lock_guard<std::mutex> lock(gSlotsMutex);
  if (next)
    gVerbs[verb] = std::move(next);
  else
    gVerbs.erase(verb);
}

bool ChatCommandBridgeInstalled() { return Take(gCommand) != nullptr; }

std::optional<std::string> RunChatCommand(const std::string& caller, const std::string& line, bool trusted) {
  auto bridge = Take(gCommand);
  if (!bridge) return std::nullopt;
  // The speaker becomes the interpreter's caller (turn history, files named
  // after it): a chat name with blanks or other characters may chat, but not
  // run commands.
  if (!IsWellFormedCallerName(caller))
    return "ERROR: the chat name '" + caller + "' cannot run engine commands (only A-Z a-z 0-9 . _ -, at most 64)";
  CallerContext::Scope scope("", false, trusted);
  return (*bridge)(caller, line);
}

namespace {

// A memory context is one folder name: a binding that names anything else
// (a list of contexts, a path) is not acted on.
bool IsContextName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

}  // namespace

void RunDialogMemo(const std::string& caller, const std::string& context, const std::string& topic,
                   const std::string& text) {
  if (!IsWellFormedCallerName(caller) || !IsContextName(context) || topic.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return;
  auto bridge = Take(gMemo);
  if (bridge) (void)(*bridge)(caller, context, topic, RedactSecrets(text));
}

void SendToBotTerminal(const std::string& bot, const std::string& session, const std::string& command,
                       bool trusted) {
  auto bridge = Take(gTerminal);
  if (bridge) {
    CallerContext::Scope scope("", false, trusted);
    (*bridge)(bot, session, command);
    return;
  }
  std::lock_guard<std::mutex> lock(ChatMutex);
  SendDirectMessage("terminal", bot, "ERROR: terminal sharing is not available in this build");
}

void RunChatVerbLine(const std::string& sender, const std::string& verb, const std::string& line) {
  std::shared_ptr<const ChatVerbHandler> handler;
  {
    std::lock_guard<std::mutex> lock(gSlotsMutex);
    auto found = gVerbs.find(verb);
    if (found != gVerbs.end()) handler = found->second;
  }
  if (handler) {
    (*handler)(sender, line);
    return;
  }
  std::lock_guard<std::mutex> lock(ChatMutex);
  SendDirectMessage("server", sender, "ERROR: " + verb + " verbs are not available in this build");
}
