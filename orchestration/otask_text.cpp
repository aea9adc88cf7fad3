#include "orchestration/otask_text.h"

#include "support/text.h"

std::vector<std::string> SplitPipeList(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find('|', start);
    std::string piece = Trim(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (bar == std::string::npos) return pieces;
    start = bar + 1;
  }
}

std::vector<std::string> SplitSentences(const std::string& text) {
  std::vector<std::string> sentences;
  std::string current;
  auto keep = [&] {
    std::string sentence = Trim(current);
    if (!sentence.empty()) sentences.push_back(std::move(sentence));
    current.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    current += c;
    if (c != '.' && c != '!' && c != '?') continue;
    if (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\t') keep();
  }
  keep();
  return sentences;
}

std::string RenderOtaskSteps(const Otask& task) {
  std::string out;
  for (std::size_t i = 0; i < task.steps.size(); ++i) {
    const OtaskStep& step = task.steps[i];
    out += std::to_string(i + 1) + ". ";
    if (step.flow >= 1) out += "[F" + std::to_string(step.flow) + "] ";
    out += step.text;
    if (step.status != "pending") out += " [" + step.status + "]";
    out += '\n';
  }
  return out;
}

std::vector<std::string> SplitItems(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!item.empty()) items.push_back(std::move(item));
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

std::string QuotedTitle(const Otask& task) { return "\"" + task.title + "\""; }
