// The fsstat: family: read-only questions about the stores. exists, version
// and ls look the path up exactly as typed in the active store (the frame
// has checked it); stores, vcstatus and history look at every store; paths
// lists the files of the caller's project (else the active store's), named
// as the caller names them (ListedName), its glob matched against those
// names. vcstatus and history answer JSON for the browser panel (history
// from the newest lines each store keeps, timeline_tail.h); every text
// in them goes through JsonEscape after invalid UTF-8 is replaced, since
// Linux file names may hold control bytes and any other byte but "/" and
// NUL.
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fscommands/arguments.h"
#include "fscommands/file_rows.h"
#include "fscommands/held_node.h"
#include "fscommands/node_families.h"
#include "fscommands/shown_names.h"
#include "fscommands/verb_table.h"
#include "interpreter/caller_place.h"
#include "interpreter/console.h"
#include "script/glob_match.h"
#include "support/json.h"
#include "support/listen_scope.h"
#include "support/text.h"
#include "support/utf8.h"
#include "vcstore/history.h"
#include "vcstore/mirror.h"
#include "vcstore/policy.h"
#include "vcstore/store.h"

namespace {

std::string JsonText(const std::string& text) {
  std::string quoted = "\"";
  quoted += JsonEscape(ToValidUtf8(text));
  quoted += '"';
  return quoted;
}

std::string StatNoSuchNode(const std::string& path) { return "ERROR: no such node: " + path; }

// The children of a folder that the store knows through the paths of its
// live files ("src/x.cpp" makes the folder "src" with the child "x.cpp"),
// by name, each true when it is such a folder itself. Empty when no live
// file lies below. Caller holds the store's lock.
std::map<std::string, bool> ImpliedChildren(const VcStore& store, const std::string& folder) {
  std::map<std::string, bool> children;
  std::string prefix = folder;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (!prefix.empty()) prefix += '/';
  for (const mrw::iFileSystemObj& node : store.pathIndex) {
    const std::string& path = node.name;
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) continue;
    const mrw::File* file = mrw::AsFile(&node);
    if (file == nullptr || IsTombstoned(*file)) continue;
    const std::size_t slash = path.find('/', prefix.size());
    const std::string name = path.substr(prefix.size(), slash == std::string::npos ? std::string::npos : slash - prefix.size());
    children[name] = children[name] || slash != std::string::npos;
  }
  return children;
}

// The store path as the caller names it where it stands (ListedName), in
// the spelling a listing prints: the name these answers print is one a
// path verb typed in the same folder takes back.
std::string CallerName(const VerbCall& call) {
  return ShownName(ListedName(ListedNamesFor(call.console, *call.store), call.path));
}

std::string Exists(VerbCall& call) {
  HeldNode found = LookUpExact(*call.store, call.path);
  if (!found) {
    if (!ImpliedChildren(*found.store, call.path).empty()) return "OK: yes  dir  " + CallerName(call);
    return "OK: no  (" + CallerName(call) + " not found)";
  }
  const char* kind = found.node->kind == mrw::kDirectoryKind ? "dir" : "file";
  return std::string("OK: yes  ") + kind + "  " + CallerName(call);
}

std::string Version(VerbCall& call) {
  HeldNode found = LookUpExact(*call.store, call.path);
  if (!found) return StatNoSuchNode(CallerName(call));
  return "OK: " + CallerName(call) + " v" + std::to_string(found.node->version());
}

std::string Children(VerbCall& call) {
  HeldNode found = LookUpExact(*call.store, call.path);
  if (!found) {
    // A folder that exists through its files has no node of its own.
    const std::map<std::string, bool> children = ImpliedChildren(*found.store, call.path);
    if (children.empty()) return StatNoSuchNode(CallerName(call));
    std::string reply = "OK: " + CallerName(call) + "  (" + std::to_string(children.size()) + " children)\n";
    for (const auto& [name, folder] : children) {
      reply += std::string("  ") + (folder ? "d" : "f") + "  " + ShownName(name) + "\n";
    }
    return reply;
  }
  if (found.node->kind != mrw::kDirectoryKind) return "ERROR: not a directory: " + CallerName(call);
  const auto* folder = static_cast<const mrw::Directory*>(found.node);
  std::string reply = "OK: " + CallerName(call) + "  (" + std::to_string(folder->children.size()) + " children)\n";
  for (const std::unique_ptr<mrw::iFileSystemObj>& child : folder->children) {
    reply += std::string("  ") + (child->kind == mrw::kDirectoryKind ? "d" : "f") + "  " + ShownName(child->name) + "\n";
  }
  return reply;
}

