// AbstractWords: the process-wide thesaurus the memory store learns from its
// own keywords. Every keyword a context indexes is handed to IngestAsync with
// the context's name (its source); a worker makes the word known, fetches its
// related words from the data file, links it both ways to relatives already
// known and records a web entry for relatives not seen yet. Related answers a
// word's relatives that were seen in the asked source, most seen first: the
// words linked to it and the words whose web entry names it.
//
// Threads and locks: callers of IngestAsync and Related are interpreter
// threads; jobs run on a small pool of workers (at most kMaxJobsInFlight jobs
// queued or running; the jobs of one run of hand-overs one at a time, in
// order). Lock order where both are held: jobMutex, then treeLock. The
// related-words lookup and the trace's file work run outside both.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "memory/cell_lists.h"
#include "memory/word_ids.h"

struct RelatedWords {
  std::vector<std::string> sem;
  std::vector<std::string> them;
};

using RelatedLookup = std::function<void(const std::string& word, std::vector<std::string>& sem,
                                         std::vector<std::string>& them)>;

class AbstractWords {
 public:
  static constexpr std::uint64_t kMaxJobsInFlight = 256;
  // A burst of jobs ends (and the cache is saved) once no job has come for
  // this long; one that never pauses still saves this often.
  static constexpr std::chrono::milliseconds kBurstQuiet{200};
  static constexpr std::chrono::seconds kLongestUnsaved{10};

  // What a known word carries (word trie only), list by list of its node's
  // cells. Every word and source name in the lists is an id of the
  // thesaurus's `names_`: a real vocabulary gives some tens of thousands
  // of known words with a few dozen relatives each, and a string per entry
  // made these lists several times the size of the memos they were learnt
  // from. kSem and kThem hold the lookup's answer as it came, kSemLinks and
  // kThemLinks the known words linked (no repeats), kSources three cells
  // per source in order of first sighting: its id, then its count's low
  // and high halves.
  enum WordList : std::uint32_t { kSem, kThem, kSemLinks, kThemLinks, kSources, kWordLists };
  // The known words whose lookup named a key (web trie only, its one list):
  // the word's id, with bit 31 set for THEM (clear: SEM).
  static constexpr std::uint32_t kWebEntries = 0;
  static constexpr std::uint32_t kThemBit = 0x80000000u;

  // A word's lists as text, for tests and tools.
  struct WordListsText {
    std::vector<std::string> sem, them, semLinks, themLinks;
    std::vector<std::pair<std::string, std::uint64_t>> sources;
  };

  struct Node {
    // The children the mask names, in its order, in room the thesaurus's
    // NodePool hands out (as many slots as the next power of two): most
    // nodes have one or two, and a vector each (its header and a heap
    // block of its own) made the children most of the tries' memory.
    Node** children = nullptr;
    // The word's lists (word trie) or the key's entries (web trie), made
    // the first time one is filled: most nodes only lead to a word.
    CellLists lists;
    // Bit i of the mask set when the child for character i (a-z, then
    // 0-9) is present: its low 32 bits, then its high 4 beside the flag,
    // so a node of a few hundred thousand takes three words.
    std::uint32_t childMaskLow = 0;
    std::uint8_t childMaskHigh = 0;
    bool isWord = false;
    std::uint64_t childMask() const { return std::uint64_t{childMaskHigh} << 32 | childMaskLow; }
    void SetChildMask(std::uint64_t mask) {
      childMaskLow = std::uint32_t(mask);
      childMaskHigh = std::uint8_t(mask >> 32);
    }
    Node* Child(int index) const {
      const std::uint64_t bit = std::uint64_t{1} << index;
      const std::uint64_t mask = childMask();
      return (mask & bit) == 0 ? nullptr : children[std::popcount(mask & (bit - 1))];
    }
    bool hasWordLists() const { return lists.made(); }
  };

  // Owns the nodes of both tries, handed out a block at a time: one heap
  // allocation per node made the workers' heaps grow a page at a time,
  // which cost more than the ingestion itself.
  class NodePool {
   public:
    Node* New();
    // Adds the child for a character the parent has none for, moving the
    // parent's children to room twice as large when theirs is full (the
    // old room is reused for the next node that needs that much).
    void AddChild(Node& parent, int index, Node* child);

   private:
    static constexpr std::size_t kBlockNodes = 1024;
    static constexpr std::size_t kBlockSlots = 8192;
    // Room for 2^sizeClass children.
    Node** Slots(unsigned sizeClass);
    std::vector<std::unique_ptr<Node[]>> blocks_;
    std::size_t usedInLast_ = kBlockNodes;
    std::vector<std::unique_ptr<Node*[]>> slotBlocks_;
    std::size_t slotsUsedInLast_ = kBlockSlots;
    // Per size class (1 to 64 slots), room given back.
    std::array<std::vector<Node**>, 7> freeSlots_;
  };

