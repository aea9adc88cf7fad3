#include "chat/outside_channels.h"

#include <algorithm>
#include <string_view>

#include "chat/chat_names.h"
#include "support/caller_names.h"
#include "support/main_settings.h"

namespace {

// The channels the system posts in under names of its own.
constexpr std::string_view kSystemChannels[] = {"all-hands", "orchestration", "forum", "tasksync"};

// The ends of names the crews' and meistros' channels take.
constexpr std::string_view kMachineSuffixes[] = {"-tab", "-crew"};

// Guarded by ChatMutex; never destroyed (a connection thread may ask while
// the process ends).
std::vector<std::string>& KeptOpen() {
  static auto* open = new std::vector<std::string>{kDefaultOpenChannels};
  return *open;
}

std::vector<MachineChannelTest>& Tests() {
  static auto* tests = new std::vector<MachineChannelTest>;
  return *tests;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}

// The opened channels a peer may join, for the refusal to name.
std::string OpenList() {
  std::string list;
  for (const std::string& channel : KeptOpen()) {
    if (IsMachineChannel(channel)) continue;
    list += (list.empty() ? "" : ", ") + channel;
  }
  return list.empty() ? "none" : list;
}

// The channel a word of the setting opens: its name as a join would make
// it, or nothing when the word keeps no byte of a channel name or names
// the direct messages' log (a join would land either in "general", which
// the word did not name).
std::string OpenedName(const std::string& word) {
  const std::string channel = SanitizeChannelName(word);
  if (channel != "general") return channel;
  std::string kept;
  for (char c : word) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') kept += c;
  }
  return kept == channel ? channel : std::string();
}

}  // namespace

std::vector<std::string> ReadOpenChannels() {
  std::optional<std::string> value;
  for (const auto& [key, setting] : MainSettings())
    if (key == "chat.openchannels") value = setting;
  if (!value) return {kDefaultOpenChannels};
  std::vector<std::string> open;
  std::string word;
  for (size_t i = 0; i <= value->size(); ++i) {
    const char c = i < value->size() ? (*value)[i] : ',';
    if (c != ',' && c != ' ' && c != '\t') {
      word += c;
      continue;
    }
    if (word.empty()) continue;
    const std::string channel = OpenedName(word);
    word.clear();
    if (!channel.empty() && std::find(open.begin(), open.end(), channel) == open.end()) open.push_back(channel);
  }
  return open;
}

void KeepOpenChannels(std::vector<std::string> open) { KeptOpen() = std::move(open); }

void RegisterMachineChannels(MachineChannelTest test) {
  if (test == nullptr || std::find(Tests().begin(), Tests().end(), test) != Tests().end()) return;
  Tests().push_back(test);
}

bool IsMachineChannel(const std::string& channel) {
  if (channel == kDmChannel || IsReservedCallerName(channel)) return true;
  for (std::string_view system : kSystemChannels)
    if (channel == system) return true;
  for (std::string_view end : kMachineSuffixes)
    if (EndsWith(channel, end)) return true;
  return std::any_of(Tests().begin(), Tests().end(), [&channel](MachineChannelTest test) { return test(channel); });
}

std::optional<std::string> OutsidePeerChannelRefusal(const std::string& channel) {
  const std::vector<std::string>& open = KeptOpen();
  if (std::find(open.begin(), open.end(), channel) != open.end() && !IsMachineChannel(channel)) return std::nullopt;
  return "channel '" + channel + "' is not open to peers from outside this machine; open to them: " + OpenList() +
         " (chat.openchannels)";
}
