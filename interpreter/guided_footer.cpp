#include "interpreter/guided_footer.h"

#include <cstdint>
#include <mutex>

#include "interpreter/console.h"
#include "interpreter/typed_words.h"
#include "vcstore/store.h"

namespace {

struct HintRow {
  const char* verbs[3];  // the canonical verbs that share the hint; unused slots null
  const char* hint;
};

constexpr HintRow kHints[] = {
    {{"enroll"},
     "write <path> content: ... (auto-versions) - history <path> - fssys:policy to tune what versions - "
     "EnrollVersionControl <dir> to enroll another"},
    {{"policy"}, "fsstat:stores to see every store's flags - fssys:policy scope=... ext=... watch=... to change"},
    {{"checkpoint"},
     "checkpoint (bare) to view - booting bots receive the LATEST entry in their WARMUP frame automatically"},
    {{"create", "write", "checkin"},
     "read <path> to view - history <path> for versions - revert <path> to <N> to undo - lock <path> to hold it"},
    {{"read"}, "write <path> content: ... to change it - history <path> for versions"},
    {{"checkout", "lock"}, "write <path> content: ... (auto-checks-in) - unlock <path> to release - diff <a> and <b>"},
    {{"unlock"}, "who has <path> to confirm - write <path> content: ..."},
    {{"history"}, "revert <path> to <N> to roll back - diff <a> and <b> to compare"},
    {{"revert"}, "read <path> to confirm - history <path> to see the new version"},
    {{"status"}, "lock <path> / unlock <path>"},
    {{"exists", "version", "list"}, "read <path> - history <path>"},
    {{"diff"}, "write <path> content: ... to reconcile - history <path>"},
    {{"delete"}, "restore <path> to undo the delete - history <path> to see its chain"},
    {{"copy"}, "read <path> to confirm - history <path> for the new version - revert <path> to <N> to undo"},
    {{"move"}, "restore <old path> to undo - history <new path> for the chain"},
    {{"author"}, "create file <path> content: ... - lock <path>"},
};

}  // namespace

std::string GuidedWriteFooter(Console& console, const std::string& path) {
  VcStore* store = ActiveStore(console);
  if (store == nullptr) return std::string();
  std::int64_t version = 0;
  {
    // The node is only valid while the store's lock is held.
    std::lock_guard<std::recursive_mutex> hold(store->lock);
    const mrw::File* file = mrw::AsFile(store->ResolveNode(path));
    if (file == nullptr) return std::string();
    version = file->version();
  }
  if (version < 1) return std::string();
  // The lines it suggests name the file as one word, quoted when it holds
  // a blank, so they act on this file and no other.
  const std::string typed = TypedWordText(path);
  std::string footer = "\n  [version control: automatic] " + path + " saved as v" + std::to_string(version) +
                       " — history: 'Marrowin history " + typed + "'";
  if (version > 1) footer += "; roll back: 'Marrowin revert " + typed + " to " + std::to_string(version - 1) + "'";
  return footer + ".";
}

std::string NextStepHint(Console&, const std::string& verb) {
  for (const HintRow& row : kHints) {
    for (const char* name : row.verbs) {
      if (name != nullptr && verb == name) return std::string("\n  next: ") + row.hint;
    }
  }
  return std::string();
}