  // The trace log is started afresh (the old one kept as "<log>.1") before
  // an append would take it past this many bytes: "memory.thesauruslogkb".
  static constexpr std::uint64_t kDefaultTraceLogBytes = 4 * 1024 * 1024;

  // Loads the cache at path (empty: no cache, no trace), then opens the trace
  // log beside it (".dat" replaced by ".log"), kept to traceLogBytes.
  AbstractWords(RelatedLookup lookup, std::string path, std::uint64_t traceLogBytes = kDefaultTraceLogBytes);
  // Runs ShutDown when it has not run.
  ~AbstractWords();
  AbstractWords(const AbstractWords&) = delete;
  AbstractWords& operator=(const AbstractWords&) = delete;

  // The state of a run of hand-overs from one source (see IngestAsync),
  // made by its first and let go after its last.
  class Run;
  // Queues the words seen in one source, each with how often it was seen
  // (words of 1 to 255 bytes are kept, in the order first seen); waits
  // only while kMaxJobsInFlight jobs are in flight and not stopping. One
  // job however many words: a word seen n times is counted in one step,
  // as n sightings.
  void IngestAsync(const std::string& source, WordCounts words);
  void IngestAsync(const std::string& source, const std::vector<std::string>& words) {
    IngestAsync(source, WordCounts(words));
  }
  // One hand-over of a run from the source (a load's batches as they are
  // filed): `run` is null before the run's first hand-over, is kept by the
  // caller between them and is let go by the last (`more` false). The
  // run's hand-overs are taken in order, one at a time, and end as one job
  // of all its words would: its fresh words are learnt in the order first
  // seen, the counts of `again` are added to words it handed over before,
  // and the trace holds one line per distinct word of the run in that
  // order, a known word's with its count over the whole run (so the lines
  // from the first known word on wait for the run's end). The source is
  // pending for Related from the first hand-over until the last is taken.
  // False when the hand-over (one with more to come) was refused and its
  // words are to come again with a later one: once most of the run's words
  // were known already, learning ahead saves little and their waiting
  // lines cost room, so the rest is better handed over at the run's end
  // (and while stopping nothing more is taken).
  bool IngestAsync(const std::string& source, KeywordHandOver part, std::shared_ptr<Run>& run);
  // Waits until no queued or running job still has the word or comes from
  // the source, then answers the word's relatives seen in the source, most
  // seen first: the known words linked to it, and those whose own lookup
  // named it (its web entries), so a word never ingested still reaches the
  // words that list it.
  RelatedWords Related(const std::string& word, const std::string& source);
  // Stops ingestion, waits for every job, ends the workers and saves when
  // anything changed. Idempotent.
  void ShutDown();

  // Writes the cache when dirty; false (still dirty, old file kept) when the
  // file could not be written whole. Exposed for the exit path and tests.
  bool Save();

  std::uint64_t knownWordCount() const;
  std::uint64_t webKeyCount() const;
  // Jobs queued or running; 0 once the thesaurus has caught up.
  std::uint64_t jobsInFlight() const { return jobsInFlight_.load(); }
  const std::string& path() const { return path_; }
  // For tests: the word's node of the word trie, or null. Caller must not
  // ingest meanwhile.
  const Node* FindWord(const std::string& word) const;
  const Node* FindWebKey(const std::string& key) const;
  // For tests: the word's lists (empty when it has none) and a web key's
  // entries (kind 0 SEM, 1 THEM) as text.
  WordListsText ListsOf(const std::string& word) const;
  std::vector<std::pair<std::string, std::uint8_t>> WebOf(const std::string& key) const;

 private:
  struct Job {
    std::string source;
    WordCounts words;                // first seen in the job's run (or the job)
    WordCounts again;                // counts only, for words of the run's earlier jobs
    std::shared_ptr<Run> run;        // null: a job on its own
    bool more = false;               // later jobs of the run follow
  };
  friend class AbstractWordsCache;

