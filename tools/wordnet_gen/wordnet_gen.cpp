// wordnet_gen DICT_DIR OUT_FILE
//
// Converts a WordNet 3.0 dictionary folder (index.* and data.* as Debian's
// wordnet-base installs them) into the thesaurus data file "MRWROGET"
// version 2. Headwords are the index lemmas made only of a-z and 0-9, in
// unsigned byte order. For each headword the related words are first the
// other lemmas of its synsets (semantic), then the lemmas of the synsets
// that those synsets' pointers reach (thematic); lemmas are lower-cased,
// underscores become blanks, adjective position markers are dropped and no
// word is listed twice. The title holds the data set's name and licence.
//
// Exit status 0 when the file was written, 1 on a usage error, 2 when the
// input cannot be read or the output cannot be written.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct SynsetId {
  char file;  // 'n', 'v', 'a', 'r': which data.* file
  std::uint32_t offset;
  bool operator==(const SynsetId&) const = default;
};

struct SynsetIdHash {
  std::size_t operator()(const SynsetId& id) const { return (std::size_t(id.offset) << 2) ^ std::size_t(id.file); }
};

struct Synset {
  std::vector<std::string> lemmas;
  std::vector<SynsetId> pointers;
};

const char* const kPosNames[] = {"noun", "verb", "adj", "adv"};
const char kPosFiles[] = {'n', 'v', 'a', 'r'};

char FileOfPos(char pos) { return pos == 's' ? 'a' : pos; }

std::string CleanLemma(std::string lemma) {
  const auto paren = lemma.find('(');
  if (paren != std::string::npos) lemma.erase(paren);  // "(a)", "(p)", "(ip)"
  for (char& c : lemma) {
    if (c == '_') c = ' ';
    else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return lemma;
}

bool IsHeadword(const std::string& word) {
  if (word.empty() || word.size() > 255) return false;
  return std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool ReadData(const std::string& path, char file, std::unordered_map<SynsetId, Synset, SynsetIdHash>& synsets,
              std::string& licence) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("  ", 0) == 0) {
      // The licence header: "  N text"; only the first file's is kept.
      if (file == 'n') {
        std::istringstream header(line);
        std::string number, rest;
        header >> number;
        std::getline(header, rest);
        const auto start = rest.find_first_not_of(' ');
        const auto end = rest.find_last_not_of(' ');
        licence += start == std::string::npos ? "" : rest.substr(start, end - start + 1);
        licence += '\n';
      }
      continue;
    }
    const auto bar = line.find(" | ");
    std::istringstream fields(line.substr(0, bar));
    std::uint32_t offset = 0;
    std::string lexFile, type, countHex;
    if (!(fields >> offset >> lexFile >> type >> countHex)) continue;
    Synset synset;
    const unsigned long words = std::stoul(countHex, nullptr, 16);
    for (unsigned long i = 0; i < words; ++i) {
      std::string lemma, lexId;
      fields >> lemma >> lexId;
      synset.lemmas.push_back(CleanLemma(lemma));
    }
    unsigned pointerCount = 0;
    fields >> pointerCount;
    for (unsigned i = 0; i < pointerCount; ++i) {
      std::string symbol, pos, sourceTarget;
      std::uint32_t target = 0;
      fields >> symbol >> target >> pos >> sourceTarget;
      if (!pos.empty()) synset.pointers.push_back({FileOfPos(pos[0]), target});
    }
    synsets[{file, offset}] = std::move(synset);
  }
  return true;
}

bool ReadIndex(const std::string& path, char file, std::map<std::string, std::vector<SynsetId>>& headwords) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ' ') continue;
    std::istringstream fields(line);
    std::string lemma, pos;
    unsigned synsetCount = 0, pointerCount = 0;
    if (!(fields >> lemma >> pos >> synsetCount >> pointerCount)) continue;
    for (unsigned i = 0; i < pointerCount; ++i) {
      std::string symbol;
      fields >> symbol;
    }
    unsigned senseCount = 0, tagged = 0;
    fields >> senseCount >> tagged;
    if (!IsHeadword(lemma)) continue;
    auto& offsets = headwords[lemma];
    for (unsigned i = 0; i < synsetCount; ++i) {
      std::uint32_t offset = 0;
      if (fields >> offset) offsets.push_back({file, offset});
    }
  }
  return true;
}

