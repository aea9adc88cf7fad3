#include "interpreter/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string TokenName(int code) {
  static const char* const kNames[] = {
      "NS_FS", "NS_FSRAW", "NS_FSVCTL", "NEWLINE", "NS_FSMK", "NS_FSLOCK", "NS_FSSTAT", "NS_FSSYS",
      "NS_CONFIG", "NS_CLAUDE", "NS_CALLSIGNS", "GREP", "SPAWN", "WORD", "ARGTEXT", "QOPEN", "ANDAND",
      "EQ", "NE", "IDENT", "STRING", "NUMBER", "REGNUM", "DOTDOT", "INC", "DEC", "REGCOUNT", "REGS",
      "TURNREF", "IF", "ELSE", "WHILE", "DO", "FOR", "ACTION", "PROMOTE", "TURN", "NUMRECS", "UMINUS",
      "INVALID"};
  if (code >= tok::NS_FS && code <= tok::INVALID) return kNames[code - tok::NS_FS];
  return std::string("'") + static_cast<char>(code) + "'";
}

// The whole token stream of the text, values in parentheses.
std::string Scan(CommandScanner& scanner) {
  std::string out;
  for (;;) {
    TokenValue value;
    const int code = scanner.Next(value);
    if (code == tok::END) return out;
    if (!out.empty()) out += ' ';
    out += TokenName(code);
    if (code == tok::WORD || code == tok::ARGTEXT || code == tok::IDENT || code == tok::STRING) {
      out += "(" + value.text + ")";
    } else if (code == tok::NUMBER || code == tok::REGNUM) {
      char number[32];
      std::snprintf(number, sizeof number, "(%g)", value.number);
      out += number;
    }
  }
}

std::string ScanText(const std::string& text) {
  CommandScanner scanner(text);
  return Scan(scanner);
}

struct ScanCase {
  const char* input;
  const char* tokens;
};