// Keys of the path index (folders included) and the store's own facts,
// read in one hold of its lock.
struct StoreFacts {
  std::size_t keys = 0;
  bool cached = false;
  std::string policy;
};

StoreFacts FactsOf(VcStore& store) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  return StoreFacts{store.pathIndex.size(), store.policy.cachewt, FormatPolicy(store.policy)};
}

std::string Stores(VerbCall& call) {
  const Console& console = call.console;
  std::string reply = "OK: " + std::to_string(console.enrolledStores.size()) +
                      " store(s) under version control  (* = active; retarget with Marrowin "
                      "EnrollVersionControl <root>)\n";
  for (const ConsoleOwned<VcStore>& store : console.enrolledStores) {
    const StoreFacts facts = FactsOf(*store);
    reply += (store.get() == console.activeStore ? "  * " : "    ") + store->GetDiskRoot() + "\t" +
             std::to_string(facts.keys) + (facts.cached ? " cached file(s)" : " file(s)") + "\t[" + facts.policy +
             "]\n";
  }
  VcStore& primary = *console.defaultStore;
  reply += std::string(console.activeStore == nullptr ? "  * " : "    ") + "[internal] " + primary.GetDiskRoot() +
           "\t" + std::to_string(FactsOf(primary).keys) + " file(s)\n";
  return reply;
}

// syncState is read without the store lock: a pass may start or end right
// after.
// "listen" says which interfaces the resident serves ("loopback" or "all";
// empty in a process without a server).
std::string VcStatus(VerbCall& call) {
  std::string reply = "{\"ok\":true,\"listen\":" + JsonText(ListenScope()) + ",\"dirs\":[";
  bool first = true;
  for (const ConsoleOwned<VcStore>& store : call.console.enrolledStores) {
    if (!first) reply += ",";
    first = false;
    // "watch" says how outside edits reach the store: "events", "timed"
    // (no change notifications to be had), "follower" or "off".
    reply += "{\"dir\":" + JsonText(store->GetDiskRoot()) + ",\"status\":\"" +
             (store->syncState.load() == 1 ? "syncing" : "insync") + "\",\"watch\":\"" +
             WatchModeWord(store->watchMode.load()) + "\"}";
  }
  return reply + "]}";
}

constexpr std::int64_t kDefaultHistoryLimit = 200;

// "limit=" followed by a positive number; anything else means the default.
std::int64_t HistoryLimit(const std::string& args) {
  const std::size_t at = args.find("limit=");
  if (at == std::string::npos) return kDefaultHistoryLimit;
  const std::int64_t limit = AtoiRule(args.substr(at + 6));
  return limit > 0 ? limit : kDefaultHistoryLimit;
}

struct TimelineRow {
  std::string line;
  std::string root;  // disk root of the store the line came from
};

// The newest `limit` lines of the store's timeline, in ascending order: from
// the store's tail (built on the first ask when the start-up has not built
// it), or from its logs for a longer window than the tail keeps.
std::vector<std::string> NewestTimelineLines(VcStore& store, std::size_t limit) {
  const std::string base = MirrorBase(store);
  std::vector<std::string> lines;
  if (store.timeline.Newest(base, limit, lines)) return lines;
  if (limit <= TimelineTail::kCapacity) {
    store.timeline.Build(base);
    if (store.timeline.Newest(base, limit, lines)) return lines;
  }
  lines.clear();
  for (std::string& line : SplitLinesRaw(ReadTimeline(store, std::string()))) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// The newest `limit` history lines of each store (the enrolled ones in
// order, then the primary store), each with its store's root: the newest
// `limit` of all stores are among them.
std::vector<TimelineRow> CollectTimelineRows(const Console& console, std::size_t limit) {
  std::vector<VcStore*> stores;
  for (const ConsoleOwned<VcStore>& store : console.enrolledStores) stores.push_back(store.get());
  stores.push_back(console.defaultStore);
  std::vector<TimelineRow> rows;
  for (VcStore* store : stores) {
    const std::string root = store->GetDiskRoot();
    for (std::string& line : NewestTimelineLines(*store, limit)) rows.push_back(TimelineRow{std::move(line), root});
  }
  return rows;
}

// The fields of a history line: time stamp, path, verb, seat, version. False
// for a line with fewer than four tabs; text after a fifth tab is ignored.
bool SplitHistoryLine(const std::string& line, std::string (&fields)[5]) {
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) return false;
    fields[i] = line.substr(start, tab - start);
    start = tab + 1;
  }
  fields[4] = line.substr(start, line.find('\t', start) - start);
  return true;
}

