// Memory search on the memory-core benchmark's memos (100,000, their filler
// drawn from the word-net lemmas so the thesaurus has relatives to find):
//
//   catch-up  opening the context hands every keyword to the thesaurus;
//             time until no job is in flight, and the most threads of the
//             process seen meanwhile (/proc/self/status, every 2 ms)
//   rungs     memory.keyword of one word with both rungs, against FTS5
//             MATCH of the word OR its relatives (bm25 order) in one
//             sqlite3 process
//   semantic  memory.semantic over 768-dim vectors (the query embedded by a
//             loopback stand-in), against a plain loop computing the same
//             cosines over the vectors held contiguously
//   fused     memory.keyword on the context with vectors (RRF)
//   save      the thesaurus cache written by a one-word burst, against
//             writing its bytes to a temporary file with fsync and rename
//
// Run: build/bench/bench_memory_search [--memos=N]. Needs the generated
// build/_roget/wordnet-1.dat and /usr/share/wordnet. One run, figures on
// standard output. MW_EMBED_SERVER=host:port also times the embedding
// call of a real embeddings server.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/memory_bench.h"
#include "interpreter/console.h"
#include "memory/abstract_words.h"
#include "memory/context.h"
#include "memory/embed_client.h"
#include "memory/memory_verbs.h"
#include "memory/registry.h"
#include "memory/semantic_search.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/roots.h"
#include "tests/cli/stand_in.h"

