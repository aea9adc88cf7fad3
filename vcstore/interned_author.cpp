#include "vcstore/interned_author.h"

#include <mutex>
#include <string_view>
#include <unordered_map>

namespace {

std::string_view KeyOf(const AuthorField& field) { return std::string_view(field.data(), field.size()); }

// Every interned field, keyed by its 40 bytes (the key views the stored
// field). Entries are never removed: the addresses are handed out for good.
struct AuthorTable {
  std::mutex lock;
  std::unordered_map<std::string_view, const AuthorField*> fields;  // guarded by lock; values owned
};

AuthorTable& Table() {
  static AuthorTable* table = new AuthorTable();  // never destroyed: records may outlive static teardown
  return *table;
}

}  // namespace

const AuthorField& InternedAuthor::Zero() {
  static const AuthorField zero{};
  return zero;
}

const AuthorField* InternedAuthor::Intern(const AuthorField& field) {
  if (field == Zero()) return nullptr;
  thread_local const AuthorField* last = nullptr;
  if (last != nullptr && *last == field) return last;
  AuthorTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.fields.find(KeyOf(field));
  if (found == table.fields.end()) {
    const AuthorField* stored = new AuthorField(field);
    found = table.fields.emplace(KeyOf(*stored), stored).first;
  }
  last = found->second;
  return last;
}
