// The record query "?( ... )": every file of the store the caller works in
// (its project, else the active store) seen
// as a record (an id, the path, keywords, flags and a body, read from a
// small front matter between "---" lines), and the records for which the
// query tree holds. A record's path is the file's name as the caller names
// it (ListedName, interpreter/caller_place.h): a path pattern is matched
// against the name the answer prints.
//
// Three roads reach it: a "?(" line on the command-line road and the plain
// file-search words (QueryCommand), and a query used as a value inside a
// script (QueryStoreRecords through the console's queryIds callable). Other
// doors (the MCP find tool) call QueryCommand as the plain words do.
//
// Locking: both forms run under the console's interpreter lock (or alone on
// the command-line road) and hold that store's lock for the whole
// scan, so check-ins and the watcher of that store wait for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/value.h"

class Console;
namespace mrw {
struct qnode;
}

// One store file as a record. Built per file per query and dropped after the
// test.
struct QueryRecord {
  std::string id;                      // front-matter name, else the path's base name
  std::string path;                    // the store path
  std::vector<std::string> keywords;   // words of id, then new words of the base name
  std::vector<std::string> flags;      // words of metadata/type lines, then "deleted"
  std::string body;                    // the text after the front matter, else all of it
  std::uint8_t deleted = 0;            // newest version is a tombstone
  std::vector<std::string> registers;  // what "$N" reads
};

// Reads the record of one file; registers stay empty. Never fails: a missing,
// malformed or unclosed front matter still gives a record.
QueryRecord ParseRecordHeader(const std::string& path, std::string_view text, bool tombstone);

// The value of a query node for a record; null (or an unknown kind) is the
// bool false. Never fails.
Value EvaluateQnode(const mrw::qnode* node, const QueryRecord& record);

// The body test: with "*" or "?" in the pattern a glob with stars added at
// both ends, else a substring search with ASCII letters folded. The empty
// pattern always matches.
bool GlobContains(const std::string& text, const std::string& pattern);

// The command form: answers "OK: no match" or "OK: <n> match(es)" and one
// line per match ("  id  [flags]  <path>"), and, when it is the outermost
// command of the line, records the turn "?( <printed tree> )" with the
// matching ids as tokens. Takes the tree over. A null tree answers
// "ERROR: empty query"; a tree deeper than kMaxTreeDepth is refused; both
// record no turn.
std::string QueryCommand(Console& console, mrw::qnode* tree);

// The script form: the ids of the matching records of that store, in
// path order. No text, no turn; the tree stays the caller's.
std::vector<std::string> QueryStoreRecords(Console& console, const mrw::qnode* tree,
                                           const std::vector<std::string>& registers);
