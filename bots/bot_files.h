// The files of a bot home as the bots pane sees them: a checked relative
// path, the listing, reading a file or one of its earlier versions, and
// writing it while keeping the old content as the next numbered version.
//
// Versions of a file F in folder D live in D/.F.oldversions/F.xx<n>, n from
// 1 (the oldest kept). Every name beginning with "." is hidden from the
// listing and refused as a path, so versions are reached only by number.
// A bot can plant links in its home: no link is followed (along the way or
// as the file) or listed. Writes through WriteBotFile take turns (one lock
// for all bot files), so numbering never loses a version between writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bots/bot_answer.h"

inline constexpr std::size_t kBotPathLimit = 200;
inline constexpr int kBotListDepth = 4;
inline constexpr std::size_t kBotReadLimit = 262144;

// Checks and normalises a relative bot path in place ("\" read as "/"):
// refused when empty or over 200 bytes, holding ".." anywhere, ":" or a NUL,
// starting with "/", or with a component that starts with "."; repeated
// "/" collapse. False leaves the path as it was.
bool NormalizeBotRelativePath(std::string& path);

// Appends the relative paths of the regular files below `rel` (empty: the
// root), entering folders to depth 4, skipping dot entries and links.
void ListFilesRecursive(const std::string& root, const std::string& rel, std::vector<std::string>& out, int depth);

// The number of regular files D/.F.oldversions/F.xx* of the file path.
int ListBotFileVersions(const std::string& fullPath);

// Whether the name is a bot whose home is a real folder (not a link).
bool BotHomeExists(const std::string& name);

// {"ok":true,"name","files":[{"path","size","versions"}]} of the home,
// sorted by the paths' backslash form; re-seeds a home without init.md
// first when `reseed`. Empty when the bot has no home.
std::string BotFilesJson(const std::string& name, bool reseed);


// GET /bots/file for a loopback peer: the file or version `version` (empty:
// the current content) of the home path `rawPath`.
BotAnswer ReadBotFile(const std::string& name, const std::string& rawPath, const std::string& version);

// POST /bots/file for a loopback peer: archives the current content as the
// next version (an exclusive create) and replaces the file atomically with
// the body. A failed archive or write is 500 "write failed" and leaves the
// file and its history as they were.
BotAnswer WriteBotFile(const std::string& name, const std::string& rawPath, const std::string& body);
