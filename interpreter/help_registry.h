// The help registry: one constant row per user-facing command of the command
// language, and the renderings built from it. Every help text (the overview,
// a section, one command's entry, the full reference, and the translator's
// usage replies) is generated from these rows, so adding a row adds it to
// every help output and no rendering can drift from another.
//
// The console argument of the renderings is not read; it keeps them the same
// shape as the other command handlers. Nothing here has state or fails.
#pragma once

#include <span>
#include <string>

class Console;

struct HelpRow {
  const char* verb;     // the command word, lower case; the key of FormatHelpRow
  const char* section;  // "Files", "Version control", "Session", "Concurrency",
                        // "Inspect", "Query", "Shell" or "Bots"
  const char* what;     // one line on what the command does
  const char* example;  // how to use it (the "try:" line)
  const char* best;     // advice; may be empty
  // In what, example and best, "{root}" stands for the data root and
  // "{port}" for the resident's port; every rendering fills them in.
  // Whether the subsystem the command needs is in this build; null: always.
  // Every rendering marks a row that is not built with kNotBuiltMark.
  bool (*built)() = nullptr;
};

inline constexpr const char kNotBuiltMark[] = "  [not in this build yet]";

// Whether the row's command works in this build.
bool RowBuilt(const HelpRow& row);

// The rows in table order.
std::span<const HelpRow> HelpRegistry();

// The key under which a section is listed: "Files", "Version control",
// "Concurrency" and "Inspect" share "Filesystem"; every other section is its
// own key. Compared exactly.
std::string SectionKey(const std::string& section);

// "fs", "files", "file", "vc", "vctl", "versioncontrol", "version" and
// "sourcecontrol" name the "filesystem" topic; any other topic comes back
// unchanged. The topic is expected lower-cased.
std::string TopicAlias(const std::string& topic);

// "<verb> — <what>\n      try: <example>" (the mark after <what> when the
// row is not built) and, when the row has advice,
// "\n      best: <best>"; no leading blanks, no final newline. Empty when no
// row has exactly that verb.
std::string FormatHelpRow(Console& console, const std::string& verb);

// The whole registry under section headers, opening with "OK: ".
std::string FullHelpReference(Console& console);

// Help for a topic: "all" (and its synonyms) gives the full reference; an
// empty topic, "help" or "?" the overview; a section (or its alias) the
// section's rows; otherwise the help topic (help_topics.h) or else the entry
// of the command named by the topic's first word; otherwise an "ERROR: no
// help topic" line that lists the topics.
std::string HelpCommand(Console& console, const std::string& topic);
