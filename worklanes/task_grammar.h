// The task family of the command language: task.create, task.leaf,
// task.state, task.token, task.assign, task.advance, task.complete and
// task.archive over the crew task records (crew_task_records.h), one row
// each. The same rows give the usage replies, the help text and the list of
// verbs of an unknown-verb reply.
//
// Seats come from the caller. The acting seat of state, token, assign,
// advance and complete must be the caller's own turn identity; only the
// person at this machine ("console", "cli") and an in-process actor holding
// CallerContext::AnySeatScope may name another seat or "system". For other
// callers assign acts as the caller by default and archive needs the
// task's write-token.
#pragma once

#include <string>
#include <vector>

class Console;

// The family handler: the verb after "task." (or the word after "task"),
// trimmed and lower-cased ("", "help" and "?" give the help text), and the
// argument text.
std::string TaskGrammar(Console& console, const std::string& verb, const std::string& args);

// The help text: "OK: task grammar —" and one line per verb, joined by LF.
std::string TaskHelpText();

// Hands TaskGrammar to the interpreter's family table.
void InstallTaskGrammar();

// What the verbs get: the console, the fields of the arguments (as many as
// the verb's row names; the last takes the rest of the text) and who calls.
struct TaskCall {
  Console& console;
  std::vector<std::string> fields;
  std::string caller;   // the caller's turn identity
  bool anySeat = false;  // the caller may name any seat
};

// The verbs (task_grammar_verbs.cpp); each expects its fields present as its
// row requires.
std::string TaskCreate(TaskCall& call);
std::string TaskLeaf(TaskCall& call);
std::string TaskState(TaskCall& call);
std::string TaskToken(TaskCall& call);
std::string TaskAssign(TaskCall& call);
std::string TaskAdvance(TaskCall& call);
std::string TaskComplete(TaskCall& call);
std::string TaskArchive(TaskCall& call);
