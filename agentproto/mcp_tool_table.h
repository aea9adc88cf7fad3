// The catalogue of MCP tools that become command lines: one row per tool,
// in the order tools/list shows them, with the description and the input
// schema (finished compact JSON, listed unchanged), the handler that turns a
// call's arguments into command lines, and the slot of every argument that
// is spliced into a line. Arguments are outside text: each is checked for
// its slot before the handler runs, and a value that could change what the
// line does is refused instead of run. Constant data; handlers are pure.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/json_value.h"

// Where an argument lands in its command line, and so what it may hold.
// Every slot but kAny refuses CR, LF and NUL.
enum class ArgumentSlot {
  kAny,          // mrw.run's line: running it is the job
  kText,         // the rest of a line read whole (a glob after fsstat:paths)
  kWord,         // one blank-separated word: no blank, tab, '<' or '>', no leading "--"
  kElement,      // the text of an <element>: no '<' or '>'
  kPath,         // a path in one word: as kWord, and never empty or blank (IsBlankPath)
  // A path written as one word of the file verbs (TypedWordText: in double
  // quotes when it holds a blank, tab or '"', interpreter/typed_words.h), so
  // a name with blanks is one name: never empty or blank, no '<' or '>', no
  // leading "--".
  kTypedPath,
  kPathElement,  // a path in an <element>: as kElement, and never empty or blank
  // A memory verb splits its argument text at every comma outside braces,
  // its last field keeping the rest of the line (commas included); braces
  // group. So, for a field of a memory line:
  kMemoryField,  // a field the verb splits after: no comma, no braces
  kMemoryTail,   // the verb's last field, kept whole: no braces
  kMemoryList,   // a list written in braces, its items parted by commas or blanks: no braces
  kName,         // [A-Za-z0-9._-]+ and not ".."; empty is left to the verb
  kQuoted,       // an option value, written --name="value" (QuoteToolArgument): read back whole
  kGlob,         // a glob between double quotes: no double quote
};

struct ToolArgument {
  const char* name = nullptr;
  ArgumentSlot slot = ArgumentSlot::kAny;
};

struct McpToolRow {
  const char* name;
  const char* description;
  const char* inputSchema;
  // The command lines of one call; nullptr for the rows tools/call answers
  // itself (mrw.query, mrw.script, fs.write).
  std::vector<std::string> (*handler)(const JsonValue* arguments);
  // The lines are record queries that the door built (the find tool).
  bool recordQuery;
  ToolArgument arguments[6];
};

inline constexpr std::size_t kMcpToolCount = 35;
extern const McpToolRow McpToolTable[kMcpToolCount];

// The identity on whose behalf the memory tools act.
inline constexpr const char* McpMemoryIdentity = "mcp";

// The first row of that exact name, or nullptr.
const McpToolRow* FindMcpTool(const std::string& name);

// The first member of that name: a string's text, a number's source text,
// "true"/"false"; the fallback for anything else, an absent member or
// arguments that are not an object.
std::string GetToolArgument(const JsonValue* arguments, const std::string& name, const std::string& fallback);

// The text as one word that the verbs' argument splitter (ParseArgs) reads
// back byte for byte: between double quotes, each inner double quote
// written as '"'. The splitter drops the quote bytes that open and close a
// quoted run and joins runs that touch, so a"b becomes "a"'"'"b". Written
// after "--name=", a value beginning with "--" stays the option's value.
std::string QuoteToolArgument(const std::string& text);

// "Marrowin memory." followed by rest.
std::string MemoryCommandPrefix(const std::string& rest);

// Why the value may not fill the slot ("" when it may), for the refusal
// "ERROR: argument '<name>' <reason>".
std::string SlotRefusal(ArgumentSlot slot, const std::string& value);

// The refusal of the first argument of the row whose value does not fit its
// slot, or "" when all fit.
std::string ToolArgumentRefusal(const McpToolRow& row, const JsonValue* arguments);
