// Writes a memory context made of memos the project did not write itself:
// N memos of about 32 words drawn by a Zipf law (exponent 1) from a
// vocabulary of made-up nouns, each memo filed under one of N/10 topics.
// With --prose the memos are real prose instead: short notes of 20 to 40
// words (a length drawn evenly) cut from the sentences of the machine's own
// manual pages, documentation and source comments (bench/memory_prose.h),
// filed under 3 topics per 10 memos, so their words are ones the thesaurus
// knows and most topics hold few memos.
// The journal is written as the memory verbs would have written it, memo by
// memo (keywords: the text's tokens), so any build of mw opens it; beside it
// goes the SQL that builds an FTS5 table of the same memos.
//
// Run: build-rel/bench/bench_memory_corpus --root=DIR [--memos=100000]
//        [--nouns=20000] [--words=32] [--seed=61] [--context=corpus] [--prose]
//        [--topics=N]   (default: a tenth of the memos, with --prose 3 in 10)
// Writes DIR/.contexts/<context>/data.mem and context.id, and DIR/fts.sql.
// Deterministic: the same options give the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/memory_bench.h"
#include "bench/memory_prose.h"
#include "memory/journal_format.h"
#include "memory/registry.h"
#include "memory/tokens.h"
#include "memory/word_ids.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"

namespace {

// Nouns of two to four syllables (consonant, vowel, sometimes a closing
// consonant), each once; none is a stop word, all are a-z.
std::vector<std::string> MakeNouns(std::size_t count, std::mt19937_64& rng) {
  static const char* onsets[] = {"b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "r", "s",
                                 "t", "v", "w", "z", "br", "cl", "dr", "gr", "pl", "st", "tr", "sh"};
  static const char* vowels[] = {"a", "e", "i", "o", "u", "ai", "ea", "ou"};
  static const char* codas[] = {"", "", "", "n", "r", "s", "t", "l", "m", "x"};
  std::unordered_set<std::string> seen;
  std::vector<std::string> nouns;
  nouns.reserve(count);
  while (nouns.size() < count) {
    std::string word;
    const int syllables = 2 + static_cast<int>(rng() % 3);
    for (int s = 0; s < syllables; ++s) {
      word += onsets[rng() % std::size(onsets)];
      word += vowels[rng() % std::size(vowels)];
      if (s == syllables - 1 || rng() % 4 == 0) word += codas[rng() % std::size(codas)];
    }
    if (seen.insert(word).second) nouns.push_back(word);
  }
  return nouns;
}

// Ranks 0..n-1 with P(rank k) proportional to 1/(k+1).
class Zipf {
 public:
  explicit Zipf(std::size_t n) : cumulative_(n) {
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) cumulative_[k] = sum += 1.0 / double(k + 1);
    for (double& c : cumulative_) c /= sum;
  }
  std::size_t operator()(std::mt19937_64& rng) const {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    const auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), u);
    return std::min<std::size_t>(at - cumulative_.begin(), cumulative_.size() - 1);
  }

 private:
  std::vector<double> cumulative_;
};

}  // namespace

int main(int argc, char** argv) {
  const bench_memos::Args args(argc, argv);
  const std::string root = args.Text("root");
  if (root.empty()) {
    std::fprintf(stderr, "usage: %s --root=DIR [--memos=N] [--nouns=N] [--words=N] [--seed=N] [--context=NAME] [--prose] [--topics=N]\n",
                 argv[0]);
    return 2;
  }
  const std::size_t memos = args.Count("memos", 100000), nounCount = args.Count("nouns", 20000);
  const std::size_t words = args.Count("words", 32);
  const std::string context = args.Text("context", "corpus");
  const std::uint64_t seed = args.Count("seed", 61);
  std::mt19937_64 rng(seed);
  const bool prose = args.Flag("prose");
  const std::vector<std::string> nouns = prose ? std::vector<std::string>() : MakeNouns(nounCount, rng);
  const Zipf zipf(std::max<std::size_t>(1, nouns.size()));
  const std::vector<std::string> sentences = prose ? bench_prose::Sentences(seed) : std::vector<std::string>();
  if (prose && sentences.empty()) {
    std::fprintf(stderr, "no prose found under the machine's documentation folders\n");
    return 1;
  }
  std::size_t nextSentence = 0, reused = 0;
  // The words of the sentences in their shuffled order, 20 to 40 of them a
  // memo, a memo ending where its count does (mid-sentence, as a note
  // often does); the sentences start over only when all are used.
  auto proseMemo = [&](std::string& text) {
    const std::size_t wanted = 20 + rng() % 21;
    std::size_t count = 0;
    while (count < wanted) {
      if (nextSentence == sentences.size()) {
        nextSentence = 0;
        ++reused;
      }
      const std::string& sentence = sentences[nextSentence++];
      for (std::size_t at = 0; at < sentence.size() && count < wanted; ++count) {
        std::size_t end = sentence.find(' ', at);
        if (end == std::string::npos) end = sentence.size();
        if (!text.empty()) text += ' ';
        text.append(sentence, at, end - at);
        at = end + 1;
      }
    }
  };

  SetDataRootOverride(root);
  const std::string folder = ContextFolderOf(context);
  if (!MakeDirectories(folder)) {
    std::fprintf(stderr, "cannot make %s\n", folder.c_str());
    return 1;
  }
  std::string journal(kJournalMagic, kJournalMagicSize);
  std::vector<bench_memos::Memo> all;
  all.reserve(memos);
  const std::size_t topics = std::max<std::size_t>(1, args.Count("topics", prose ? memos * 3 / 10 : memos / 10));
  for (std::size_t i = 0; i < memos; ++i) {
    bench_memos::Memo memo;
    memo.topic = "topic " + std::to_string(rng() % topics);
    if (prose) {
      proseMemo(memo.text);
    } else {
      for (std::size_t w = 0; w < words; ++w) {
        if (w > 0) memo.text += ' ';
        memo.text += nouns[zipf(rng)];
      }
      memo.text += '.';
    }
    journal += EncodeRecord(0, memo.text, memo.topic, StripToTokens(memo.text), {});
    all.push_back(std::move(memo));
  }
  const bool written = platform::WriteWholeFile(JoinPath(folder, "data.mem"), journal, 0600).ok() &&
                       platform::WriteWholeFile(JoinPath(folder, "context.id"), context + "\n", 0600).ok() &&
                       platform::WriteWholeFile(JoinPath(root, "fts.sql"), bench_memos::FtsBuildScript(all)).ok();
  if (!written) {
    std::fprintf(stderr, "cannot write the corpus under %s\n", root.c_str());
    return 1;
  }
  if (prose) {
    WordIds vocabulary;
    for (const bench_memos::Memo& memo : all) {
      for (const std::string& token : StripToTokens(memo.text)) vocabulary.Intern(token);
    }
    std::unordered_set<std::string> filed;
    for (const bench_memos::Memo& memo : all) filed.insert(memo.topic);
    std::printf("%zu memos of real prose under %zu topics (%zu sentences found, used %zu times over), %zu distinct words, "
                "journal %.1f MB\n",
                memos, filed.size(), sentences.size(), reused + 1, vocabulary.size(), journal.size() / 1048576.0);
  } else {
    std::printf("%zu memos, %zu nouns, journal %.1f MB\n", memos, nouns.size(), journal.size() / 1048576.0);
  }
  return 0;
}
