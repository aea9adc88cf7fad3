#include "support/chat_name_rule.h"

#include <algorithm>
#include <cstdio>

#include "support/caller_names.h"
#include "support/utf8.h"

namespace {

// A letter that looks like a Latin one, and the lower-case Latin letter a
// reader takes it for. Sorted by code point (checked below); the full-width
// forms U+FF01..U+FF5E are mapped by arithmetic in ReadsAs.
struct LookAlike {
  char32_t code;
  char latin;
};

constexpr LookAlike kLookAlikes[] = {
    {0x0131, 'i'},  // dotless i
    {0x0251, 'a'}, {0x0261, 'g'}, {0x0269, 'i'},  // Latin alpha, script g, iota
    // Greek capitals and small letters
    {0x0391, 'a'}, {0x0392, 'b'}, {0x0395, 'e'}, {0x0396, 'z'}, {0x0397, 'h'}, {0x0399, 'i'}, {0x039A, 'k'},
    {0x039C, 'm'}, {0x039D, 'n'}, {0x039F, 'o'}, {0x03A1, 'p'}, {0x03A4, 't'}, {0x03A5, 'y'}, {0x03A7, 'x'},
    {0x03B1, 'a'}, {0x03B3, 'y'}, {0x03B9, 'i'}, {0x03BA, 'k'}, {0x03BD, 'v'}, {0x03BF, 'o'}, {0x03C1, 'p'},
    {0x03C5, 'u'}, {0x03C7, 'x'}, {0x03F2, 'c'}, {0x03F3, 'j'},
    // Cyrillic capitals and small letters
    {0x0405, 's'}, {0x0406, 'i'}, {0x0408, 'j'}, {0x0410, 'a'}, {0x0412, 'b'}, {0x0415, 'e'}, {0x041A, 'k'},
    {0x041C, 'm'}, {0x041D, 'h'}, {0x041E, 'o'}, {0x0420, 'p'}, {0x0421, 'c'}, {0x0422, 't'}, {0x0423, 'y'},
    {0x0425, 'x'}, {0x0430, 'a'}, {0x0435, 'e'}, {0x043E, 'o'}, {0x0440, 'p'}, {0x0441, 'c'}, {0x0443, 'y'},
    {0x0445, 'x'}, {0x0455, 's'}, {0x0456, 'i'}, {0x0458, 'j'}, {0x04AE, 'y'}, {0x04AF, 'y'}, {0x04BB, 'h'},
    {0x04C0, 'l'}, {0x04CF, 'l'}, {0x0500, 'd'}, {0x0501, 'd'}, {0x051A, 'q'}, {0x051B, 'q'}, {0x051C, 'w'},
    {0x051D, 'w'},
};
static_assert(std::is_sorted(std::begin(kLookAlikes), std::end(kLookAlikes),
                             [](const LookAlike& a, const LookAlike& b) { return a.code < b.code; }));

enum class Unseen { kControl, kInvisible, kDirection };

// Characters that draw as nothing, as a blank, or as a change of the text
// around them: controls (C0, DEL, C1, the line and paragraph separators),
// invisible ones (format characters, zero-width and filler characters,
// variation selectors, tags, blanks other than U+0020) and direction
// marks, embeddings, overrides and isolates. Sorted, not overlapping.
struct UnseenRange {
  char32_t first, last;
  Unseen kind;
};

constexpr UnseenRange kUnseen[] = {
    {0x0000, 0x001F, Unseen::kControl},     {0x007F, 0x009F, Unseen::kControl},
    {0x00A0, 0x00A0, Unseen::kInvisible},   {0x00AD, 0x00AD, Unseen::kInvisible},
    {0x034F, 0x034F, Unseen::kInvisible},   {0x0600, 0x0605, Unseen::kInvisible},
    {0x061C, 0x061C, Unseen::kDirection},   {0x06DD, 0x06DD, Unseen::kInvisible},
    {0x070F, 0x070F, Unseen::kInvisible},   {0x08E2, 0x08E2, Unseen::kInvisible},
    {0x115F, 0x1160, Unseen::kInvisible},   {0x1680, 0x1680, Unseen::kInvisible},
    {0x17B4, 0x17B5, Unseen::kInvisible},   {0x180B, 0x180F, Unseen::kInvisible},
    {0x2000, 0x200D, Unseen::kInvisible},   {0x200E, 0x200F, Unseen::kDirection},
    {0x2028, 0x2029, Unseen::kControl},     {0x202A, 0x202E, Unseen::kDirection},
    {0x202F, 0x202F, Unseen::kInvisible},   {0x205F, 0x2065, Unseen::kInvisible},
    {0x2066, 0x2069, Unseen::kDirection},   {0x206A, 0x206F, Unseen::kInvisible},
    {0x3000, 0x3000, Unseen::kInvisible},   {0x3164, 0x3164, Unseen::kInvisible},
    {0xFE00, 0xFE0F, Unseen::kInvisible},   {0xFEFF, 0xFEFF, Unseen::kInvisible},
    {0xFFA0, 0xFFA0, Unseen::kInvisible},   {0xFFF9, 0xFFFB, Unseen::kInvisible},
    {0x110BD, 0x110BD, Unseen::kInvisible}, {0x110CD, 0x110CD, Unseen::kInvisible},
    {0x13430, 0x1343F, Unseen::kInvisible}, {0x1BCA0, 0x1BCA3, Unseen::kInvisible},
    {0x1D173, 0x1D17A, Unseen::kInvisible}, {0xE0000, 0xE0FFF, Unseen::kInvisible},
};
static_assert(std::is_sorted(std::begin(kUnseen), std::end(kUnseen),
                             [](const UnseenRange& a, const UnseenRange& b) { return a.last < b.first; }));

constexpr char32_t kReplacement = 0xFFFD;

const UnseenRange* UnseenKind(char32_t code) {
  const auto* found = std::lower_bound(std::begin(kUnseen), std::end(kUnseen), code,
                                       [](const UnseenRange& range, char32_t c) { return range.last < c; });
  return found != std::end(kUnseen) && found->first <= code ? found : nullptr;
}

// The lower-case ASCII letter or sign the character reads as, or 0.
char ReadsAs(char32_t code) {
  if (code < 0x80) return code >= 'A' && code <= 'Z' ? static_cast<char>(code - 'A' + 'a') : static_cast<char>(code);
  if (code >= 0xFF01 && code <= 0xFF5E) return ReadsAs(code - 0xFEE0);
  const auto* found = std::lower_bound(std::begin(kLookAlikes), std::end(kLookAlikes), code,
                                       [](const LookAlike& entry, char32_t c) { return entry.code < c; });
  return found != std::end(kLookAlikes) && found->code == code ? found->latin : 0;
}

std::string CodeLabel(char32_t code) {
  char label[16];
  std::snprintf(label, sizeof label, "U+%04X", static_cast<unsigned>(code));
  return label;
}

const char* UnseenWord(Unseen kind) {
  switch (kind) {
    case Unseen::kControl: return "a control character";
    case Unseen::kInvisible: return "an invisible character";
    case Unseen::kDirection: return "a direction character";
  }
  return "";
}

}  // namespace

