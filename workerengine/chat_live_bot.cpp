#include "workerengine/chat_live_bot.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "chat/direct_messages.h"

// Every chat bot alive. Never destroyed: a release thread may outlive
// static destruction.
struct ChatBotTable {
  std::mutex lock;
  std::vector<ChatLiveBot*> bots;

  static ChatBotTable& Get() {
    static ChatBotTable* table = new ChatBotTable;
    return *table;
  }

  // Under the lock: the open prompt, oldest first, of the bots that the
  // test picks, taken out of its bot; none when no such bot has one.
  template <class Pick>
  bool TakeOldest(Pick pick, ChatLiveBot::Prompt& out) {
    ChatLiveBot* oldest = nullptr;
    for (ChatLiveBot* bot : bots)
      if (pick(*bot) && !bot->open_.empty() && (oldest == nullptr || bot->open_.front().id < oldest->open_.front().id))
        oldest = bot;
    if (oldest == nullptr) return false;
    out = std::move(oldest->open_.front());
    oldest->open_.pop_front();
    return true;
  }

  static void EndWithError(std::vector<ChatLiveBot::Prompt>& prompts) {
    const mrw::Packet error{mrw::kPacketError, nullptr};
    for (ChatLiveBot::Prompt& prompt : prompts) prompt.stream(prompt.id, &error, true);
  }
};

namespace {

// Process-wide, so two bots never hand out the same session id.
std::atomic<std::uint64_t> LastPromptId{0};

void WatchDirectMessage(const std::string& from, const std::string& to, const std::string* text) {
  ChatBotTable& table = ChatBotTable::Get();
  if (text == nullptr) {
    std::vector<ChatLiveBot::Prompt> ended;
    {
      std::lock_guard<std::mutex> hold(table.lock);
      ChatLiveBot::Prompt prompt;
      while (table.TakeOldest([&](const ChatLiveBot& bot) { return bot.bot() == from; }, prompt))
        ended.push_back(std::move(prompt));
    }
    ChatBotTable::EndWithError(ended);
    return;
  }
  ChatLiveBot::Prompt answered;
  {
    std::lock_guard<std::mutex> hold(table.lock);
    auto pick = [&](const ChatLiveBot& bot) { return bot.bot() == from && bot.node() == to; };
    if (!table.TakeOldest(pick, answered)) return;
  }
  const mrw::Packet chunk{mrw::kPacketText, text->c_str()};
  answered.stream(answered.id, &chunk, true);
}

}  // namespace

ChatLiveBot* ChatLiveBot::Make(const std::string& node, const std::string& bot) {
  auto* made = new ChatLiveBot(node, bot);
  ChatBotTable& table = ChatBotTable::Get();
  std::lock_guard<std::mutex> hold(table.lock);
  table.bots.push_back(made);
  return made;
}

ChatLiveBot::~ChatLiveBot() {
  ChatBotTable& table = ChatBotTable::Get();
  std::lock_guard<std::mutex> hold(table.lock);
  std::erase(table.bots, this);
}

std::uint64_t ChatLiveBot::Submit(const char*, const char*, const mrw::Packet& request, LiveBotStream stream) {
  const std::uint64_t id = ++LastPromptId;
  {
    ChatBotTable& table = ChatBotTable::Get();
    std::lock_guard<std::mutex> hold(table.lock);
    open_.push_back({id, std::move(stream)});
  }
  SendDirectMessage(node_, bot_, request.text != nullptr ? request.text : "");
  return id;
}

void ChatLiveBot::Release(std::uint64_t session) {
  ChatBotTable& table = ChatBotTable::Get();
  std::lock_guard<std::mutex> hold(table.lock);
  std::erase_if(open_, [&](const Prompt& prompt) { return prompt.id == session; });
}

void ChatLiveBot::EndOpenPrompts() {
  std::vector<Prompt> ended;
  {
    ChatBotTable& table = ChatBotTable::Get();
    std::lock_guard<std::mutex> hold(table.lock);
    ended.assign(std::make_move_iterator(open_.begin()), std::make_move_iterator(open_.end()));
    open_.clear();
  }
  ChatBotTable::EndWithError(ended);
}

void InstallChatLiveBots() { InstallDmWatcher(&WatchDirectMessage); }
