// A worker of a marrownode node backed by a chat bot. Submit sends the
// prompt as a direct message from the node's name to the bot; the bot's
// next direct message to the node answers its oldest open prompt (one
// chunk, last). A bot that leaves the chat or is retired, or a seat that is
// detached, ends its open prompts with an error (kind 6).
//
// Locking: the chat bots and their open prompts are guarded by one lock of
// their own, taken inside ChatMutex (and the engine lock) and never while
// another is taken: a stream is called only after it is let go.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "workerengine/live_bot.h"

class ChatLiveBot : public LiveBot {
 public:
  // Made with its first count; listed for the chat's direct messages until
  // destroyed.
  static ChatLiveBot* Make(const std::string& node, const std::string& bot);

  // Caller holds ChatMutex (the prompt goes out as a direct message).
  std::uint64_t Submit(const char* sessionName, const char* second, const mrw::Packet& request,
                       LiveBotStream stream) override;
  // Forgets the prompt when it is still open.
  void Release(std::uint64_t session) override;
  // Ends every open prompt with an error.
  void EndOpenPrompts();

  const std::string& node() const { return node_; }
  const std::string& bot() const { return bot_; }

  struct Prompt {
    std::uint64_t id;
    LiveBotStream stream;
  };

 protected:
  ~ChatLiveBot() override;

 private:
  ChatLiveBot(std::string node, std::string bot) : node_(std::move(node)), bot_(std::move(bot)) {}

  const std::string node_, bot_;
  std::deque<Prompt> open_;  // oldest first; guarded by the chat bots' lock
  friend struct ChatBotTable;
};

// Installs the chat's direct-message watcher that answers the chat bots'
// prompts. Once, at the server start.
void InstallChatLiveBots();
