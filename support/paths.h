// Path text: taking paths apart, joining them, cleaning what a user typed,
// comparing and keying them, making them full or canonical. Paths are UTF-8
// byte strings; "/" is the only separator ("\" is an ordinary name byte) and
// paths compare byte for byte, since "A.txt" and "a.txt" are two files.
// Everything here is pure text work except FullPathName and
// ResolveAbsolutePath (which read the current, the caller's or the
// executable's folder)
// and CanonicalPathKey (which also looks at the disk). Nothing fails.
#pragma once

#include <string>
#include <string_view>

// "" + b is b, a + "" is a; a ending in "/" is concatenated as is, else
// a + "/" + b. b is not inspected: "a" and "/b" give "a//b".
std::string JoinPath(const std::string& first, const std::string& second);

// The text after the last "/" ("" when the path ends in "/"); the whole path
// when it holds none.
std::string BaseName(const std::string& path);

// The text before the last "/"; "" when the path holds no "/" or its only
// "/" is the first byte ("/x" gives ""); "a/b/" gives "a/b".
std::string ParentPath(const std::string& path);

// A leading "/".
bool IsAbsolutePath(const std::string& path);

// Empty, or nothing a reader can see: only white space, invisible, format
// and control characters (IsBlankText, support/unicode_text.h: a blank, a
// tab, U+00A0, U+200B, U+FEFF ...), as a whole or in one of its "/"
// separated names ("notes/\u00a0"). No path at all, whatever door it came
// through; never a name to make a file of. Defined in blank_path.cpp.
bool IsBlankPath(const std::string& path);

// Whether an empty path element given to the verb (its family, "fsvctl",
// and its canonical name, "emit") means the whole store rather than no path
// at all. A table in blank_path.cpp names these verbs; only an element with
// no text at all counts: a blank one still names nothing.
bool EmptyPathMeansWhole(std::string_view family, std::string_view verb);

// The text holds "/" or ".".
bool LooksLikePath(const std::string& text);

// Every trailing "/" removed ("/" becomes "").
std::string StripTrailingSeparators(std::string path);

// The path with one trailing "/" dropped when it is longer than one byte
// ("a//" gives "a/", "/" stays). "\" is a name byte and stays.
std::string ToForwardSlashes(std::string path);

// Trimmed, then one pair of surrounding double quotes removed and the
// inside trimmed again. Single quotes and trailing separators stay.
std::string UnquoteArg(std::string text);

// A cleaned user-typed path: trimmed; one pair of matching surrounding quotes
// (double or single) removed and trimmed again; then trailing "/" removed
// while the text is longer than three bytes ("ab/" stays, "abc/" is "abc").
std::string NormalizePathArg(std::string text);

// NormalizePathArg; "" stays ""; a relative path is joined to the caller's
// folder (CallerContext: the folder the client forwarded with its line, or
// the local road's own) when one is set, else to the executable's folder,
// never to the resident's current folder; then FullPathName and
// NormalizePathArg again.
std::string ResolveAbsolutePath(const std::string& path);

// The path made absolute against the process's current folder, with "." and
// ".." segments and runs of "/" resolved as text (the disk is not asked, so
// links are not followed); ".." at the root stays at the root; a trailing
// "/" is kept. A relative path while the current folder is unavailable comes
// back unchanged.
std::string FullPathName(const std::string& path);

// Byte-for-byte equality. The name stays for the callers that compare paths;
// on Linux letter case is part of a file name.
bool PathEqualsNoCase(const std::string& a, const std::string& b);

// True when the path lies strictly inside the root: longer than the root
// plus one byte, starting with the root's bytes followed by "/". rest, when
// given, receives the text after that "/". The root is expected without a
// trailing "/"; a path equal to the root (or the root plus "/") is not inside.
bool IsUnderRoot(const std::string& path, const std::string& root, std::string* rest = nullptr);

// The comparison key of a path: runs of "/" collapsed into one. No case
// folding.
std::string PathKey(const std::string& path);

// The PathKey of the path's canonical form: FullPathName, then the longest
// prefix that exists resolved by the disk (links followed), followed by the
// rest as typed. Two spellings of one location (relative or full, through a
// link, with "//" or "..") give the same key, also when the end of the path
// does not exist yet.
std::string CanonicalPathKey(const std::string& path);

// Whether a path from outside may be joined below a root: relative, made of
// "/"-separated segments none of which is empty, "." or "..", and free of
// NUL bytes. The one check every door applies before joining.
bool IsSafeRelativePath(const std::string& path);
