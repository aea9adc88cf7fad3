#include "memory/registry.h"

#include <memory>
#include <system_error>
#include <thread>

#include "interpreter/console.h"
#include "memory/abstract_words.h"
#include "memory/context.h"
#include "memory/wordnet_data.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

std::string ContextsRoot() { return StripTrailingSeparators(DataRoot()) + "/.contexts"; }

std::string ContextFolderOf(const std::string& name) { return JoinPath(ContextsDir(), SafeFileKey(name)); }

namespace {

// A context's hand-overs to the thesaurus: a load's are one run, kept here
// between them (the context is indexed by one thread at a time). While the
// thesaurus is still being made (its cache read, see OpenContextDir) a
// hand-over with more to come is refused, so the load goes on indexing
// (and its words come with the last); the run's last one waits for it.
struct ThesaurusFeed {
  std::string source;
  std::shared_ptr<AbstractWords::Run> run;

  bool operator()(KeywordHandOver keywords) {
    AbstractWords* words = AbstractWordsIfMade();
    if (words == nullptr && keywords.more) return false;
    return (words != nullptr ? *words : AbstractWordsInstance()).IngestAsync(source, std::move(keywords), run);
  }
};

// Lets a context go on a thread of its own: its index is a great many
// small blocks, and freeing them (tens of milliseconds for a hundred
// thousand memos) would hold up whoever drops it, at exit the thesaurus's
// last save. Between holds a context keeps no lock and no file open, so
// nothing waits for the freeing; an exit before it ends loses nothing.
void LetGoContext(MemoryContext* doomed) {
  try {
    std::thread([doomed] { delete doomed; }).detach();
  } catch (const std::system_error&) {
    delete doomed;  // no thread to spare: freed here
  }
}

}  // namespace

bool ContextExists(Console& console, const std::string& name) {
  if (console.memoryContexts.find(name) != console.memoryContexts.end()) return true;
  return platform::Lstat(ContextFolderOf(name)).kind == platform::FileKind::Dir;
}

MemoryContext& OpenContextDir(Console& console, const std::string& name) {
  auto found = console.memoryContexts.find(name);
  if (found != console.memoryContexts.end()) return *found->second;

  const std::string folder = ContextFolderOf(name);
  MakeDirectories(folder);
  const std::string idPath = JoinPath(folder, "context.id");
  if (platform::Lstat(idPath).kind == platform::FileKind::None) {
    platform::ReplaceFileAtomically(idPath, name + "\n", 0600);
  }
  ConsoleOwned<MemoryContext> context(new MemoryContext(), LetGoContext);
  context->journalPath = JoinPath(folder, "data.mem");
  // Every keyword the context indexes teaches the thesaurus, with the
  // context's name as its source.
  context->ingestHook = ThesaurusFeed{name, nullptr};
  MemoryContext& opened = *context;
  console.memoryContexts.emplace(name, std::move(context));
  if (platform::Lstat(opened.journalPath).kind != platform::FileKind::None) {
    // The thesaurus the load will feed is made (its cache read) on a
    // thread of its own while the journal is read and indexed: the load's
    // hand-over waits for it only if it is not done by then, and its
    // cache's bytes are let go long before the index is whole. Joined
    // when this block ends, whatever the load did.
    std::jthread thesaurus;
    try {
      thesaurus = std::jthread([] {
        // A thesaurus that knows no word yet (the data root's first open)
        // looks up nearly every word the load hands over: the lookup's
        // data is read now, beside the journal, not by the first lookup.
        if (AbstractWordsInstance().knownWordCount() == 0) PrepareWordNetLookup();
      });
    } catch (const std::system_error&) {
      // No thread to spare: the load's hand-over makes the thesaurus.
    }
    LoadContext(opened);
  }
  return opened;
}
