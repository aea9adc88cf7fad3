// The command scanner: cuts command-language text into tokens for the
// command parser. It serves the command-line road (one joined command line,
// or standard input read to its end); lines that reach the resident through
// the line router never pass through it.
//
// Each line starts in INITIAL, which tells from the first characters what
// kind of line it is; a command word switches to ARGS, where the rest of the
// line is one argument text; an argument text that leaves a CDATA section
// open continues over the following lines in CDATA; queries and script
// statements are cut into fine tokens in SCRIPT, where a newline inside
// braces separates statements instead of ending the line.
//
// One scanner belongs to one thread; separate scanners share nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "interpreter/tokens.h"

class CommandScanner {
 public:
  // Fills buf with up to size bytes; returns the count, 0 at the end of the
  // input, a negative value on a read error.
  using ReadFn = std::function<long(char* buf, std::size_t size)>;

  // Scans a private copy of the text (the one-shot command line).
  explicit CommandScanner(std::string text);
  // Scans what the reader delivers, in blocks of up to 8192 bytes. A read
  // error ends the process with status 2 after "input in flex scanner
  // failed" on standard error, as the command-line road expects.
  explicit CommandScanner(ReadFn reader);

  CommandScanner(const CommandScanner&) = delete;
  CommandScanner& operator=(const CommandScanner&) = delete;

  // The next token's code; its value, when it has one, is left in value.
  int Next(TokenValue& value);

 private:
  enum class State { Initial, Args, Cdata, Script };

  // Open CDATA sections of a growing text, found without rescanning it: each
  // "<![CDATA[" pairs with the first "]]>" after it.
  struct CdataTracker {
    bool open = false;
    std::size_t pos = 0;
    void Reset() { open = false; pos = 0; }
    void Feed(const std::string& text);
  };

  int ScanInitial(TokenValue& value);
  int ScanArgs(TokenValue& value);
  int ScanCdata(TokenValue& value);
  int ScanScript(TokenValue& value);
  int ScanString(TokenValue& value);

  // Byte at offset ahead of the cursor, reading more input when needed;
  // -1 past the end of the input.
  int Peek(std::size_t ahead = 0);
  // Index (relative to the cursor) of the next LF, or of the end of input.
  std::size_t LineLength();
  bool StartsWith(const char* text);
  std::size_t IdentifierLength();
  std::size_t DigitsLength(std::size_t from);
  void Advance(std::size_t count);
  // Skips blanks, tabs and carriage returns.
  void SkipBlanksAndReturns();
  bool Fill();

  State state_ = State::Initial;
  int braceDepth_ = 0;
  std::string pending_;  // the argument text collected over CDATA lines
  CdataTracker cdata_;

  std::string buffer_;   // unread input starts at cursor_
  std::size_t cursor_ = 0;
  bool atEnd_ = false;   // the reader has nothing more
  ReadFn reader_;
};

// A copy of the text in which each caret, double quote, caret becomes a
// double quote and each caret, "n", caret becomes a line feed; every other
// byte is copied.
std::string UnescapeScriptText(const std::string& text);