  void StartWorkers();  // caller holds jobMutex_
  void WorkerLoop();
  // Runs the jobs in order; true when they were the last ones in flight (a
  // burst may be over).
  bool RunJobs(const std::vector<Job>& jobs);
  void SaveAfterBurst();  // caller holds jobMutex_
  // Save; `last` (the shut-down's) streams the file and keeps no encoding.
  bool SaveCache(bool last);
  // A word just made known: its relatives looked up (outside treeLock_),
  // web entries recorded and links made to relatives already known; its
  // trace line waits in the run when the run holds its lines.
  void LearnRelatives(const std::string& source, const std::string& word, Run* run);
  // A run's waiting trace lines, a known word's with its count over the
  // run (plus its count in `again`), in order; lines going out past
  // flushAt are written with treeLock_ (held by `lock`: exclusively, or
  // shared with releaseMutex_ held) let go.
  template <class Lock>
  void ReleaseHeld(Run& run, const WordCounts& again, Lock& lock, std::size_t flushAt);
  // The bytes of trace lines gathered before they go out.
  std::size_t TraceFlushBytes() const;
  enum class Trie { Word, Web };
  // The node of the name (id `id` of names_, text `text`): in the web trie,
  // made when absent (remembered by the id once found); in the word trie,
  // the node of the known word, null when the name is no known word.
  // Caller holds treeLock_ exclusively.
  Node* NodeOfName(Trie trie, std::uint32_t id, std::string_view text);
  // Names every known word in wordNodeOf_ (from then on each word made
  // known is named as it is); caller holds treeLock_ exclusively.
  void NameKnownWords();
  void NameKnownWord(std::string_view word, Node* node);
  // Caller holds treeLock_ exclusively. True when the word was known (or has
  // a byte outside a-z 0-9).
  bool Observe(std::string_view source, std::string_view word, std::uint64_t count);
  // Caller holds treeLock_ (shared is enough).
  std::vector<std::string> RankBySource(const std::vector<std::uint32_t>& candidates, const std::string& source) const;
  // One trace line; `times` > 1 (a known word seen again so often) is
  // written after the word as " x<times>".
  void TraceIngest(const std::string& source, std::string_view word, bool known, const RelatedWords* related,
                   std::uint64_t times = 1);
  // The parts of a line: its clock, number and source, then what follows
  // them (TraceIngest's) on the end of `line`.
  void TraceHead(const std::string& source, std::string& line);
  void TraceBody(std::string_view word, bool known, const RelatedWords* related, std::uint64_t times,
                 std::string& line) const;
  // Moves the gathered trace lines to those waiting for WriteTrace; caller
  // holds treeLock_ exclusively.
  void TakeTrace();
  // Appends the lines taken so far to the log, in the order taken; caller
  // holds no treeLock_, so a slow or refused log never holds up the tries.
  void WriteTrace();
  // The append of WriteTrace, first starting the log afresh when the lines
  // would take it past its bound; false when the log refused them (the
  // trace then ends). Caller holds traceWriteMutex_.
  bool AppendTrace(std::string& lines);

  // Constant after construction.
  const RelatedLookup relatedLookup_;
  const std::string path_;
  const std::uint64_t traceLogBytes_;

  std::atomic<std::uint64_t> jobsInFlight_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> dirty_{false};

  // Guarded by treeLock_ (logPending_ and the trace's counter and clock
  // under it exclusively, or shared with releaseMutex_ held: a run's lines
  // let go after its end change no word, so the last save's encoding,
  // which holds treeLock_ shared, goes on beside them).
  mutable std::shared_mutex treeLock_;
  std::mutex releaseMutex_;
  NodePool nodes_;
  // Every word, relative and source name the lists hold, each once.
  WordIds names_;
  // Per id of names_, its node in the web trie once a new word's relatives
  // looked for it, and the node of each known word once wordsByName_ is
  // set: learning a vocabulary walked both tries for each of millions of
  // relatives. Made by the first word learnt, so an open that learns
  // nothing has none.
  std::vector<Node*> webNodeOf_, wordNodeOf_;
  bool wordsByName_ = false;
  Node* webRoot_ = nullptr;
  Node* wordRoot_ = nullptr;
  std::uint64_t webKeyCount_ = 0;
  std::uint64_t knownWordCount_ = 0;
  // The ingest trace "abstract-words.log" beside the cache: lines gather in
  // logPending_ and go out in one guarded append per take (or per
  // kTraceFlushBytes), never through a link or into a FIFO planted at the
  // name; the first refused append ends the trace for this process. An
  // append that would take the log past traceLogBytes_ first renames it
  // to "<log>.1" (replacing whatever has that name, never writing through
  // it), so the trace holds at most two bounded generations.
  std::string logPath_;  // constant after construction
  std::atomic<bool> logOn_{false};
  std::string logPending_;
  std::uint64_t traceCount_ = 0;
  std::time_t traceSecond_ = -1;  // the second traceClock_ shows
  char traceClock_[16] = "";

