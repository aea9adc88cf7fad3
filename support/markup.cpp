#include "support/markup.h"

#include "support/text.h"

namespace {

const std::string kCdataOpen = "<![CDATA[";
const std::string kCdataClose = "]]>";

// Reads the CDATA sections that follow each other from at (which must hold
// an opener) into content; the index after the last closer, or npos when a
// section is not closed.
size_t ReadAdjacentSections(const std::string& text, size_t at, std::string& content) {
  while (text.compare(at, kCdataOpen.size(), kCdataOpen) == 0) {
    const size_t start = at + kCdataOpen.size();
    const size_t end = text.find(kCdataClose, start);
    if (end == std::string::npos) return std::string::npos;
    content.append(text, start, end - start);
    at = end + kCdataClose.size();
  }
  return at;
}

}  // namespace

std::string StripCdata(const std::string& text) {
  const std::string trimmed = Trim(text);
  if (trimmed.size() >= kCdataOpen.size() + kCdataClose.size() && HasPrefix(trimmed, kCdataOpen) &&
      HasSuffix(trimmed, kCdataClose)) {
    std::string joined;
    if (ReadAdjacentSections(trimmed, 0, joined) == trimmed.size()) return joined;
    return trimmed.substr(kCdataOpen.size(), trimmed.size() - kCdataOpen.size() - kCdataClose.size());
  }
  return trimmed;
}

std::string WrapInCdata(const std::string& text) {
  std::string wrapped = kCdataOpen;
  size_t from = 0;
  for (size_t at = text.find(kCdataClose); at != std::string::npos; at = text.find(kCdataClose, at + 1)) {
    wrapped.append(text, from, at + 2 - from);
    wrapped += kCdataClose + kCdataOpen;
    from = at + 2;
  }
  wrapped.append(text, from, std::string::npos);
  return wrapped + kCdataClose;
}

std::string ExtractElementText(const std::string& text, const std::string& tag) {
  const std::string open = "<" + tag + ">";
  const size_t at = text.find(open);
  if (at == std::string::npos) return std::string();
  const size_t start = at + open.size();
  if (text.compare(start, kCdataOpen.size(), kCdataOpen) == 0) {
    std::string content;
    return ReadAdjacentSections(text, start, content) == std::string::npos ? std::string() : content;
  }
  const size_t end = text.find("</" + tag + ">", start);
  if (end == std::string::npos) return std::string();
  return text.substr(start, end - start);
}