std::string HistoryObject(const TimelineRow& row) {
  std::string fields[5];
  if (!SplitHistoryLine(row.line, fields)) return std::string();
  const std::int64_t version = AtoiRule(fields[4]);
  return "{\"ts\":" + JsonText(fields[0]) + ",\"path\":" + JsonText(fields[1]) + ",\"op\":" + JsonText(fields[2]) +
         ",\"seat\":" + JsonText(fields[3]) + ",\"new\":" + std::to_string(version) +
         ",\"prev\":" + std::to_string(version >= 1 ? version - 1 : 0) + ",\"store\":" + JsonText(row.root) + "}";
}

// The newest `limit` lines of all stores, newest first; equal lines of two
// stores, the later store's first. Lines start with their local time stamp,
// so text order is time order.
std::string History(VerbCall& call) {
  const auto asked = static_cast<std::size_t>(HistoryLimit(call.args));
  std::vector<TimelineRow> rows = CollectTimelineRows(call.console, asked);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TimelineRow& a, const TimelineRow& b) { return a.line < b.line; });
  const std::size_t limit = std::min(asked, rows.size());
  std::string reply = "[";
  bool first = true;
  for (std::size_t i = rows.size(); i > rows.size() - limit; --i) {
    const std::string object = HistoryObject(rows[i - 1]);
    if (object.empty()) continue;  // a malformed line still took its place in the window
    if (!first) reply += ",";
    first = false;
    reply += object;
  }
  return reply + "]";
}

// The glob is matched against the name a row prints: a caller types the
// pattern of the names it sees.
bool GlobKeeps(const std::string& name, const std::string& glob) { return GlobMatch(glob, name); }

// One consistent picture: the store's lock is held for the whole listing.
std::string Paths(VerbCall& call) {
  const std::string glob = Trim(call.args);
  VcStore& store = *call.store;
  const ListedNames names = ListedNamesFor(call.console, store);
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  std::string lines;
  const std::size_t count = AppendFileRows(names, store, glob.empty() ? nullptr : GlobKeeps, glob, lines);
  std::string reply = "OK: " + std::to_string(count) + " file(s) in " + store.DiskRootOf() + ListedNamesClause(names);
  if (!glob.empty()) reply += "  matching " + glob;
  return reply + "  (f = file, t = tombstoned)\n" + lines;
}

constexpr VerbRow kFsstatRows[] = {
    {{"exists", "has"}, ArgForm::NamedPath, 1, "<path>", true, 1, Exists},
    {{"version", "ver", "v"}, ArgForm::NamedPath, 1, "<path>", true, 1, Version},
    {{"ls", "list", "children", "dir"}, ArgForm::NamedPath, 1, "<dirpath>", true, 1, Children},
    {{"stores", "filesystems", "mounts"}, ArgForm::Text, 0, "", true, 0, Stores},
    {{"vcstatus", "syncstatus"}, ArgForm::Text, 0, "", false, 0, VcStatus},
    {{"history", "edits"}, ArgForm::Text, 0, "", false, 0, History},
    {{"paths", "files", "all"}, ArgForm::Text, 0, "", true, 0, Paths},
};

constexpr FamilyTable kFsstat{"fsstat", "unknown fsstat op", "", kFsstatRows};

}  // namespace

std::string FsstatVerbs(Console& console, const std::string& verb, const std::string& args) {
  return DispatchVerb(kFsstat, console, verb, args);
}
