// What a chat member's name may be, and when two names are one. A name is
// read by people (the roster, a line's sender, a direct message's sender)
// before any code compares it, so the rule goes by what a name looks like,
// by Unicode's own tables (support/unicode_text.h), not by a list of ours:
//
// - a name holds no control, invisible or direction character, and is
//   well-formed UTF-8: each would make it draw as another name, or not at
//   all. Invisible is by the character's properties (white space other
//   than the plain blank, default-ignorable, format characters) and U+2800,
//   the braille blank;
// - an outside peer's name is written in one script (Latin with Han and
//   kana, Bopomofo or Hangul counts as one; ASCII digits and punctuation go
//   with any) with digits of one number system, never begins with "-" (it
//   would read as an option where a name is spliced into a command line)
//   and holds no "/" or ".." (a path). This account's own clients may use
//   them: their names reach files only through SafeFileKey, and tools of
//   this account rely on owners such as "a/b";
// - two names are one when they read alike: put in NFC, their confusable
//   skeletons (UTS #39) are compared with case and compatibility forms
//   folded (NFKC_Casefold: full-width and mathematical letters are
//   letters), once folded after the skeleton ("ΜΧ", Greek capitals, reads
//   "MX") and once before it ("ДМИТРИЙ" is "дмитрий"). A capital I is drawn as an l and is
//   the capital of i, and a 1 is drawn as an l too, so i and l are one
//   letter: "aIice", "al1ce" and "ALICE" are all "alice". So a look-alike of
//   a live name is that name, held by its holder, and a look-alike of a
//   reserved name is reserved.
//
// The name registry (support/name_registry.h) and every holder it asks (the
// chat, bot folders, the node tree, crews) are the callers; this is the rule.
// Pure text work except ChatNameFault, which asks the reserved caller names
// (support/caller_names.h) and takes no lock.
#pragma once

#include <string>

// One of the two keys SameChatName compares, for callers that take a name
// apart as it reads (a crew and a seat's suffix): NFC, the skeleton, the
// case folded, the skeleton again, and every "i" written "l". Not for
// showing ("team" gives "tearn"). Ill-formed UTF-8 comes back unchanged.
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
// direction character. The reason calls the name by `what` ("name",
// "context name", ...), shows it as VisibleName does and names the
// character. Every name someone chooses that a page draws goes by it.
std::string NameCharacterFault(const std::string& name, const std::string& what = "name");

// NameCharacterFault, then more than one script or number system, a
// leading "-", a "/" or a "..": the whole shape an outside peer's name
// must have.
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
