#include "bridge/prompt_filter.h"

#include "chat/outside_mark.h"
#include "chat/seat_hop.h"
#include "support/json.h"
#include "support/text.h"

namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool NamesBot(const std::string& text, const std::string& bot) {
  if (bot.empty()) return false;
  const std::string lowerText = ToLowerCopy(text), lowerBot = ToLowerCopy(bot);
  for (size_t at = lowerText.find(lowerBot); at != std::string::npos; at = lowerText.find(lowerBot, at + 1)) {
    const size_t end = at + lowerBot.size();
    if ((at == 0 || !IsNameChar(lowerText[at - 1])) && (end == lowerText.size() || !IsNameChar(lowerText[end])))
      return true;
  }
  return false;
}

bool PromptFilter::Take(const std::string& message, Prompt& prompt, std::string& notice) {
  notice.clear();
  std::string type;
  if (!JsonTopLevelKey(message, "type", &type) || type != "msg") return false;
  const std::string kind = JsonFindString(message, "kind");
  const std::string from = JsonFindString(message, "from");
  const std::string text = JsonFindString(message, "text");
  if (from == bot_ || Trim(text).empty()) return false;
  const bool outside = CarriesOutsideMark(message);
  // A seat's answer to an outside peer speaks for that peer, not the seat.
  const std::string peer = outside ? OutsidePeerOf(message, from) : std::string();
  const std::string asked = outside ? OutsidePrompt(peer, text) : text;
  bool asks = false;
  std::string replyTo;
  if (kind == "dm") {
    if (JsonFindString(message, "to") != bot_) return false;
    const bool work = from == "server" || from == "taskharness";
    asks = true;
    replyTo = work ? std::string() : from;
  } else {
    asks = from != "server" && kind == "chat" && NamesBot(text, bot_);
  }
  if (!asks) return false;
  const int hop = RecordHop(message);
  if (hop > seatHops_) {
    if (!noticed_)
      notice = WrapWithHop(hop + 1, "msg\n" + bot_ + " stops answering seats here: " + std::to_string(seatHops_) +
                                        " seat lines in a row have prompted seats without a person, the tick or the "
                                        "server between; a line from one of them starts it again");
    noticed_ = true;
    return false;
  }
  noticed_ = false;
  prompt = Prompt{asked, replyTo, outside, peer, hop};
  return true;
}

std::string AnswerMessage(const Prompt& prompt, const std::string& answer) {
  std::string message = prompt.replyTo.empty() ? "msg\n" + answer : "dm\n" + prompt.replyTo + "\n" + answer;
  if (prompt.outside) message = std::string(kOutsideVerb) + "\n" + prompt.peer + "\n" + message;
  return WrapWithHop(prompt.hop + 1, message);
}
