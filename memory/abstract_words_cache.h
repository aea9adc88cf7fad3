// The thesaurus cache "abstract-words.dat" ("MRWABSW6"): the word trie and
// the web trie in pre-order, strings NUL-terminated, counts little-endian.
#pragma once

#include <deque>
#include <string>
#include <vector>

class AbstractWords;

class AbstractWordsCache {
 public:
  // Fills the empty tries from the bytes; a foreign or short file loads what
  // its complete parts hold. Called before the object is shared.
  static void Load(AbstractWords& words, const std::string& bytes);
  // The file's bytes as chunks in order: strings of its own and the kept
  // encodings of the subtrees, which stay valid until the next encoding
  // (the save writes them one after the other, with no copy of the whole
  // file held beside the thesaurus).
  struct Chunks {
    std::deque<std::string> own;
    std::vector<const std::string*> order;
    // A string of its own at the end, to append to.
    std::string& Tail();
  };
  // The whole file as chunks, re-encoding only the subtrees changed since
  // the last call; the caller holds saveMutex and treeLock shared.
  static void Encode(const AbstractWords& words, Chunks& out);
  // Encode, joined into out (replacing what it held).
  static void Serialize(const AbstractWords& words, std::string& out);
};
