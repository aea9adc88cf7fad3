#include "support/chat_name_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An empty expectation means the name is fit; otherwise the fault holds it.
void ExpectFault(const std::string& name, const std::string& fault, const char* expected) {
  if (*expected == '\0')
    EXPECT_EQ(fault, "") << name;
  else
    EXPECT_NE(fault.find(expected), std::string::npos) << VisibleName(name) << " -> " << fault;
}

// Every member of the shape rule, and names beside each that stay fit.
TEST(ChatNameRule, ANameShowsEveryCharacterItHolds) {
  const struct {
    std::string name;
    const char* fault;  // "" when the name is fit
  } cases[] = {
      // invisible (format, zero-width, fillers, odd blanks, tags)
      {"operator\u200B", "'operator<U+200B>' holds an invisible character (U+200B)"},
      {"zero\u200Cwidth", "invisible character (U+200C)"},
      {"zero\u200Dwidth", "invisible character (U+200D)"},
      {"a\u2060b", "invisible character (U+2060)"},
      {"a\u2064b", "invisible character (U+2064)"},
      {"\uFEFFbom", "invisible character (U+FEFF)"},
      {"soft\u00ADhyphen", "invisible character (U+00AD)"},
      {"no\u00A0break", "invisible character (U+00A0)"},
      {"ideo\u3000space", "invisible character (U+3000)"},
      {"filler\u3164", "invisible character (U+3164)"},
      {"vs\uFE0F", "invisible character (U+FE0F)"},
      {"tag\U000E0041", "invisible character (U+E0041)"},
      {"mongol\u180E", "invisible character (U+180E)"},
      {"operator\u2800", "'operator<U+2800>' holds an invisible character (U+2800)"},  // braille blank
      {"hangul\u115F", "invisible character (U+115F)"},
      {"half\uFFA0", "invisible character (U+FFA0)"},
      {"math\u205F", "invisible character (U+205F)"},
      {"shorthand\U0001BCA1", "invisible character (U+1BCA1)"},
      // direction
      {"ev\u202Eil", "'ev<U+202E>il' holds a direction character (U+202E)"},
      {"emb\u202Aed", "direction character (U+202A)"},
      {"iso\u2066late", "direction character (U+2066)"},
      {"iso\u2069late", "direction character (U+2069)"},
      {"rlm\u200F", "direction character (U+200F)"},
      {"alm\u061C", "direction character (U+061C)"},
      // control (C0 reaches the rule only from callers that do not sanitise)
      {std::string("nul\0x", 5), "control character (U+0000)"},
      {"esc\x1B[31m", "control character (U+001B)"},
      {"del\x7F", "control character (U+007F)"},
      {"nel\u0085", "control character (U+0085)"},
      {"line\u2028sep", "control character (U+2028)"},
      // not UTF-8, or repaired UTF-8
      {"bad\xFF", "'bad<0xFF>' is not valid UTF-8"},
      {"over\xC0\xAF", "is not valid UTF-8"},
      {"surrogate\xED\xA0\x80", "is not valid UTF-8"},
      {"cut\xE2\x82", "is not valid UTF-8"},
      {"repaired\uFFFD", "'repaired<U+FFFD>' is not valid UTF-8"},
      // more than one script, or number system
      {"\u0430lice", "'\u0430lice' mixes scripts (Cyrillic and Latin): a name from outside this machine is written in one"},
      {"\u13AAL\u13C6\u13DFE", "mixes scripts (Cherokee and Latin)"},
      {"\u0585perator", "mixes scripts (Armenian and Latin)"},
      {"\u0391lpha\u0431", "mixes scripts (Greek, Latin and Cyrillic)"},
      {"\u06612", "mixes digits of more than one number system"},  // Arabic-Indic one, ASCII two
      // an option, a path
      {"-rf", "'-rf' begins with '-'"},
      {"--model", "begins with '-'"},
      {"../x", "holds '/'"},
      {"x/y", "holds '/'"},
      {"..", "holds '..'"},
      {"a..b", "holds '..'"},
      // fit
      {"alice", ""},
      {"Bob-2", ""},
      {"x-", ""},
      {"a.b", ""},
      {"o'brien", ""},
      {"two words", ""},
      {"Zoë", ""},
      {"Дмитрий", ""},
      {"日本語", ""},
      {"smile😀", ""},
      {"alpha-o1", ""},
      {"\u6771\u4EAC\u30BF\u30EF\u30FCtower", ""},  // Han, Katakana and Latin: one Japanese hand
      {"\u0394\u03B7\u03BC\u03AE\u03C4\u03C1\u03B7\u03C2-7", ""},
      {"\u0639\u0644\u064A\u0662", ""},  // Arabic letters, Arabic-Indic digit
  };
  for (const auto& c : cases) ExpectFault(c.name, NameShapeFault(c.name), c.fault);
}

