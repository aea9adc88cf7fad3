// The thesaurus cache "abstract-words.dat" ("MRWABSW6"): the word trie and
// the web trie in pre-order, strings NUL-terminated, counts little-endian.
#pragma once

#include <string>

class AbstractWords;

class AbstractWordsCache {
 public:
  // Fills the empty tries from the bytes; a foreign or short file loads what
  // its complete parts hold. Called before the object is shared.
  static void Load(AbstractWords& words, const std::string& bytes);
  // The whole file into out (replacing what it held, keeping its
  // capacity), re-encoding only the subtrees changed since the last call;
  // the caller holds saveMutex and treeLock shared.
  static void Serialize(const AbstractWords& words, std::string& out);
};
