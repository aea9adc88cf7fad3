// The plain-language translator: the last stop of the plain dispatcher. A
// request in plain English ("write src/x.cpp content: hello", "revert
// src/x.cpp to 3", "list the src folder") becomes exactly one verb of the
// file-system families, run through that family's wrapper; the family's
// reply is the answer, and a successful write or create gets the
// version-control footer. It also switches guided mode, hands directory
// commands and shell-looking requests to the shell runner (for trusted doors
// only: the runner refuses the others with its "couldn't parse" reply), and
// answers a half-understood request with the help entry of the verb it
// guessed.
//
// Runs inside the plain line's runner (under the interpreter lock on the
// resident), so it records no turn itself and the wrappers it calls run
// nested. The only state it changes is the console's guided flag.
#pragma once

#include <string>
#include <vector>

class Console;

std::string PlainTranslator(Console& console, const std::string& text);

// The verb words of the translator's rows, each once, in row order
// (plain_request_words.h mirrors them for the front door).
std::vector<std::string> TranslatorVerbWords();

// The word (already lower-cased) is one of the translator's filler words
// ("a", "the", "to", "file", "please" ...).
bool IsFillerWord(const std::string& word);

// The first token names something the shell can run: a shell built-in name,
// an existing non-folder path (resolved against the directory) when the
// token holds "/", or else a program found on PATH. A token holding shell
// syntax or a double quote names nothing. Searched in-process; no shell is
// started.
bool IsShellCommand(const std::string& token, const std::string& directory);

// The canonical version-control verb a request is about ("write", "read",
// "revert" ...), found from any of its words; empty when none fits.
std::string CanonicalVcVerb(const std::string& text);

// Runs the line in the shell for the console's current identity: an answer
// that begins with "ERROR" comes back unchanged, any other after the line
// "OK: shell output:", with the line's exit status noted as the reply's
// (ReplyFacts).
std::string ShellOutputReply(Console& console, const std::string& line);
