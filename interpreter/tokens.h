// The token codes of the command language. A single-character token is the
// character's own code (1-255); 0 is the end of the input.
#pragma once

#include <string>

namespace tok {

enum Code : int {
  END = 0,
  NS_FS = 258,
  NS_FSRAW,
  NS_FSVCTL,
  NEWLINE,
  NS_FSMK,
  NS_FSLOCK,
  NS_FSSTAT,
  NS_FSSYS,
  NS_CONFIG,
  NS_CLAUDE,
  NS_CALLSIGNS,
  GREP,
  SPAWN,
  WORD,
  ARGTEXT,
  QOPEN,
  ANDAND,
  EQ,
  NE,
  IDENT,
  STRING,
  NUMBER,
  REGNUM,
  DOTDOT,
  INC,
  DEC,
  REGCOUNT,
  REGS,
  TURNREF,
  IF,
  ELSE,
  WHILE,
  DO,
  FOR,
  ACTION,
  PROMOTE,
  TURN,
  NUMRECS,
  UMINUS,
  // A byte that may not stand in a command line where it was met (a NUL
  // byte at the start of a line). Never accepted by the grammar; a NUL must
  // not read as the end of the input, which shares its code with it.
  INVALID,
};

}  // namespace tok

// The value a token carries: the text of WORD, ARGTEXT, IDENT and STRING,
// the number of NUMBER and REGNUM.
struct TokenValue {
  std::string text;
  double number = 0;
};