std::string NameSkeleton(const std::string& name) {
  std::string skeleton;
  skeleton.reserve(name.size());
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    char32_t code = 0;
    if (!NextCodePoint(name, pos, code)) {
      skeleton += name[pos++];
      continue;
    }
    const char latin = ReadsAs(code);
    if (latin != 0)
      skeleton += latin;
    else
      skeleton.append(name, start, pos - start);
  }
  return skeleton;
}

bool SameChatName(const std::string& a, const std::string& b) {
  // Most comparisons are of plain ASCII names of different lengths: only a
  // name with a byte above 0x7F can read as one of another length.
  const auto ascii = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (a.size() != b.size() && ascii(a) && ascii(b)) return false;
  return NameSkeleton(a) == NameSkeleton(b);
}

std::string VisibleName(const std::string& name) {
  std::string shown;
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    char32_t code = 0;
    if (!NextCodePoint(name, pos, code)) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "<0x%02X>", static_cast<unsigned char>(name[pos++]));
      shown += byte;
    } else if (code == kReplacement || UnseenKind(code) != nullptr) {
      shown += "<" + CodeLabel(code) + ">";
    } else {
      shown.append(name, start, pos - start);
    }
  }
  return shown;
}

std::string NameCharacterFault(const std::string& name) {
  const std::string quoted = "the name '" + VisibleName(name) + "'";
  for (size_t pos = 0; pos < name.size();) {
    char32_t code = 0;
    if (!NextCodePoint(name, pos, code) || code == kReplacement) return quoted + " is not valid UTF-8";
    if (const UnseenRange* unseen = UnseenKind(code))
      return quoted + " holds " + UnseenWord(unseen->kind) + " (" + CodeLabel(code) +
             "): a name shows every character it holds";
  }
  return "";
}

std::string NameShapeFault(const std::string& name) {
  std::string fault = NameCharacterFault(name);
  if (!fault.empty()) return fault;
  const std::string quoted = "the name '" + name + "'";
  if (!name.empty() && name.front() == '-') return quoted + " begins with '-', as an option does";
  if (name.find('/') != std::string::npos) return quoted + " holds '/', as a path does";
  if (name.find("..") != std::string::npos) return quoted + " holds '..', as a path does";
  return "";
}

std::string ChatNameFault(const std::string& name, NameAsker asker) {
  std::string fault = asker == NameAsker::kOutsidePeer ? NameShapeFault(name) : NameCharacterFault(name);
  if (!fault.empty()) return fault;
  if (asker == NameAsker::kOperatorPage && name == "operator") return "";
  const std::string skeleton = NameSkeleton(name);
  if (!IsReservedCallerName(skeleton)) return "";
  if (skeleton == "operator" && name == "operator")
    return "the name 'operator' is the person's own page only: open the chat from this server's page";
  if (IsReservedCallerName(name)) return "the name '" + name + "' is reserved";
  return "the name '" + name + "' looks like the reserved name '" + skeleton + "'";
}
