// The fsvctl: family: check a file out, check new content in, revert to an
// earlier version, compare versions or files, list a file's version chain,
// read any version, show the store's timeline. log, diff, open and revert
// also reach a watched file's chain (file_watch.h) by the name `watch` was
// given.
// Arguments are elements only
// (<path>, <content>, <dirty>, <version>, <a>, <b>); the path is read once
// before the verb is looked at. Names resolve loosely (name_resolution.h),
// and each verb holds the lock of the store it found the node in for as long
// as it uses the node; long work (rendering a diff) runs on copies after the
// lock is let go.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fscommands/arguments.h"
#include "fscommands/emit_verbs.h"
#include "fscommands/file_families.h"
#include "fscommands/file_watch.h"
#include "fscommands/held_node.h"
#include "fscommands/name_resolution.h"
#include "fscommands/path_guard.h"
#include "fscommands/verb_table.h"
#include "platform/deferred_syncs.h"
#include "interpreter/console.h"
#include "support/interpreter_wait.h"
#include "support/markup.h"
#include "support/reply_facts.h"
#include "support/time.h"
#include "vcstore/diff.h"
#include "vcstore/history.h"
#include "vcstore/mirror.h"
#include "vcstore/store.h"
#include "vcstore/version_bytes.h"

namespace {

std::string NoVersionReply(std::int64_t number, const std::string& path) {
  return "ERROR: no v" + std::to_string(number) + " of " + path + " (fsvctl:log shows the chain)";
}

// The bytes of the first version numbered `number` into out, read from its
// archived copy when the load left it on disk. "" when read; otherwise the
// reply: no such version (negative and oversized numbers name none), or
// one whose bytes cannot be read.
std::string VersionBytes(const mrw::File& file, std::int64_t number, const std::string& path, std::string& out) {
  const VersionRecord* record =
      number < 0 || number > UINT32_MAX ? nullptr : FindVersion(file, static_cast<std::uint32_t>(number));
  if (record == nullptr) return NoVersionReply(number, path);
  std::string why;
  if (!ReadVersionBytes(*record, out, &why)) {
    return std::string("ERROR: v") + std::to_string(number) + " of " + path + " cannot be read: " + why;
  }
  return std::string();
}

std::string StampText(const DateTimeField& when) {
  LocalDateTime fields;
  fields.year = static_cast<std::int32_t>(when[0]);
  fields.month = static_cast<std::int32_t>(when[1]);
  fields.day = static_cast<std::int32_t>(when[2]);
  fields.hour = static_cast<std::int32_t>(when[3]);
  fields.minute = static_cast<std::int32_t>(when[4]);
  fields.second = static_cast<std::int32_t>(when[5]);
  return FormatDateTime(fields);
}

std::string Checkout(VerbCall& call) {
  std::string error;
  HeldNode found = ResolveStoreFileName(call.console, call.path, &error);
  if (!found) return NamedMissReply(call.console, error, call.path);
  call.store = found.store;
  VcStore& store = *found.store;
  bool queued = false;
  const bool holds = store.CheckOutFile(found.node, queued, std::string());
  // Waiting in line is not holding the lock: the seat is told its place and
  // gets the lock when the holder checks in.
  if (queued) return "ERROR: " + store.lastError;
  return holds ? "OK: checked out " + call.path : "ERROR: " + store.lastError;
}

std::string Checkin(VerbCall& call) {
  std::string reply;
  HeldNode found = ResolveFileNamed(call.console, call.path, reply);
  if (!found) return reply;
  mrw::File* file = found.file();
  call.store = found.store;
  VcStore& store = *found.store;
  reply = DiskPathRefusal(store, file->name);
  if (!reply.empty()) return reply;
  const bool dirty = ExtractElementText(call.args, "dirty") == "true";
  SharedBytes previous = file->workingBytes;
  file->workingBytes = ExtractElementText(call.args, "content");
  // The check-in's syncs (its copies, the working file, their folders)
  // wait together once its renames are done, not one after another; the
  // answer goes out only when they are all on disk. They wait with the
  // store and the interpreter let go, so saves that arrive meanwhile write
  // theirs and sync alongside (the batch holds this save's files open: a
  // later save that archives them leaves nothing of this one unsynced).
  platform::DeferredSyncs syncs;
  if (!store.CheckInFile(file, dirty)) {
    file->workingBytes = std::move(previous);
    return "ERROR: " + store.lastError;
  }
  const std::string version = " v" + std::to_string(file->version());
  if (store.policy.cachewt) {
    reply = "OK: wrote through " + call.path + " \xe2\x80\x94 cache write-through store (mode=cachewt), no version recorded";
  } else {
    reply = "OK: checked in " + call.path + version;
    if (!store.lastError.empty()) reply += "  [" + store.lastError + "]";
  }
  found.Release();
  platform::Status durable;
  {
    InterpreterWait otherLinesRun;
    durable = syncs.Flush();
  }
  if (!durable) {
    return "ERROR: checked in " + call.path + version + " but it could not be made durable (" + durable.Reason() + ")";
  }
  return reply;
}

// revert of a watched file (no store knows the name): version `number` of
// its chain written back over it as its newest version; null when the
// name is no watched file.
std::optional<std::string> RevertWatched(VerbCall& call, std::int64_t number) {
  const std::unique_ptr<mrw::File> watched = WatchedFileChain(call.console, call.path);
  if (!watched) return std::nullopt;
  std::string bytes;
  if (std::string refusal = VersionBytes(*watched, number, call.path, bytes); !refusal.empty()) return refusal;
  std::uint32_t now = 0;
  if (std::string refusal = WriteWatchedFile(call.console, call.path, bytes, now); !refusal.empty()) return refusal;
  return "OK: reverted " + call.path + " to v" + std::to_string(number) + " (now v" + std::to_string(now) + ")";
}

std::string Revert(VerbCall& call) {
  const std::int64_t number = AtoiRule(ExtractElementText(call.args, "version"));
  std::string error;
  HeldNode found = ResolveStoreFileName(call.console, call.path, &error);
  if (!found) {
    if (std::optional<std::string> reply = RevertWatched(call, number)) return *reply;
    return NamedMissReply(call.console, error, call.path);
  }
  call.store = found.store;
  VcStore& store = *found.store;
  if (store.policy.cachewt) {
    return "ERROR: " + call.path +
           " is in a cache write-through store (mode=cachewt) \xe2\x80\x94 no version history to revert to";
  }
  mrw::File* file = found.file();
  if (file == nullptr) {
    store.lastError = "not a file";
    return "ERROR: " + store.lastError;
  }
  const std::string refusal = DiskPathRefusal(store, file->name);
  if (!refusal.empty()) return refusal;
  SharedBytes chosen;
  const VersionRecord* record =
      number < 0 || number > UINT32_MAX ? nullptr : FindVersion(*file, static_cast<std::uint32_t>(number));
  if (record == nullptr) {
    store.lastError = "no such version";
    return "ERROR: " + store.lastError;
  }
  std::string why;
  if (!ReadVersionBytes(*record, chosen, &why)) {
    store.lastError = std::string("v") + std::to_string(number) + " cannot be read: " + why;
    return "ERROR: " + store.lastError;
  }
  SharedBytes previous = file->workingBytes;
  file->workingBytes = std::move(chosen);
  if (!store.CheckInFile(file, false)) {
    file->workingBytes = std::move(previous);
    return "ERROR: " + store.lastError;
  }
  return "OK: reverted " + call.path + " to v" + std::to_string(number) + " (now v" +
         std::to_string(file->version()) + ")";
}

// The file a history verb reads: the store's node (its lock held in
// `found`), else the chain of a watched file of that name (in `watched`),
// else null with the miss in `reply`.
const mrw::File* HistoryOf(VerbCall& call, HeldNode& found, std::unique_ptr<mrw::File>& watched,
                           std::string& reply) {
  found = ResolveFileNamed(call.console, call.path, reply);
  if (found) return found.file();
  watched = WatchedFileChain(call.console, call.path);
  return watched.get();
}

// diff with a path: version a against version b (or the current version).
std::string DiffVersions(VerbCall& call) {
  std::string reply;
  HeldNode found;
  std::unique_ptr<mrw::File> watched;
  const mrw::File* file = HistoryOf(call, found, watched, reply);
  if (file == nullptr) return reply;
  const std::string a = ExtractElementText(call.args, "a");
  if (a.empty()) return call.UsageReply();
  const std::string b = ExtractElementText(call.args, "b");
  const std::int64_t first = AtoiRule(a);
  const std::int64_t second = b.empty() ? static_cast<std::int64_t>(file->version()) : AtoiRule(b);
  std::string left;
  std::string right;
  if (std::string refusal = VersionBytes(*file, first, call.path, left); !refusal.empty()) return refusal;
  if (std::string refusal = VersionBytes(*file, second, call.path, right); !refusal.empty()) return refusal;
  found.Release();
  return RenderFileDiff(call.path, static_cast<std::uint32_t>(first), left, call.path,
                        static_cast<std::uint32_t>(second), right);
}

// A copy of the node the name resolves to, taken under its store's lock, so
// that two nodes of two stores are never held at once.
std::unique_ptr<mrw::iFileSystemObj> ResolvedCopy(Console& console, const std::string& name, std::string& error) {
  HeldNode found = ResolveStoreFileName(console, name, &error);
  return found ? found.node->clone() : nullptr;
}

// diff without a path: the node named by <a> against the node named by <b>.
std::string DiffNodes(VerbCall& call) {
  const std::string a = ExtractElementText(call.args, "a");
  const std::string b = ExtractElementText(call.args, "b");
  std::string errorA;
  std::string errorB;
  const std::unique_ptr<mrw::iFileSystemObj> first = ResolvedCopy(call.console, a, errorA);
  const std::unique_ptr<mrw::iFileSystemObj> second = ResolvedCopy(call.console, b, errorB);
  if (first == nullptr && !errorA.empty()) return "ERROR: " + errorA;
  if (second == nullptr && !errorB.empty()) return "ERROR: " + errorB;
  if (first == nullptr) return "ERROR: no such file: " + a;
  if (second == nullptr) return "ERROR: no such file: " + b;
  const std::unique_ptr<mrw::iFileSystemObj> result = first->diff(second.get());
  const mrw::File* report = mrw::AsFile(result.get());
  if (report == nullptr) return "ERROR: diff failed";
  return FileContentString(*report);
}

std::string Diff(VerbCall& call) { return call.path.empty() ? DiffNodes(call) : DiffVersions(call); }

std::string Log(VerbCall& call) {
  std::string reply;
  HeldNode found;
  std::unique_ptr<mrw::File> watched;
  const mrw::File* file = HistoryOf(call, found, watched, reply);
  if (file == nullptr) return reply;
  if (found && found.store->policy.cachewt) {
    return "LOG " + call.path + "  \xe2\x80\x94 cache write-through store (mode=cachewt): no version chain kept";
  }
  reply = "LOG " + call.path + "  (" + std::to_string(file->history.size()) + " versions)\n";
  for (const VersionRecord& record : file->history) {
    // A version whose copy cannot be read keeps its line and says so.
    reply += "  v" + std::to_string(record.version) + "  " + AuthorText(record.author) + "  " +
             StampText(record.dateTime) + "  " +
             (!record.unreadable         ? std::to_string(VersionSize(record)) + "b"
              : record.onDisk.damaged() ? std::string("(damaged: its copy does not hold the bytes it was saved with)")
              : record.onDisk.empty()   ? std::string("(unreadable: no copy on disk)")
                                        : std::string("(unreadable: its copy is not a readable file)")) +
             "\n";
  }
  return reply;
}

std::string Open(VerbCall& call) {
  std::string reply;
  HeldNode found;
  std::unique_ptr<mrw::File> watched;
  const mrw::File* file = HistoryOf(call, found, watched, reply);
  if (file == nullptr) return reply;
  const std::string version = ExtractElementText(call.args, "version");
  if (version.empty()) return BytesReply(FileContentString(*file));
  const std::int64_t number = AtoiRule(version);
  std::string bytes;
  if (std::string refusal = VersionBytes(*file, number, call.path, bytes); !refusal.empty()) return refusal;
  return BytesReply(std::move(bytes));
}

// The path names a folder of the active store's mirror, taken as typed (the
// frame has checked it).
std::string Timeline(VerbCall& call) {
  const std::string header = "TIMELINE " + (call.path.empty() ? std::string("(store)") : call.path);
  const std::string lines = ReadTimeline(*call.store, call.path);
  if (lines.empty()) return header + "  (no recorded history)";
  return header + "\n" + lines;
}

constexpr char kDiffUsage[] = "<path>x</path><a>N</a>[<b>M</b>]   (version numbers; fsvctl:log shows the chain)";

constexpr VerbRow kFsvctlRows[] = {
    {{"checkout"}, ArgForm::PathElement, 1, "", true, 0, Checkout},
    {{"checkin"}, ArgForm::PathElement, 1, "", true, 0, Checkin},
    {{"revert"}, ArgForm::PathElement, 1, "", true, 0, Revert},
    {{"diff"}, ArgForm::PathElement, 0, kDiffUsage, true, 0, Diff},
    {{"log"}, ArgForm::PathElement, 1, "", true, 0, Log},
    {{"open", "read"}, ArgForm::PathElement, 1, "", true, 0, Open},
    {{"timeline"}, ArgForm::PathElement, 0, "", true, 1, Timeline},
    {{"emit"}, ArgForm::Text, 0, "", true, 0, EmitRequest},
    {{"emitlist"}, ArgForm::Text, 0, "", false, 0, EmitList},
    {{"emitcancel"}, ArgForm::Text, 0, "", false, 0, EmitCancel},
    {{"emitcommit"}, ArgForm::Text, 0, "", false, 0, EmitCommit},
};

constexpr FamilyTable kFsvctl{"fsvctl", "unknown fsvctl function", "", kFsvctlRows};

}  // namespace

std::string FsvctlVerbs(Console& console, const std::string& verb, const std::string& args) {
  return DispatchVerb(kFsvctl, console, verb, args);
}