// Reserved names and their look-alikes, for each kind of asker.
TEST(ChatNameRule, AReservedNameAndItsLookAlikesAreRefused) {
  const struct {
    std::string name;
    NameAsker asker;
    const char* fault;
  } cases[] = {
      {"operator", NameAsker::kOperatorPage, ""},
      {"operator", NameAsker::kLocal, "'operator' is the person's own page only"},
      {"operator", NameAsker::kOutsidePeer, "'operator' is the person's own page only"},
      {"\u043Eperator", NameAsker::kOperatorPage, "looks like the reserved name 'operator'"},  // Cyrillic о
      {"\u043Eperator", NameAsker::kLocal, "looks like the reserved name 'operator'"},
      {"\u043Eperator", NameAsker::kOutsidePeer, "mixes scripts (Cyrillic and Latin)"},
      {"Operator", NameAsker::kOperatorPage, "'Operator' is reserved"},
      {"\uFF4F\uFF50\uFF45\uFF52\uFF41\uFF54\uFF4F\uFF52", NameAsker::kLocal, "looks like the reserved name 'operator'"},
      {"\u0455\u0443\u0455t\u0435m", NameAsker::kLocal, "looks like the reserved name 'system'"},
      {"\u0455\u0443\u0455\u0442\u0435\u043C", NameAsker::kOutsidePeer, ""},  // all Cyrillic: "ѕуѕтем"
      {"\u039C\u03A7", NameAsker::kOutsidePeer, ""},  // "MX": no reserved name
      {"C\u039FNSOLE", NameAsker::kLocal, "looks like the reserved name 'console'"},  // Greek Ο
      {"\u039C\u03F9\u03A1", NameAsker::kOutsidePeer, "looks like the reserved name 'mcp'"},  // all Greek: "ΜϹΡ"
      {"SERVER", NameAsker::kOutsidePeer, "'SERVER' is reserved"},
      {"mw", NameAsker::kOutsidePeer, "'mw' is reserved"},
      {"mw-engine", NameAsker::kOutsidePeer, "'mw-engine' is reserved"},
      {"MW-Guard", NameAsker::kLocal, "'MW-Guard' is reserved"},
      {"m\u0461-engine", NameAsker::kLocal, "looks like the reserved name 'mw-engine'"},  // Cyrillic omega
      {"m\u0461-engine", NameAsker::kOutsidePeer, "mixes scripts (Latin and Cyrillic)"},
      {"rnw", NameAsker::kLocal, "looks like the reserved name 'mw'"},
      {"c1i", NameAsker::kOutsidePeer, "looks like the reserved name 'cli'"},
      {"mw-engines", NameAsker::kOutsidePeer, ""},
      {"operators", NameAsker::kOutsidePeer, ""},
      {"operator\u200B", NameAsker::kOperatorPage, "invisible character (U+200B)"},
      {"-rf", NameAsker::kOutsidePeer, "begins with '-'"},
      {"x/y", NameAsker::kOutsidePeer, "holds '/'"},
      {"a..b", NameAsker::kOutsidePeer, "holds '..'"},
      // this account's own clients may name an owner "a/b" or "-x"
      {"-rf", NameAsker::kLocal, ""},
      {"a/b", NameAsker::kLocal, ""},
      {"../x", NameAsker::kOperatorPage, ""},
      {"ev\u202Eil", NameAsker::kLocal, "direction character (U+202E)"},
  };
  for (const auto& c : cases) ExpectFault(c.name, ChatNameFault(c.name, c.asker), c.fault);
}

