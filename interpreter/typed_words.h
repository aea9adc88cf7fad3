// The words of a typed line as the person or program meant them: a word in
// double quotes is one word, blanks and tabs included. The front door
// writes a word the shell passed whole in this form, and every reader of a
// name (the plain-words translator, the file verbs' word and path forms)
// reads it back the same way, so a name with a blank is never taken for two
// names, one of which may be another existing file.
//
// The form: a word that opens with '"' runs to the next '"' that is not
// written \" and that stands at the end of the text or before a blank or
// tab; inside, \" is a double quote and every other byte is itself (a
// backslash stays a backslash, so the escapes a listing prints, \\ and
// \xNN, pass through to the name reader unchanged). A '"' that opens no such
// word is an ordinary byte.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TypedWord {
  std::string text;        // the word, quotes taken away
  bool quoted = false;     // it was written in double quotes
  std::size_t begin = 0;   // where it stands in the line, quotes included
  std::size_t end = 0;     // one past its last byte
};

std::vector<TypedWord> SplitTypedWords(const std::string& line);

// The texts of SplitTypedWords.
std::vector<std::string> TypedWordTexts(const std::string& line);

// Whether a word must be quoted to stay one word of its own: it is empty,
// or holds a blank, a tab or a double quote.
bool NeedsTypedQuotes(const std::string& word);

// The word in the form SplitTypedWords reads back as that one word: in
// double quotes with each '"' written \" when NeedsTypedQuotes, else as it
// is.
std::string TypedWordText(const std::string& word);
