// A command line said in a channel is this machine's business. The record
// of a local member's line that shows a command (an engine command, a
// shell line, a line of a name attached to the engine, a verb line: see
// LineShowsCommand in chat/engine_terminal.h) ends with the field
// "command":true; a peer outside this machine receives such a record with
// its text replaced by kCommandStandIn, live and in a join's history, so
// no command, path, host or secret of it leaves the machine. A chat record
// of an earlier run, written before the mark, is read by its text: a line
// no outside peer said that begins with ">" or "!" is shown the same way. Local members,
// pages, long-poll bots and the log keep the line as it was said.
//
// The field cannot be forged inside a text (every double quote of a text
// is written escaped), as with the outside mark (chat/outside_mark.h).
// Pure text work.
#pragma once

#include <string>
#include <string_view>

// Appended after the last field of a record (before its closing brace).
inline constexpr std::string_view kCommandField = ",\"command\":true";

// What an outside peer reads in place of the line.
inline constexpr std::string_view kCommandStandIn = "(a command)";

// Whether a record (or a message holding one) carries the mark.
inline bool CarriesCommandMark(std::string_view message) {
  return message.find(kCommandField) != std::string_view::npos;
}

// The message as an outside peer receives it: a record (or its envelope)
// that carries the mark, or an unmarked chat line of an earlier run that
// shows a command, with the value of its "text" replaced by
// kCommandStandIn; any other message as it is.
std::string OutsideViewOf(std::string_view message);