TEST(CommandScanner, CutsLinesIntoTheirTokens) {
  const ScanCase cases[] = {
      {"fs:read src/x.cpp\n", "NS_FS WORD(read) ARGTEXT( src/x.cpp) NEWLINE"},
      {"fs: read x\n", "NS_FS WORD(read) ARGTEXT( x) NEWLINE"},
      {"fs:grep x\n", "NS_FS GREP ARGTEXT( x) NEWLINE"},
      {"fs:spawn\n", "NS_FS SPAWN NEWLINE"},
      {"fsvctl:log a\n", "NS_FSVCTL WORD(log) ARGTEXT( a) NEWLINE"},
      {"callsigns:list\nconfig:help\nclaude:x\n",
       "NS_CALLSIGNS WORD(list) NEWLINE NS_CONFIG WORD(help) NEWLINE NS_CLAUDE WORD(x) NEWLINE"},
      {"fsraw:a\nfsmk:b\nfslock:c\nfsstat:d\nfssys:e\n",
       "NS_FSRAW WORD(a) NEWLINE NS_FSMK WORD(b) NEWLINE NS_FSLOCK WORD(c) NEWLINE NS_FSSTAT WORD(d) NEWLINE "
       "NS_FSSYS WORD(e) NEWLINE"},
      {"Marrowin: show files\n", "WORD(Marrowin:) ARGTEXT( show files) NEWLINE"},
      {"Marrowin\n", "WORD(Marrowin) NEWLINE"},
      {"Marrowinx:y\n", "WORD(Marrowinx) ARGTEXT(:y) NEWLINE"},
      {"read   \t\n", "WORD(read) NEWLINE"},
      {"read a  \n", "WORD(read) ARGTEXT( a  ) NEWLINE"},
      {"read a\r\n", "WORD(read) ARGTEXT( a\r) NEWLINE"},
      {"  \r\n", "NEWLINE"},
      {"grepx\n", "WORD(grepx) NEWLINE"},
      {"spawned\n", "WORD(spawned) NEWLINE"},
      {"grep -n x\n", "GREP ARGTEXT( -n x) NEWLINE"},
      {"spawn claude\n", "SPAWN ARGTEXT( claude) NEWLINE"},
      {"fs\n", "WORD(fs) NEWLINE"},
      {"fs :read\n", "WORD(fs) ARGTEXT( :read) NEWLINE"},
      {"do\n", "WORD(do) NEWLINE"},
      {"if\n", "WORD(if) NEWLINE"},
      {"iffy(x)\n", "WORD(iffy) ARGTEXT((x)) NEWLINE"},
      {"12\n", "WORD(12) NEWLINE"},
      {"12.5\n", "WORD(12) ARGTEXT(.5) NEWLINE"},
      {"!ls -la\n", "WORD(!) ARGTEXT(ls -la) NEWLINE"},
      {"?\n", "'?' NEWLINE"},
      {"\"fs:x\"\n", "'\"' NS_FS WORD(x) ARGTEXT(\") NEWLINE"},
      {"turn\n", "WORD(turn) NEWLINE"},
      {"_x y\n", "WORD(_x) ARGTEXT( y) NEWLINE"},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(ScanText(c.input), c.tokens) << c.input;
}

TEST(CommandScanner, CarriesCdataSectionsOverLines) {
  const ScanCase cases[] = {
      {"fs:write a.txt <![CDATA[one\ntwo]]>\n",
       "NS_FS WORD(write) ARGTEXT( a.txt <![CDATA[one\ntwo]]>) NEWLINE"},
      {"w <![CDATA[a\n\nb]]> tail\nnext\n", "WORD(w) ARGTEXT( <![CDATA[a\n\nb]]> tail) NEWLINE WORD(next) NEWLINE"},
      // Closed on its own line: no continuation.
      {"w <![CDATA[a]]>\n", "WORD(w) ARGTEXT( <![CDATA[a]]>) NEWLINE"},
      // A second section opened after the first closed keeps the text open.
      {"w <![CDATA[a]]> <![CDATA[b\nc]]>\n", "WORD(w) ARGTEXT( <![CDATA[a]]> <![CDATA[b\nc]]>) NEWLINE"},
      // "]]>" outside a section has no effect; sections do not nest.
      {"w ]]> <![CDATA[ <![CDATA[ x\n]]>\n", "WORD(w) ARGTEXT( ]]> <![CDATA[ <![CDATA[ x\n]]>) NEWLINE"},
      // Never closed: the rest of the input comes back as one text without
      // a newline token.
      {"fs:write a <![CDATA[x\ny\n", "NS_FS WORD(write) ARGTEXT( a <![CDATA[x\ny\n)"},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(ScanText(c.input), c.tokens) << c.input;
}

TEST(CommandScanner, CutsScriptTextFinely) {
  const ScanCase cases[] = {
      {"if (x) {\ny = 2\n}\n", "IF '(' IDENT(x) ')' '{' ';' IDENT(y) '=' NUMBER(2) ';' '}' NEWLINE"},
      {"$x * 2\n", "IDENT(x) NUMBER(2) NEWLINE"},
      {"12..3 { }\n", "NUMBER(12) DOTDOT NUMBER(3) '{' '}' NEWLINE"},
      {"$n = ?( $1 == 2 )\n", "IDENT(n) '=' QOPEN REGNUM(1) EQ NUMBER(2) ')' NEWLINE"},
      {"?(a() && !b(\"x\"))\n", "QOPEN IDENT(a) '(' ')' ANDAND '!' IDENT(b) '(' STRING(x) ')' ')' NEWLINE"},
      {"$[1..] $# #[2].$[..]\n", "REGS NUMBER(1) DOTDOT ']' REGCOUNT TURNREF NUMBER(2) ']' '.' REGS DOTDOT ']' NEWLINE"},
      {"{ i++; j--; k != 1.5 }\n", "'{' IDENT(i) INC ';' IDENT(j) DEC ';' IDENT(k) NE NUMBER(1.5) '}' NEWLINE"},
      {"$1. 1..5\n", "REGNUM(1) '.' NUMBER(1) DOTDOT NUMBER(5) NEWLINE"},
      {"do { } while (turn(1)) numrecs()\n",
       "DO '{' '}' WHILE '(' TURN '(' NUMBER(1) ')' ')' NUMRECS '(' ')' NEWLINE"},
      {"for (i = 1..2) { action(a, 1) promote(b, 1..2) }\n",
       "FOR '(' IDENT(i) '=' NUMBER(1) DOTDOT NUMBER(2) ')' '{' ACTION '(' IDENT(a) ',' NUMBER(1) ')' PROMOTE '(' "
       "IDENT(b) ',' NUMBER(1) DOTDOT NUMBER(2) ')' '}' NEWLINE"},
      // Characters without a rule of their own vanish; "$" before a name too.
      {"{ a : ^ * ' @ ` ~ & ? # $ \xc3\xa9 }\n", "'{' IDENT(a) '}' NEWLINE"},
      {"while (x) { else }\n", "WHILE '(' IDENT(x) ')' '{' ELSE '}' NEWLINE"},
      {"{ [1, 2] < 3 > 4 | 5 % 6 / 7 + 8 - 9 }\n",
       "'{' '[' NUMBER(1) ',' NUMBER(2) ']' '<' NUMBER(3) '>' NUMBER(4) '|' NUMBER(5) '%' NUMBER(6) '/' NUMBER(7) "
       "'+' NUMBER(8) '-' NUMBER(9) '}' NEWLINE"},
      // A closing brace below depth 0 leaves the depth at 0.
      {"{ } }\nx\n", "'{' '}' '}' NEWLINE WORD(x) NEWLINE"},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(ScanText(c.input), c.tokens) << c.input;
}

TEST(CommandScanner, ReadsScriptStrings) {
  const ScanCase cases[] = {
      // a ^"^ b ^n^ c  ->  a " b LF c
      {"$s = \"a^\"^b^n^c\"\n", "IDENT(s) '=' STRING(a\"b\nc) NEWLINE"},
      {"$s = \"^x^\"\n", "IDENT(s) '=' STRING(^x^) NEWLINE"},
      {"$s = \"\"\n", "IDENT(s) '=' STRING() NEWLINE"},
      // Unclosed on its line: the lone quote is the token, the text is gone.
      {"$s = \"abc\nx\n", "IDENT(s) '=' '\"' NEWLINE WORD(x) NEWLINE"},
      {"$s = \"abc", "IDENT(s) '=' '\"'"},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(ScanText(c.input), c.tokens) << c.input;
}

TEST(CommandScanner, NulBytesNeverEndTheInput) {
  const std::string line("\0x\nfs:a b\0c\n{ \0 }\n", 18);
  EXPECT_EQ(ScanText(line), "INVALID WORD(x) NEWLINE NS_FS WORD(a) ARGTEXT( b" + std::string(1, '\0') +
                                "c) NEWLINE '{' '}' NEWLINE");
}

TEST(CommandScanner, ReadsStandardInputInBlocksAndAcceptsLongTokens) {
  // A reader that hands over the text a few bytes at a time, as a pipe may.
  std::string text = "fs:write a <![CDATA[" + std::string(100000, 'x') + "\n" + std::string(30000, 'y') +
                     "]]>\nfs:cat b\n";
  std::size_t offset = 0;
  CommandScanner scanner([&](char* buf, std::size_t size) -> long {
    const std::size_t n = std::min<std::size_t>({size, 7, text.size() - offset});
    std::memcpy(buf, text.data() + offset, n);
    offset += n;
    return static_cast<long>(n);
  });
  TokenValue value;
  EXPECT_EQ(scanner.Next(value), tok::NS_FS);
  EXPECT_EQ(scanner.Next(value), tok::WORD);
  ASSERT_EQ(scanner.Next(value), tok::ARGTEXT);
  EXPECT_EQ(value.text.size(), 1 + 2 + 9 + 100000 + 1 + 30000 + 3);
  EXPECT_EQ(scanner.Next(value), tok::NEWLINE);
  EXPECT_EQ(Scan(scanner), "NS_FS WORD(cat) ARGTEXT( b) NEWLINE");
}

TEST(CommandScanner, UnescapesScriptText) {
  EXPECT_EQ(UnescapeScriptText("a^\"^b^n^c"), "a\"b\nc");
  EXPECT_EQ(UnescapeScriptText("^x^ ^n ^\"^^n^"), "^x^ ^n \"\n");
  EXPECT_EQ(UnescapeScriptText("^n"), "^n");
  EXPECT_EQ(UnescapeScriptText(""), "");
}

}  // namespace
