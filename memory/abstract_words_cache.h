// The thesaurus cache "abstract-words.dat" ("MRWABSW6"): the word trie and
// the web trie in pre-order, strings NUL-terminated, counts little-endian.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class AbstractWords;

class AbstractWordsCache {
 public:
  // Fills the empty tries from the bytes; a foreign or short file loads what
  // its complete parts hold. Called before the object is shared.
  static void Load(AbstractWords& words, const std::string& bytes);
  // Reads up to size bytes of the file into buffer: the count, 0 at its
  // end, below 0 on a failure (taken as the end).
  using Pull = std::function<long(char* buffer, std::size_t size)>;
  // The same, pulling the file's bytes a block at a time.
  static void Load(AbstractWords& words, const Pull& pull);
  // The file's bytes as chunks in order: strings of its own and the kept
  // encodings of the subtrees, which stay valid until the next encoding
  // (the save writes them one after the other, with no copy of the whole
  // file held beside the thesaurus).
  struct Chunks {
    std::deque<std::string> own;
    std::vector<const std::string*> order;
    // When set, every chunk is handed to it in order as soon as it is
    // whole, and neither `order` nor the kept encodings keep it: the last
    // save of a process holds no copy of the file beside the thesaurus.
    std::function<void(const std::string& chunk)> stream;
    // Streaming: the encoding of the subtree being written.
    std::string scratch;
    // A string of its own at the end, to append to.
    std::string& Tail();
    // A kept encoding, next in order.
    void Add(const std::string& chunk);
    // Streaming: hands over what Tail holds.
    void Flush();
  };
  // The whole file as chunks, re-encoding only the subtrees changed since
  // the last call (all of them after a streamed call); the caller holds
  // saveMutex and treeLock shared.
  static void Encode(const AbstractWords& words, Chunks& out);
  // Encode, joined into out (replacing what it held).
  static void Serialize(const AbstractWords& words, std::string& out);
};