  // The trace's lines between treeLock_ and the log. traceOutMutex_ (taken
  // under treeLock_, held only to append or swap) guards traceOut_, the
  // lines taken and not yet written; traceWriteMutex_ (taken under no other
  // lock, traceOutMutex_ briefly inside it) is held for a whole write, so
  // the lines reach the log in the order they were taken.
  std::mutex traceOutMutex_;
  std::string traceOut_;
  // Room of lines written, for the next lines gathered (guarded by
  // traceOutMutex_).
  std::string traceSpare_;
  std::mutex traceWriteMutex_;

  // Guarded by jobMutex_. jobsChanged_ is signalled once a job's words are
  // ingested (Related waits on it), jobFinished_ after every finished job
  // (IngestAsync waits on it while the pool is full, shut-down for the
  // last job), so a full pool does not wake the queueing thread per word.
  std::mutex jobMutex_;
  std::condition_variable jobsChanged_;
  std::condition_variable jobFinished_;
  // Per word, the queued or running jobs that have it. A load hands tens
  // of thousands of words at once, and a map node per word took about
  // twice their room just while the open's other memory peaked: the words
  // are interned once, and let go together once none is pending.
  class PendingWords {
   public:
    void Add(std::string_view word) {
      const std::uint32_t id = words_.Intern(word);
      if (id == jobs_.size()) jobs_.push_back(0);
      if (jobs_[id]++ == 0) ++live_;
    }
    void Drop(std::string_view word) {
      const std::uint32_t id = words_.Find(word);
      if (id == WordIds::kAbsent || jobs_[id] == 0 || --jobs_[id] > 0) return;
      if (--live_ == 0) *this = PendingWords();
    }
    bool Has(std::string_view word) const {
      const std::uint32_t id = words_.Find(word);
      return id != WordIds::kAbsent && jobs_[id] > 0;
    }

   private:
    WordIds words_;
    std::vector<std::uint32_t> jobs_;  // id -> jobs that have the word
    std::size_t live_ = 0;             // words some job has
  };
  PendingWords pending_;
  // Per source, the queued or running jobs from it.
  std::unordered_map<std::string, std::int32_t> pendingSources_;
  std::deque<Job> queue_;
  // The runs that took a hand-over and have not ended.
  std::vector<std::shared_ptr<Run>> openRuns_;
  // Takes letting a run's waiting lines go after its end (see RunJobs):
  // in flight, but done with the tries.
  std::uint64_t releasing_ = 0;
  std::condition_variable queueChanged_;
  std::vector<std::thread> workers_;
  bool shutDown_ = false;
  std::chrono::steady_clock::time_point lastSave_ = std::chrono::steady_clock::now();

  // Taken by a save (after jobMutex_, before treeLock_): it owns the kept
  // subtree encodings below while it writes them.
  std::mutex saveMutex_;

  // The cache's bytes of each subtree below a two-letter prefix, one slot
  // per prefix (36 x 36) and trie, so a save re-encodes only the subtrees
  // changed since the last one and copies the rest: walking every node and
  // its strings cost several times the write itself. A slot is marked stale
  // under treeLock_ held exclusively by whatever changes a key below it;
  // the bytes and the clearing of the mark belong to the save, which runs
  // under saveMutex_ with treeLock_ held shared (no writer, and no reader
  // looks at them).
  struct SavedSubtrees {
    static constexpr std::size_t kSlots = 36 * 36;
    std::vector<std::string> bytes = std::vector<std::string>(kSlots);
    std::vector<char> stale = std::vector<char>(kSlots, 1);
    // Marks the slot of the key; keys under two letters are written afresh
    // at every save.
    void MarkChanged(std::string_view key);
  };
  mutable SavedSubtrees savedWords_;
  mutable SavedSubtrees savedWeb_;
};

// Finds or creates the node of the text (a-z 0-9 only; null for any other
// byte, the nodes before it kept). The empty text is the root.
AbstractWords::Node* NodeFor(AbstractWords::NodePool& pool, AbstractWords::Node*& root, std::string_view text);
// Walks without creating; null when absent.
const AbstractWords::Node* FindNode(const AbstractWords::Node* root, std::string_view text);

// The trace log's bound in bytes for a "memory.thesauruslogkb" value (KiB):
// a whole number below 16 counts as 16, so a bound always holds several
// lines, and one above 4 GiB as 4 GiB; anything else is the default.
std::uint64_t TraceLogBytesOf(const std::string& kibText);

// The process-wide thesaurus, built on the first call with the data file's
// lookup and DataRoot()/_roget/abstract-words.dat (the folder is created
// with the data root).
AbstractWords& AbstractWordsInstance();
// The process-wide thesaurus once it is made; null before (never waits).
AbstractWords* AbstractWordsIfMade();
// ShutDown of the process-wide thesaurus when it was built; every exit path
// of the program calls it.
void ShutDownAbstractWords();