void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xff));
}

void SetU32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = char((value >> (8 * i)) & 0xff);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: wordnet_gen DICT_DIR OUT_FILE\n";
    return 1;
  }
  const std::string dir = argv[1];
  std::unordered_map<SynsetId, Synset, SynsetIdHash> synsets;
  std::map<std::string, std::vector<SynsetId>> headwords;
  std::string licence;
  for (int i = 0; i < 4; ++i) {
    // A part of speech may be missing from a small dictionary; nouns may not.
    const bool data = ReadData(dir + "/data." + kPosNames[i], kPosFiles[i], synsets, licence);
    const bool index = ReadIndex(dir + "/index." + kPosNames[i], kPosFiles[i], headwords);
    if (i == 0 && !(data && index)) {
      std::cerr << "wordnet_gen: cannot read " << dir << "/index.noun and data.noun\n";
      return 2;
    }
  }

  std::string pool = "WordNet 3.0\n" + licence;
  const std::uint32_t titleLength = std::uint32_t(pool.size());
  std::string entries;
  for (const auto& [word, ids] : headwords) {
    std::vector<std::string> sem, them;
    std::set<std::string> seen{word};
    for (const SynsetId& id : ids) {
      auto it = synsets.find(id);
      if (it == synsets.end()) continue;
      for (const std::string& lemma : it->second.lemmas) {
        if (!lemma.empty() && seen.insert(lemma).second) sem.push_back(lemma);
      }
    }
    for (const SynsetId& id : ids) {
      auto it = synsets.find(id);
      if (it == synsets.end()) continue;
      for (const SynsetId& target : it->second.pointers) {
        auto reached = synsets.find(target);
        if (reached == synsets.end()) continue;
        for (const std::string& lemma : reached->second.lemmas) {
          if (!lemma.empty() && seen.insert(lemma).second) them.push_back(lemma);
        }
      }
    }
    // The entry's counts are one and two bytes wide.
    if (sem.size() > 255) {
      them.insert(them.begin(), sem.begin() + 255, sem.end());
      sem.resize(255);
    }
    if (sem.size() + them.size() > 65535) them.resize(65535 - sem.size());
    PutU32(entries, std::uint32_t(pool.size()));
    entries.push_back(char(word.size()));
    entries.push_back(char(sem.size()));
    const std::uint32_t related = std::uint32_t(sem.size() + them.size());
    entries.push_back(char(related & 0xff));
    entries.push_back(char(related >> 8));
    pool += word;
    PutU32(entries, std::uint32_t(pool.size()));
    for (const auto* list : {&sem, &them}) {
      for (const std::string& r : *list) {
        pool += r;
        pool.push_back('\0');
      }
    }
  }

  std::string file = "MRWROGET";
  PutU32(file, 2);
  PutU32(file, 0);  // the title opens the pool
  PutU32(file, titleLength);
  PutU32(file, std::uint32_t(headwords.size()));
  PutU32(file, 0);  // entry table offset, set below
  PutU32(file, 0);  // pool offset, set below
  PutU32(file, std::uint32_t(pool.size()));
  PutU32(file, 0);
  SetU32(file, 24, std::uint32_t(file.size()));
  file += entries;
  SetU32(file, 28, std::uint32_t(file.size()));
  file += pool;

  const std::string out = argv[2];
  const std::string temporary = out + ".tmp";
  {
    std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
    stream.write(file.data(), std::streamsize(file.size()));
    stream.close();
    if (!stream) {
      std::cerr << "wordnet_gen: cannot write " << temporary << "\n";
      std::remove(temporary.c_str());
      return 2;
    }
  }
  if (std::rename(temporary.c_str(), out.c_str()) != 0) {
    std::cerr << "wordnet_gen: cannot rename " << temporary << " to " << out << "\n";
    return 2;
  }
  std::cout << "wordnet_gen: " << headwords.size() << " headwords, " << file.size() << " bytes\n";
  return 0;
}