// Two names are one when they read alike; the holder checks and the
// resident's reserved names all compare this way.
TEST(ChatNameRule, NamesThatReadAlikeAreOneName) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"alice", "alice", true},
      {"alice", "ALICE", true},
      {"alice", "\u0430lice", true},              // Cyrillic а
      {"alice", "\u0430li\u0441\u0435", true},    // а, с, е
      {"ALICE", "\u0391L\u0399C\u0395", true},    // Greek Α, Ι, Ε
      {"alice", "\uFF41\uFF4C\uFF49\uFF43\uFF45", true},  // full-width
      {"pixel", "\u0440i\u0445el", true},         // р, х
      {"alice", "alicf", false},
      {"Alice", "Alice-2", false},
      {"alice", "alice\u200B", true},  // reads alike (and is refused by its shape)
      {"b\xFF", "b\xFE", false},
      {"\u0434", "d", false},  // д is no look-alike of d
      {"ALICE", "aIice", true},   // capital I reads as l, and i is its small letter
      {"alice", "al1ce", true},
      {"alice", "a\u217Cice", true},                         // small Roman numeral fifty
      {"alice", "\U0001D68A\U0001D695\U0001D692\U0001D68C\U0001D68E", true},  // mathematical monospace
      {"jos\u00E9", "jose\u0301", true},                   // NFC and NFD
      {"operator", "\u0585perator", true},                  // Armenian o
      {"operator", "\U0001D428perator", true},              // mathematical bold o
      {"operator", "0perator", true},
      {"mw", "rnw", true},
      {"\u039C\u03A7", "mx", true},                          // Greek capitals read as Latin ones
      {"\u0414\u041C\u0418\u0422\u0420\u0418\u0419", "\u0434\u043C\u0438\u0442\u0440\u0438\u0439", true},  // Cyrillic, both cases
      {"Stra\u00DFe", "STRASSE", true},
      {"team-o1", "TEAM-01", true},
      {"alice", "alice2", false},
      {"operator", "operators", false},
      {"jos\u00E9", "jose", false},
      // written in one script, as an outside peer's name must be
      {"alice", "\u0391\u0399\u0399\u03F9\u0395", true},  // Greek ΑΙΙϹΕ
      {"alice", "\u0430\u04CF\u0456\u0441\u0435", true},  // Cyrillic аӏісе
      {"pixel", "\u0440\u0456\u0445\u0435\u04CF", true},  // Cyrillic ріхеӏ
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameChatName(c.a, c.b), c.same) << VisibleName(c.a) << " / " << VisibleName(c.b);
    EXPECT_EQ(SameChatName(c.b, c.a), c.same) << VisibleName(c.b) << " / " << VisibleName(c.a);
  }
}

// What an outside peer meets when it asks for a name beside one that is
// live (the holder check compares with SameChatName) or reserved: every
// look-alike is refused, by its shape or as the name it reads as.
TEST(ChatNameRule, AnOutsidePeerGetsNoLookAlikeOfALiveOrReservedName) {
  const struct {
    std::string held;  // live; "" for the reserved names alone
    std::string name;
    const char* fault;
  } cases[] = {
      {"alice", "aIice", "in use"},
      {"alice", "al1ce", "in use"},
      {"alice", "a\u217Cice", "in use"},                                                 // ⅼ
      {"alice", "\U0001D68A\U0001D695\U0001D692\U0001D68C\U0001D68E", "in use"},      // 𝚊𝚕𝚒𝚌𝚎
      {"alice", "\u13AAL\u13C6\u13DFE", "mixes scripts (Cherokee and Latin)"},         // ᎪLᏆᏟE
      {"alice", "ALICE", "in use"},
      {"jos\u00E9", "jose\u0301", "in use"},
      {"", "\u0585perator", "mixes scripts (Armenian and Latin)"},
      {"", "\U0001D428perator", "looks like the reserved name 'operator'"},
      {"", "0perator", "looks like the reserved name 'operator'"},
      {"", "operator\u2800", "invisible character (U+2800)"},
      {"alice", "alicia", ""},
      {"jos\u00E9", "josefa", ""},
      {"", "operatorx", ""},
  };
  for (const auto& c : cases) {
    std::string fault = ChatNameFault(c.name, NameAsker::kOutsidePeer);
    if (fault.empty() && !c.held.empty() && SameChatName(c.name, c.held)) fault = "in use";
    ExpectFault(c.name, fault, c.fault);
  }
}

TEST(ChatNameRule, VisibleNameWritesWhatCannotBeSeen) {
  EXPECT_EQ(VisibleName("ev\u202Eil"), "ev<U+202E>il");
  EXPECT_EQ(VisibleName("zero\u200Bwidth.txt"), "zero<U+200B>width.txt");
  EXPECT_EQ(VisibleName("x\xFFy"), "x<0xFF>y");
  EXPECT_EQ(VisibleName("Zoë😀"), "Zoë😀");
}

}  // namespace
