#include "support/unicode_text.h"

#include <unicode/uchar.h>

#include "support/utf8.h"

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