namespace {

using bench_memos::Clock;
using bench_memos::Generator;
using bench_memos::Memo;
using bench_memos::Ms;
using bench_memos::Percentile;
using bench_memos::Quote;
using bench_memos::Sqlite;

constexpr std::size_t kDims = 768;

// Lemmas of a-z only, at least three letters, shuffled with a fixed seed.
std::vector<std::string> WordNetVocabulary(std::size_t wanted) {
  std::set<std::string> lemmas;
  for (const char* part : {"noun", "verb", "adj", "adv"}) {
    std::ifstream index(std::string("/usr/share/wordnet/index.") + part);
    std::string line;
    while (std::getline(index, line)) {
      if (line.empty() || line[0] == ' ') continue;
      const std::string lemma = line.substr(0, line.find(' '));
      if (lemma.size() >= 3 && std::all_of(lemma.begin(), lemma.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        lemmas.insert(lemma);
    }
  }
  std::vector<std::string> words(lemmas.begin(), lemmas.end());
  std::shuffle(words.begin(), words.end(), std::mt19937_64(7));
  if (words.size() > wanted) words.resize(wanted);
  return words;
}

// What the stand-in embedder answers: one count per word, hashed to a slot.
std::vector<float> HashedVector(const std::string& text) {
  std::vector<float> vector(kDims, 0.0f);
  std::string word;
  for (char c : text + " ") {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += char(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      vector[std::hash<std::string>()(word) % kDims] += 1.0f;
      word.clear();
    }
  }
  return vector;
}

std::string VectorJson(const std::vector<float>& vector) {
  std::string json = "{\"embedding\":[";
  char number[32];
  for (std::size_t i = 0; i < vector.size(); ++i) {
    std::snprintf(number, sizeof number, "%s%.6g", i > 0 ? "," : "", double(vector[i]));
    json += number;
  }
  return json + "]}";
}

std::string PromptOf(const std::string& request) {
  const std::size_t at = request.find("\"prompt\":\"");
  if (at == std::string::npos) return "";
  const std::string prompt = request.substr(at + 10);
  return prompt.substr(0, prompt.rfind("\"}"));
}

// A stored vector: the memo's word counts and a little noise in every
// component, dense as a model's vectors are.
std::vector<float> MemoVector(const std::string& text, std::mt19937_64& rng) {
  std::vector<float> vector = HashedVector(text);
  std::uniform_real_distribution<float> noise(0.0f, 0.05f);
  for (float& component : vector) component += noise(rng);
  return vector;
}

int ThreadsNow() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

void WaitIdle(AbstractWords& words) {
  while (words.jobsInFlight() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

struct Scored {
  std::size_t row;
  float score;
};

// The reference: the cosines of the query against every row of one
// contiguous array, summed in double as the search does, top k.
std::vector<Scored> PlainLoop(const std::vector<float>& rows, const std::vector<float>& query, std::size_t k) {
  std::vector<Scored> scored;
  const std::size_t count = rows.size() / kDims;
  for (std::size_t r = 0; r < count; ++r) {
    const float* row = rows.data() + r * kDims;
    double dot = 0, normA = 0, normB = 0;
    for (std::size_t i = 0; i < kDims; ++i) {
      dot += double(query[i]) * row[i];
      normA += double(query[i]) * query[i];
      normB += double(row[i]) * row[i];
    }
    const float score = normA == 0 || normB == 0 ? 0.0f : float(dot / (std::sqrt(normA) * std::sqrt(normB)));
    if (score > 0) scored.push_back({r, score});
  }
  const std::size_t kept = std::min(k, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + kept, scored.end(),
                    [](const Scored& a, const Scored& b) { return a.score > b.score; });
  scored.resize(kept);
  return scored;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = bench_memos::Args(argc, argv).Count("memos", 100000);
  const std::string wordnet = ExeDirectory() + "/../_roget/wordnet-1.dat";
  std::string wordnetBytes;
  if (!ReadFileBytes(wordnet, wordnetBytes)) {
    std::fprintf(stderr, "no %s: build the mw target with wordnet-base installed\n", wordnet.c_str());
    return 1;
  }
  char pattern[] = "/tmp/mw_bench_search_XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  SetDataRootOverride(root);
  MakeDirectories(root + "/_roget");
  platform::WriteWholeFile(root + "/_roget/wordnet-1.dat", wordnetBytes);

  const std::vector<std::string> vocabulary = WordNetVocabulary(20000);
  Generator generator(vocabulary);
  const std::vector<Memo> memos = generator.Memos(count);
  std::printf("memos: %zu, vocabulary %zu word-net lemmas\n", memos.size(), vocabulary.size());

  // Two journals of the same memos: "words" without vectors (its searches
  // take the keyword road with rungs), "vec" with a vector for every memo.
  std::mt19937_64 rng(11);
  std::vector<float> contiguous;
  contiguous.reserve(memos.size() * kDims);
  for (const char* name : {"words", "vec"}) {
    MakeDirectories(ContextFolderOf(name));
    MemoryContext context;
    context.journalPath = ContextFolderOf(name) + "/data.mem";
    const bool withVectors = std::string(name) == "vec";
    for (const Memo& memo : memos) {
      std::vector<float> vector;
      if (withVectors) {
        vector = MemoVector(memo.text, rng);
        contiguous.insert(contiguous.end(), vector.begin(), vector.end());
      }
      AppendMemoryRecord(context, memo.topic, {}, memo.text, 0, vector);
    }
  }

  // Catch-up: the first open feeds every keyword of every memo.
  Console console(nullptr);
  std::atomic<bool> sampling{true};
  std::atomic<int> mostThreads{0};
  std::thread sampler([&] {
    while (sampling) {
      mostThreads = std::max(mostThreads.load(), ThreadsNow());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const int threadsBefore = ThreadsNow();
  Clock::time_point start = Clock::now();
  MemoryContext& words = OpenContextDir(console, "words");
  const double loaded = Ms(Clock::now() - start);
  AbstractWords& thesaurus = AbstractWordsInstance();
  WaitIdle(thesaurus);
  const double caughtUp = Ms(Clock::now() - start);
  sampling = false;
  sampler.join();
  std::printf("catch-up: %zu memos, %zu keywords: load %.0f ms, every keyword ingested after %.0f ms; "
              "%llu known words, %llu web keys; threads %d before, at most %d\n",
              words.records.size(), words.postings.size(), loaded, caughtUp,
              static_cast<unsigned long long>(thesaurus.knownWordCount()),
              static_cast<unsigned long long>(thesaurus.webKeyCount()), threadsBefore, mostThreads.load());

  // Rungs: query words with relatives in both rungs.
  std::vector<std::string> queries;
  std::vector<std::string> matches;
  std::size_t relatives = 0;
  for (const std::string& word : vocabulary) {
    if (queries.size() == 200) break;
    const RelatedWords related = thesaurus.Related(word, "words");
    if (related.sem.empty() || related.them.empty() || words.postings.Find(word) == nullptr) continue;
    queries.push_back(word);
    std::string expression = "\"" + word + "\"";
    for (const auto* list : {&related.sem, &related.them}) {
      for (const std::string& relative : *list) expression += " OR \"" + relative + "\"";
    }
    relatives += related.sem.size() + related.them.size();
    matches.push_back(expression);
  }
  if (!queries.empty()) {
    std::vector<double> ours;
    std::size_t bytes = 0;
    for (const std::string& word : queries) {
      start = Clock::now();
      bytes += MemoryVerbs(console, "keyword", "b, words, " + word).size();
      ours.push_back(Ms(Clock::now() - start));
    }
    const std::string db = root + "/fts.db";
    std::string build = "PRAGMA synchronous=OFF;\nCREATE VIRTUAL TABLE m USING fts5(topic, body);\nBEGIN;\n";
    for (const Memo& memo : memos) build += "INSERT INTO m VALUES(" + Quote(memo.topic) + "," + Quote(memo.text) + ");\n";
    build += "COMMIT;\n";
    Sqlite(db, build, root);
    std::string script = ".output /dev/null\n";
    for (const std::string& expression : matches) {
      script += "SELECT rowid FROM m WHERE m MATCH " + Quote(expression) + " ORDER BY bm25(m);\n";
    }
    const double theirs = Sqlite(db, script, root) / double(queries.size());
    double mean = 0;
    for (double ms : ours) mean += ms;
    mean /= double(ours.size());
    std::printf("rungs: %zu words, %.1f relatives each, %zu reply bytes each: mean %.3f ms, p50 %.3f ms vs "
                "fts5 word OR relatives %.3f ms: %.1fx\n",
                queries.size(), double(relatives) / double(queries.size()), bytes / queries.size(), mean,
                Percentile(ours, 0.5), theirs, theirs / mean);
  } else {
    std::printf("rungs: no word of the vocabulary has relatives in both rungs\n");
  }

  // Semantic and fused, with a loopback stand-in embedding the queries.
  testing_client::StandIn embedder([](const std::string& request, bool&) {
    return testing_client::HttpAnswerText("200 OK", VectorJson(HashedVector(PromptOf(request))));
  });
  MakeDirectories(DataConfigDir());
  platform::WriteWholeFile(MainConfigPath(), "memory.embedport = " + std::to_string(embedder.port()) + "\n");
  start = Clock::now();
  MemoryContext& vec = OpenContextDir(console, "vec");
  std::printf("vec: %zu vectors of %zu floats, load %.0f ms\n", vec.vectors.size(), kDims, Ms(Clock::now() - start));
  WaitIdle(thesaurus);

  std::vector<std::string> phrases;
  for (int q = 0; q < 100; ++q) {
    phrases.push_back(generator.QueryWord() + " " + generator.QueryWord() + " " + generator.QueryWord());
  }
  std::vector<double> semantic, embedOnly, loop, scan, fused;
  std::size_t agree = 0;
  for (const std::string& phrase : phrases) {
    start = Clock::now();
    const std::string reply = MemoryVerbs(console, "semantic", "b, vec, " + phrase);
    semantic.push_back(Ms(Clock::now() - start));
    std::vector<float> query;
    start = Clock::now();
    EmbedClient(phrase, DefaultEmbedSettings(), query);
    embedOnly.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    const std::vector<Scored> best = PlainLoop(contiguous, query, 10);
    loop.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    NearestVectors(vec, query, 10);
    scan.push_back(Ms(Clock::now() - start));
    if (!best.empty() && reply.find("#") != std::string::npos) {
      const Memo& top = memos[best[0].row];
      agree += reply.find("\n  " + top.topic + "#") != std::string::npos ? 1 : 0;
    }
  }
  for (int q = 0; q < 100; ++q) {
    const std::string word = generator.QueryWord();
    start = Clock::now();
    MemoryVerbs(console, "keyword", "b, vec, " + word);
    fused.push_back(Ms(Clock::now() - start));
  }
  const double semanticP50 = Percentile(semantic, 0.5), loopP50 = Percentile(loop, 0.5);
  std::printf("semantic: p50 %.1f ms, p99 %.1f ms (embedding call p50 %.2f ms, scan alone p50 %.1f ms) vs plain "
              "loop p50 %.1f ms: %.2fx (top topic agrees in %zu of %zu)\n",
              semanticP50, Percentile(semantic, 0.99), Percentile(embedOnly, 0.5), Percentile(scan, 0.5), loopP50,
              semanticP50 / loopP50, agree, phrases.size());
  std::printf("fused keyword: p50 %.1f ms, p99 %.1f ms\n", Percentile(fused, 0.5), Percentile(fused, 0.99));

  if (const char* real = std::getenv("MW_EMBED_SERVER")) {
    const std::string address = real;
    EmbedSettings settings;
    settings.host = address.substr(0, address.rfind(':'));
    settings.port = static_cast<std::uint16_t>(std::atoi(address.substr(address.rfind(':') + 1).c_str()));
    std::vector<double> calls;
    std::vector<float> vector;
    for (int q = 0; q < 20; ++q) {
      start = Clock::now();
      const bool ok = EmbedClient(phrases[q], settings, vector);
      calls.push_back(Ms(Clock::now() - start));
      if (!ok) {
        std::printf("real embeddings server %s: no vector\n", real);
        break;
      }
    }
    std::printf("real embeddings server %s: %zu floats, call p50 %.1f ms\n", real, vector.size(),
                Percentile(calls, 0.5));
  }

  // Cache save: after a one-word burst the cache is written whole; the
  // reference writes the same bytes to a temporary file, syncs and renames
  // it.
  std::vector<double> saves, saveCpu, copies;
  for (int i = 0; i < 5; ++i) {
    thesaurus.IngestAsync("words", {"zzbench" + std::string(1, char('a' + i))});
    WaitIdle(thesaurus);
    start = Clock::now();
    const std::clock_t cpu = std::clock();
    thesaurus.Save();
    saves.push_back(Ms(Clock::now() - start));
    saveCpu.push_back(1000.0 * double(std::clock() - cpu) / CLOCKS_PER_SEC);
    std::string bytes;
    ReadFileBytes(thesaurus.path(), bytes);
    start = Clock::now();
    platform::ReplaceFileAtomically(root + "/copy.dat", bytes, 0600);
    copies.push_back(Ms(Clock::now() - start));
  }
  const double saveP50 = Percentile(saves, 0.5), copyP50 = Percentile(copies, 0.5);
  std::printf("cache save: %.1f MB, p50 %.0f ms (%.0f ms of CPU) vs write+fsync+rename %.0f ms: %.2fx\n",
              double(FileSize(thesaurus.path())) / 1048576.0, saveP50, Percentile(saveCpu, 0.5), copyP50,
              saveP50 / copyP50);

  ShutDownAbstractWords();
  std::filesystem::remove_all(root);
  return 0;
}
