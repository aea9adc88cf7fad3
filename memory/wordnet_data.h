// The read-only thesaurus data file "wordnet-1.dat" ("MRWROGET" version 2):
// for each headword (a-z 0-9 only, sorted by unsigned bytes) a list of
// related words, the first SEM-count of them semantic, the rest thematic.
// The file is read once, to check it and to keep its headwords; the
// related words stay in the file and a lookup reads the list of the word it
// found (a tenth of the file held rather than all of it: the thesaurus
// looks up each new word once, and the file stays open for that).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class WordNetData {
 public:
  // Reads and checks the file; an empty path, a file that cannot be read or
  // fails a check leaves the data not loaded (every lookup answers nothing).
  explicit WordNetData(const std::string& path);
  // The checks on bytes already read, which are then kept and looked up in
  // place; for tests.
  static WordNetData FromBytes(std::string bytes);
  WordNetData(WordNetData&&) noexcept;
  ~WordNetData();

  bool loaded() const { return loaded_; }
  const std::string& title() const { return title_; }
  std::uint32_t entryCount() const { return entryCount_; }

  // Appends the related words of the word to the two lists, in file order.
  // Never fails; a word outside a-z 0-9, empty, longer than 255 bytes or not
  // in the file leaves the lists unchanged. Read-only: safe from any thread.
  void Lookup(const std::string& word, std::vector<std::string>& sem, std::vector<std::string>& them) const;

 private:
  struct Entry {
    std::uint32_t headwordOffset;  // in headwords_
    std::uint8_t headwordLength;
    std::uint8_t semCount;
    std::uint16_t relatedCount;
    std::uint32_t relatedOffset;  // in the file's pool
    std::uint32_t relatedBytes;   // its list's bytes, NULs included
  };
  struct OpenFile;
  WordNetData();
  // Checks the file's bytes and keeps the table and headwords.
  void Parse(const std::string& bytes);
  // The same in one sweep of the open file, a few blocks held at a time;
  // false (nothing kept) when the file is not laid out in order or changes
  // meanwhile, and Parse of the whole file decides.
  bool ParseInOrder(OpenFile& file);
  // Keeps what a parse checked: from here on the data is loaded.
  void Keep(std::vector<Entry> entries, std::string headwords, std::uint64_t poolOffset, std::uint64_t poolSize,
            std::uint64_t count, std::string title);

  // FromBytes: the whole file; else empty and the lists are read from file_.
  std::string bytes_;
  std::unique_ptr<OpenFile> file_;
  std::string headwords_;
  std::vector<Entry> entries_;
  std::uint64_t poolOffset_ = 0;
  std::uint32_t poolSize_ = 0;
  std::uint32_t entryCount_ = 0;
  std::string title_;
  bool loaded_ = false;
};

// DataRoot()/_roget/wordnet-1.dat when a file or folder of that name exists,
// else ExeDirectory()/_roget/wordnet-1.dat whether it exists or not.
std::string WordNetPath();

// The process-wide data, built from WordNetPath() on the first call
// (concurrent first callers wait) and never reloaded; then its Lookup.
void WordNetLookup(const std::string& word, std::vector<std::string>& sem, std::vector<std::string>& them);
// Builds the process-wide data now rather than at the first lookup.
void PrepareWordNetLookup();
