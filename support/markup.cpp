#include "support/markup.h"

#include "support/text.h"

namespace {

const std::string kCdataOpen = "<![CDATA[";
const std::string kCdataClose = "]]>";

}  // namespace

std::string StripCdata(const std::string& text) {
  const std::string trimmed = Trim(text);
  if (trimmed.size() >= kCdataOpen.size() + kCdataClose.size() && HasPrefix(trimmed, kCdataOpen) &&
      HasSuffix(trimmed, kCdataClose)) {
    return trimmed.substr(kCdataOpen.size(), trimmed.size() - kCdataOpen.size() - kCdataClose.size());
  }
  return trimmed;
}

std::string WrapInCdata(std::string text) {
  // "]] >" holds no "]]>" and cannot form one with its neighbours, so one
  // pass from the start leaves none.
  for (size_t at = text.find(kCdataClose); at != std::string::npos; at = text.find(kCdataClose, at + 4)) {
    text.replace(at, kCdataClose.size(), "]] >");
  }
  return kCdataOpen + text + kCdataClose;
}

std::string ExtractElementText(const std::string& text, const std::string& tag) {
  const std::string open = "<" + tag + ">";
  const size_t at = text.find(open);
  if (at == std::string::npos) return std::string();
  const size_t start = at + open.size();
  if (text.compare(start, kCdataOpen.size(), kCdataOpen) == 0) {
    const size_t contentStart = start + kCdataOpen.size();
    const size_t end = text.find(kCdataClose, contentStart);
    if (end == std::string::npos) return std::string();
    return text.substr(contentStart, end - contentStart);
  }
  const size_t end = text.find("</" + tag + ">", start);
  if (end == std::string::npos) return std::string();
  return text.substr(start, end - start);
}
