// The history log: one text line per event in the life of a versioned file,
// appended to ".directory_evolution_log" in the mirror folder of the file's
// mirror copy, and the timeline that merges those logs in time order.
//
// Line: local time "YYYY-MM-DD hh:mm:ss", path, verb, author ("?" when
// empty), version, separated by tabs and ended by a line feed; a line of a
// version that has bytes adds a sixth field, "digest=" and sixteen hex
// digits: BytesDigest of those bytes, which every later read of the
// version's copies is checked against (lines written before carry none, and
// their copies are judged by their size alone). Verbs: create,
// modify, delete, move, restore, reconcile-stranded-lock, mirror-fail, and
// the markers below (moves, tombstone copies).
//
// A path is written with every byte below 0x20 (TAB, LF, CR, NUL ...) as
// "\xNN" (two upper-case hex digits), so a file name found on disk can
// never split a line or a field and forge a row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vcstore/node.h"

class VcStore;

// Appends one line in a single write (whole even when several processes
// append). Called with the store lock held, after the event was carried out.
// A file without a mirror copy gets no line (true). False when the line
// could not be written: callers that record a version take it back then.
// A line is on disk when the call returns (fsync of the log, and of its
// folder when the log or the folder is new); a thread that defers its
// syncs (platform::DeferredSyncs) notes them instead and makes the line
// durable at its flush, before anyone is told "OK".
bool AppendHistoryLine(const VcStore& store, const std::string& path, const std::string& verb,
                       const std::string& author, std::uint32_t version);

// The text with every byte below 0x20 written as "\xNN"; other bytes
// unchanged.
std::string EscapeLogField(const std::string& text);
// The other way, exactly: every "\xNN" of a control byte (00 to 1F) back
// to its byte; any other "\x.." is text of the name and stays.
std::string UnescapeLogField(const std::string& field);

// The author as a line holds it: "?" for none, else escaped as a path is.
std::string LoggedAuthor(const std::string& author);

// The same line stamped with the version's own time rather than the moment
// of the append, so that the log and the version agree to the second.
bool AppendHistoryLineAt(const VcStore& store, const std::string& path, const std::string& verb,
                         const std::string& author, std::uint32_t version, const DateTimeField& when);
// The line of the file's current version: its author, time, number and,
// when it has bytes, their digest.
bool AppendVersionLine(const VcStore& store, const mrw::File& file, const std::string& verb);
// One line as AppendHistoryLineAt writes it, line feed included; with a
// digest, the line of a version whose bytes have it.
std::string FormatHistoryLine(const std::string& path, const std::string& verb, const std::string& author,
                              std::uint32_t version, const DateTimeField& when,
                              std::optional<std::uint64_t> digest = std::nullopt);
// The digest field's text ("digest=" and sixteen lower-case hex digits),
// and the other way: false for any other text.
std::string DigestFieldText(std::uint64_t digest);
bool ParseDigestField(std::string_view field, std::uint64_t& digest);
// Whether lines must be durable before the append returns, or may be lost
// to a power cut because the next load writes them again (lines a load
// infers from what it finds on disk): those skip the syncs.
enum class LineSync { kDurable, kRebuildable };
// Appends lines made by FormatHistoryLine (all of the path's folder) in one
// write. False when they could not be written (or the path has no mirror).
bool AppendHistoryLines(const VcStore& store, const std::string& path, const std::string& lines,
                        LineSync sync = LineSync::kDurable);
// The same for the log of a folder already known (a mirror folder or an
// aside): the folder is made when missing, and a link or FIFO planted at the
// log's name is set aside as for every line above. False when the lines
// could not be written (or made durable).
bool AppendLogLinesIn(const std::string& folder, const std::string& lines, LineSync sync = LineSync::kDurable);

