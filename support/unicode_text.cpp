#include "support/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>

#include <algorithm>

#include "support/utf8.h"

namespace {

constexpr char32_t kBrailleBlank = 0x2800;

// UTF-8 to UTF-16 and back; false when ICU refuses (ill-formed input,
// which the callers rule out first).
bool ToUtf16(const std::string& text, std::u16string& out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out.assign(static_cast<size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), length, &length, text.data(), static_cast<int32_t>(text.size()),
                &status);
  return U_SUCCESS(status);
}

std::string ToUtf8(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const auto* source = reinterpret_cast<const UChar*>(text.data());
  u_strToUTF8(nullptr, 0, &length, source, static_cast<int32_t>(text.size()), &status);
  std::string out(static_cast<size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, &length, source, static_cast<int32_t>(text.size()), &status);
  return U_SUCCESS(status) ? out : std::string();
}

// Runs an ICU call of the preflight form (output buffer, capacity, status)
// into a UTF-16 string: once to learn the length, once to fill it.
template <typename Call>
bool Preflighted(std::u16string& out, Call call) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = call(nullptr, 0, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out.assign(static_cast<size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  call(reinterpret_cast<UChar*>(out.data()), length, &status);
  return U_SUCCESS(status);
}

// Converts well-formed UTF-8, applies the step, converts back; anything
// else comes back unchanged.
template <typename Step>
std::string Transformed(const std::string& text, Step step) {
  std::u16string wide, done;
  if (!IsValidUtf8(text) || !ToUtf16(text, wide) || !step(wide, done)) return text;
  return ToUtf8(done);
}

// The checker for skeletons and script mixes: highly restrictive, one
// number system. Made once; never destroyed (a connection thread may ask
// while the process ends). Null when ICU's data is missing.
const USpoofChecker* Checker() {
  static const USpoofChecker* checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* made = uspoof_open(&status);
    if (U_FAILURE(status)) return static_cast<USpoofChecker*>(nullptr);
    uspoof_setChecks(made, USPOOF_RESTRICTION_LEVEL | USPOOF_MIXED_NUMBERS, &status);
    uspoof_setRestrictionLevel(made, USPOOF_HIGHLY_RESTRICTIVE);
    if (U_FAILURE(status)) {
      uspoof_close(made);
      return static_cast<USpoofChecker*>(nullptr);
    }
    return made;
  }();
  return checker;
}

}  // namespace

bool IsBlankCodePoint(char32_t code) {
  const UChar32 c = static_cast<UChar32>(code);
  if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
    return true;
  const int8_t type = u_charType(c);
  return type == U_FORMAT_CHAR || type == U_CONTROL_CHAR;
}

bool IsBlankText(const std::string& text) {
  std::size_t at = 0;
  char32_t code = 0;
  while (at < text.size()) {
    if (!NextCodePoint(text, at, code) || !IsBlankCodePoint(code)) return false;
  }
  return true;
}

UnseenKind UnseenKindOf(char32_t code) {
  const UChar32 c = static_cast<UChar32>(code);
  if (u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL)) return UnseenKind::kDirection;
  const int8_t type = u_charType(c);
  if (type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR) return UnseenKind::kControl;
  if (code == U' ') return UnseenKind::kSeen;
  if (IsBlankCodePoint(code) || code == kBrailleBlank) return UnseenKind::kInvisible;
  return UnseenKind::kSeen;
}

std::string NfcText(const std::string& text) {
  return Transformed(text, [](const std::u16string& in, std::u16string& out) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return false;
    return Preflighted(out, [&](UChar* buffer, int32_t capacity, UErrorCode* error) {
      return unorm2_normalize(nfc, reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), buffer,
                              capacity, error);
    });
  });
}

std::string CaseFolded(const std::string& text) {
  return Transformed(text, [](const std::u16string& in, std::u16string& out) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* folding = unorm2_getNFKCCasefoldInstance(&status);
    if (U_FAILURE(status)) return false;
    return Preflighted(out, [&](UChar* buffer, int32_t capacity, UErrorCode* error) {
      return unorm2_normalize(folding, reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                              buffer, capacity, error);
    });
  });
}

std::string ConfusableSkeleton(const std::string& text) {
  return Transformed(text, [](const std::u16string& in, std::u16string& out) {
    const USpoofChecker* checker = Checker();
    if (checker == nullptr) return false;
    return Preflighted(out, [&](UChar* buffer, int32_t capacity, UErrorCode* error) {
      return uspoof_getSkeleton(checker, 0, reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                                buffer, capacity, error);
    });
  });
}

ScriptMix ScriptMixOf(const std::string& text) {
  ScriptMix mix;
  std::u16string wide;
  const USpoofChecker* checker = Checker();
  if (checker == nullptr || !IsValidUtf8(text) || !ToUtf16(text, wide)) return mix;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t failed =
      uspoof_check(checker, reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()), nullptr,
                   &status);
  if (U_FAILURE(status)) return mix;
  mix.oneScript = (failed & USPOOF_RESTRICTION_LEVEL) == 0;
  mix.oneDigitSystem = (failed & USPOOF_MIXED_NUMBERS) == 0;
  std::size_t at = 0;
  char32_t code = 0;
  while (NextCodePoint(text, at, code)) {
    status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(code), &status);
    if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED) continue;
    const std::string name = uscript_getName(script);
    if (std::find(mix.scripts.begin(), mix.scripts.end(), name) == mix.scripts.end()) mix.scripts.push_back(name);
  }
  return mix;
}
