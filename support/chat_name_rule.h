// What a chat member's name may be, and when two names are one. A name is
// read by people (the roster, a line's sender, a direct message's sender)
// before any code compares it, so the rule goes by what a name looks like:
//
// - a name holds no control, invisible (format, zero-width, blank-like) or
//   direction character, and is well-formed UTF-8: each would make it draw
//   as another name, or not at all;
// - an outside peer's name never begins with "-" (it would read as an
//   option where a name is spliced into a command line) and holds no "/"
//   or ".." (a path). This account's own clients may use them: their names
//   reach files only through SafeFileKey, and tools of this account rely on
//   owners such as "a/b";
// - two names are one when their skeletons are equal: ASCII letters folded,
//   and the Cyrillic, Greek and full-width letters that look like Latin
//   ones read as those (a small table, not the full confusables list). So a
//   look-alike of a live name is that name, held by its holder, and a
//   look-alike of a reserved name is reserved.
//
// The chat (its live holders) and the node tree and crews (the names they
// hold, support/reserved_names.h) are the callers; this file is the rule.
// Pure text work except ChatNameFault, which asks the reserved caller names
// (support/caller_names.h) and takes no lock.
#pragma once

#include <string>

// The name as a reader sees it: ASCII letters lower-cased and every letter
// of the look-alike table replaced by the lower-case Latin letter it looks
// like; all else, ill-formed bytes included, unchanged.
std::string NameSkeleton(const std::string& name);

// Whether two names read alike: the one comparison every holder check uses.
bool SameChatName(const std::string& a, const std::string& b);

// The name with every character a reader cannot see for what it is
// (controls, invisible and direction characters, U+FFFD) written as
// "<U+XXXX>" and every ill-formed byte as "<0xXX>": for messages about a
// name, which must show the name that was refused.
std::string VisibleName(const std::string& name);

// Why the characters of the name make it unfit, "" when they do not:
// ill-formed UTF-8 (or the U+FFFD that repaired it), a control, invisible or
// direction character. The reason shows the name as VisibleName does and
// names the character.
std::string NameCharacterFault(const std::string& name);

// NameCharacterFault, then a leading "-", a "/" or a "..": the whole shape
// an outside peer's name must have.
std::string NameShapeFault(const std::string& name);

// Who asks for a name: the person's own page (proven by the connection, not
// by the name), another client of this machine, or a peer outside it.
enum class NameAsker { kOperatorPage, kLocal, kOutsidePeer };

// Why the asker may not take the name, "" when it may as far as the name
// itself goes: NameShapeFault for an outside peer, NameCharacterFault for
// this machine's clients, then a reserved caller name or a look-alike of
// one ("operator" itself is the operator's page's alone). Who holds the
// name now (live members, polls, bot folders, the resident's structures) is
// the chat's holder check, which compares with SameChatName.
std::string ChatNameFault(const std::string& name, NameAsker asker);