// The marker lines of a move. The destination's log gets "carried-from:<S>"
// before the lines it carries from the source S, and the source's log
// "moved-to:<D>" where its chain left; both carry the same move number in
// the version field, so the load finds, for every carried version, the copy
// the source keeps of it (copies never move). Paths are written escaped.
std::string CarriedFromVerb(const std::string& source);
std::string MovedToVerb(const std::string& destination);
// Whether the verb is such a marker; `escapedPath` gets the path it names
// as written.
bool IsCarriedFromVerb(std::string_view verb, std::string* escapedPath = nullptr);
bool IsMovedToVerb(std::string_view verb, std::string* escapedPath = nullptr);

// The marker line of a tombstone that is a second copy of a version. A
// file whose last version has no copy in its own mirror (a move carried it
// in; its copy stays with the source) keeps its working file as its
// tombstone when it is deleted, so that copy is an extra one in the path's
// chain, and stays one once it is archived. The line, written right after
// the tombstone is in place and holding that version's number, tells the
// load which copy of the chain it is.
inline constexpr const char kTombstoneCopyVerb[] = "tombstone-copy";

// Whether the verb's line names a version of its path (create, modify,
// restore, move, delete), not a marker or a note.
bool IsVersionVerb(std::string_view verb);

// One line of a log as the loader reads it back.
struct HistoryEvent {
  std::string verb;
  std::string author;  // "" where the line says "?"
  DateTimeField when{};
  std::uint32_t version = 0;
  std::optional<std::uint64_t> digest;  // of the version's bytes, where the line names one
};
// The same line as views into the log's bytes, for a reader of many lines
// that keeps the bytes while it looks at them (no copy per field).
struct HistoryLineView {
  std::string_view verb;
  std::string_view author;  // empty where the line says "?"
  DateTimeField when{};
  std::uint32_t version = 0;
  bool hasDigest = false;
  std::uint64_t digest = 0;  // of the version's bytes, when hasDigest
};
// One line (without its line feed; a CR before it is dropped) parsed as
// the loader reads it: false when it does not parse (see below).
bool ParseHistoryLine(std::string_view line, std::string_view& path, HistoryLineView& event);
// Calls take(path as spelled, line) for every line of a log's bytes that
// parses, in order.
template <typename Take>
void ForEachHistoryLine(std::string_view bytes, Take&& take) {
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    const std::string_view line = bytes.substr(0, lf);
    bytes = lf == std::string_view::npos ? std::string_view() : bytes.substr(lf + 1);
    std::string_view path;
    HistoryLineView event;
    if (ParseHistoryLine(line, path, event)) take(path, event);
  }
}
// A log's bytes; a link or a FIFO at its name is never read (nor waited on).
bool ReadHistoryLog(const std::string& log, std::string& bytes);
// The lines of every log of the mirror, by path as the lines spell it
// (EscapeLogField of the path), each path's lines in the order they were
// appended. Lines that do not parse (a time that is not
// "YYYY-MM-DD hh:mm:ss", a version that is not a decimal number) are left
// out. A path holding tabs reads back whole: the last three fields are taken
// from the end of the line (after a digest field, which is the last). Authors read back escaped as they were written.
std::unordered_map<std::string, std::vector<HistoryEvent>> ReadHistoryEvents(const std::string& mirrorBase);
// The same for the logs at and below any folder laid out like the mirror
// (an aside, mirror_places.h): `take` gets (escaped path, event) per line.
void ReadEventsBelow(const std::string& base,
                     const std::function<void(const std::string& path, HistoryEvent& event)>& take);
// The lines of one path, from the one log its lines go to.
std::vector<HistoryEvent> ReadPathEvents(const VcStore& store, const std::string& path);

// Every log line at and below the folder (relative to the store's root; ""
// for the whole store), CR-free and non-empty, stably sorted in ascending
// byte order, each followed by a line feed. "" when the mirror or the folder
// does not exist. Reads without any lock.
std::string ReadTimeline(const VcStore& store, const std::string& folder);

// Appends the paths, relative to the base folder, of every history log at and
// below the relative folder. Folders whose names begin with "." (archive
// folders) are not entered; symbolic links are never followed.
void FindEvolutionLogs(const std::string& baseFolder, const std::string& relativeFolder,
                       std::vector<std::string>& out);
