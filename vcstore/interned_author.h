// The author of a version, held as a pointer to one shared copy of the name
// field. A store holds a record per version of every file, and nearly all of
// them name one of a few authors: a pointer costs 8 bytes where the field
// costs 40. The field's bytes (what a node serializes) are unchanged.
//
// Interned fields live as long as the process (authors are few: the
// stores' authors, the seats acting on them, the names in history lines),
// so a reference handed out never dangles. The table is guarded by its own
// mutex; a thread first checks the field it interned last, so a run of
// records by one author (a load) takes no lock.
#pragma once

#include <array>
#include <cstdint>

// Who made a version: at most 39 bytes of the name, the rest zero bytes.
using AuthorField = std::array<char, 40>;

class InternedAuthor {
 public:
  InternedAuthor() = default;
  // Implicit: a record's author is assigned a field as before.
  InternedAuthor(const AuthorField& field) : held_(Intern(field)) {}

  const AuthorField& field() const { return held_ != nullptr ? *held_ : Zero(); }
  operator const AuthorField&() const { return field(); }

  // One interned copy per distinct field: equal fields, equal pointers.
  friend bool operator==(const InternedAuthor& a, const InternedAuthor& b) { return a.held_ == b.held_; }

 private:
  static const AuthorField& Zero();
  // Null for the all-zero field (no author).
  static const AuthorField* Intern(const AuthorField& field);

  const AuthorField* held_ = nullptr;
};
