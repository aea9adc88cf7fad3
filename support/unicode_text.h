// Unicode character properties of text, read from ICU: this file is the one
// place that asks it, so every rule about what a reader can see (blank
// paths, names) and what a reader takes for the same text (names) goes by
// the same tables. Text is UTF-8 bytes.
// Pure functions: any thread. The confusable checks share one ICU checker,
// made on first use and never destroyed; its checks are safe from many
// threads at once.
#pragma once

#include <string>
#include <vector>

// Whether the code point shows a reader nothing: white space (the Unicode
// White_Space property: U+00A0, U+2000-U+200A, U+202F, U+3000 ...), a
// default-ignorable code point (U+200B, U+2060, U+FEFF, U+00AD, U+180E,
// the Hangul fillers ...), a format character (general category Cf) or a
// control (Cc).
bool IsBlankCodePoint(char32_t code);

// Whether the text shows nothing: empty, or well-formed UTF-8 made only of
// code points IsBlankCodePoint accepts. A byte that is not UTF-8 is
// something, so text holding one is not blank.
bool IsBlankText(const std::string& text);

// What a code point is to a reader of a name who cannot see it for what it
// is. kDirection: a bidi control (Bidi_Control: marks, embeddings,
// overrides, isolates, U+061C). kControl: a control (Cc) or a line or
// paragraph separator. kInvisible: any other IsBlankCodePoint (the plain
// space U+0020 excepted: names may hold words) and U+2800 BRAILLE PATTERN
// BLANK, which is drawn as a blank but is a symbol by its properties.
enum class UnseenKind { kSeen, kControl, kInvisible, kDirection };
UnseenKind UnseenKindOf(char32_t code);

// The text in Normalization Form C; text that is not well-formed UTF-8
// comes back unchanged.
std::string NfcText(const std::string& text);

// The text in NFKC with its case folded and default-ignorable code points
// removed (Unicode's NFKC_Casefold): "Straße" and "STRASSE" fold alike, and
// so do the compatibility forms of a letter and the letter (full-width
// "ａ", mathematical "𝐚", "a"). Text that is not well-formed UTF-8 comes
// back unchanged.
std::string CaseFolded(const std::string& text);

// The UTS #39 confusable skeleton of the text (ICU's confusables data):
// each character replaced by the prototype of the characters drawn like
// it, in NFD. "𝚊𝚕𝚒𝚌𝚎", "aⅼice" and "alice" share "alice"; "0" reads as "O",
// "1" and "I" as "l", "m" as "rn". Case is kept. Text that is not
// well-formed UTF-8 comes back unchanged.
std::string ConfusableSkeleton(const std::string& text);

// How the letters and digits of a text mix writing systems (UTS #39).
struct ScriptMix {
  // One script, or Latin with the Han-based sets (Han with Hiragana and
  // Katakana, Bopomofo or Hangul): the highly restrictive level. Characters
  // common to every script (ASCII digits and punctuation, the blank) and
  // combining marks go with any script.
  bool oneScript = true;
  // The digits are of one number system.
  bool oneDigitSystem = true;
  // The names of the scripts of its characters, common and inherited ones
  // left out, in the order they first appear ("Latin", "Greek").
  std::vector<std::string> scripts;
};
// Text that is not well-formed UTF-8 has no mix of scripts to tell.
ScriptMix ScriptMixOf(const std::string& text);
