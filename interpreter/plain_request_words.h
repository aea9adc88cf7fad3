// The words of a plain request that the front door needs before it sends a
// line: which first words make a request whose names the translator reads
// from the line's words, and where the body of a write opens. Kept apart
// from the translator, whose rows it mirrors, so the lean front door can
// read them without linking the interpreter (a test checks that the two
// agree word for word).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The verb words of the translator's requests, every row's words once.
const std::vector<std::string>& PlainRequestVerbWords();

// The word (lowered) is one of PlainRequestVerbWords.
bool IsPlainRequestVerb(const std::string& word);

// Where the body of a write opens in a plain line: at the first
// "<![CDATA[" when the line holds one (closed or not), else at the deciding
// content marker ("content:", "contents:", "body:", "with content ", "with
// body ", "saying ", "that says ", "containing ", tested in this order: the
// first marker found anywhere decides, even when another stands earlier).
// Nothing inside a quoted word (SplitTypedWords) counts. `length` is the
// opener's length; `cdata` says which kind it is. `at` is npos when the line
// has neither.
struct PlainBodyOpening {
  std::size_t at = std::string::npos;
  std::size_t length = 0;
  bool cdata = false;
};
PlainBodyOpening FindPlainBodyOpening(const std::string& line);

// The line with the inside of every quoted word blanked out with 'x': a
// marker, a CDATA opener or shell syntax inside a quoted name is part of the
// name, never of the line's grammar.
std::string OutsideQuotes(const std::string& line);
