#include "fscommands/emit_verbs.h"

#include <algorithm>
#include <map>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "fscommands/verb_table.h"
#include "interpreter/caller_place.h"
#include "interpreter/console.h"
#include "interpreter/in_place_write.h"
#include "support/caller_context.h"
#include "support/disk_io.h"
#include "support/markup.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/time.h"
#include "vcstore/history.h"
#include "vcstore/node.h"
#include "vcstore/store.h"
#include "vcstore/version_bytes.h"

namespace {

// The identity of the panel's routes; approval also needs the route's
// capability (CallerContext::MayApproveEmits).
constexpr const char* kApprover = "versioncontrol";

std::string StampOf(const VersionRecord& record) {
  LocalDateTime when;
  when.year = static_cast<std::int32_t>(record.dateTime[0]);
  when.month = static_cast<std::int32_t>(record.dateTime[1]);
  when.day = static_cast<std::int32_t>(record.dateTime[2]);
  when.hour = static_cast<std::int32_t>(record.dateTime[3]);
  when.minute = static_cast<std::int32_t>(record.dateTime[4]);
  when.second = static_cast<std::int32_t>(record.dateTime[5]);
  return FormatDateTime(when);
}

// When each version of each file was made, from the store's history logs:
// versions read back from archives after a restart carry no time of their
// own. Keyed by path and version; the first line of a version wins.
using VersionTimes = std::map<std::pair<std::string, std::uint32_t>, std::string>;

VersionTimes ReadVersionTimes(const VcStore& store, const std::string& folder) {
  VersionTimes times;
  for (const std::string& line : SplitLines(ReadTimeline(store, folder))) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
      fields.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    fields.push_back(line.substr(from));
    if (fields.size() < 5 || fields[4].empty() || fields[4].find_first_not_of("0123456789") != std::string::npos ||
        fields[4].size() > 9 || IsCarriedFromVerb(fields[2]) || IsMovedToVerb(fields[2]) ||
        fields[2] == kTombstoneCopyVerb) {
      continue;  // marker lines make no version
    }
    times.emplace(std::make_pair(UnescapeLogField(fields[1]), static_cast<std::uint32_t>(std::stoul(fields[4]))),
                  fields[0]);
  }
  return times;
}

// What a file held at the as-of time: its newest version at or before it
// (stamps compared as text, so a date alone sorts before that whole day).
enum class Then { NotYet, Deleted, Content, Unreadable };

Then ContentAsOf(const mrw::File& file, const std::string& key, const VersionTimes& times, const std::string& asof,
                 const VersionRecord*& chosenRecord) {
  const VersionRecord* chosen = nullptr;
  for (const VersionRecord& record : file.history) {
    std::string stamp;
    if (record.dateTime[0] != 0) {
      stamp = StampOf(record);
    } else {
      const auto found = times.find({key, record.version});
      if (found == times.end()) continue;
      stamp = found->second;
    }
    if (stamp <= asof) chosen = &record;
  }
  chosenRecord = chosen;
  if (chosen == nullptr) return Then::NotYet;
  if (chosen->tombstone) return Then::Deleted;
  return Then::Content;
}

bool Selected(const std::string& key, const std::string& path) {
  return path.empty() || key == path || (key.size() > path.size() + 1 && key.compare(0, path.size(), path) == 0 &&
                                         key[path.size()] == '/');
}

std::size_t FindPending(const Console& console, std::uint32_t id) {
  for (std::size_t i = 0; i < console.pendingEmits.size(); ++i) {
    if (console.pendingEmits[i]->id == id) return i;
  }
  return console.pendingEmits.size();
}

std::uint32_t IdNumber(const std::string& text) { return static_cast<std::uint32_t>(std::atoi(text.c_str())); }

}  // namespace

const PendingEmit* FindPendingEmit(const Console& console, std::uint32_t id) {
  const std::size_t at = FindPending(console, id);
  return at == console.pendingEmits.size() ? nullptr : console.pendingEmits[at].get();
}

std::string EmitRequest(VerbCall& call) {
  Console& console = call.console;
  auto entry = std::make_unique<PendingEmit>();
  entry->id = static_cast<std::uint32_t>(console.nextEmitNumber++);
  entry->who = console.currentIdentity;
  entry->subrel = ExtractElementText(call.args, "path");
  entry->asof = ExtractElementText(call.args, "asof");
  entry->desc = "emit " + (entry->subrel.empty() ? std::string("(store)") : entry->subrel) +
                (entry->asof.empty() ? std::string(" latest") : " as-of " + entry->asof);
  const std::string reply = "PENDING #" + std::to_string(entry->id) + ": " + entry->desc +
                            " \xe2\x80\x94 a human must approve it in the panel and choose the target (A = over "
                            "current files, B = to a new path). Writes are human-only.";
  console.pendingEmits.push_back(MakeConsoleOwned(entry.release()));
  return reply;
}

std::string EmitList(VerbCall& call) {
  std::string reply = "PENDING-EMITS " + std::to_string(call.console.pendingEmits.size()) + "\n";
  for (const auto& entry : call.console.pendingEmits) {
    reply += std::to_string(entry->id) + "\t" + entry->who + "\t" + entry->subrel + "\t" + entry->asof + "\t" +
             entry->desc + "\n";
  }
  return reply;
}

std::string EmitCancel(VerbCall& call) {
  const std::uint32_t id = IdNumber(ExtractElementText(call.args, "id"));
  const std::size_t at = FindPending(call.console, id);
  if (at == call.console.pendingEmits.size()) return "ERROR: no pending emit #" + std::to_string(id);
  call.console.pendingEmits.erase(call.console.pendingEmits.begin() + static_cast<std::ptrdiff_t>(at));
  return "OK: cancelled emit #" + std::to_string(id);
}

std::string EmitCommit(VerbCall& call) {
  Console& console = call.console;
  if (console.currentIdentity != kApprover || !CallerContext::MayApproveEmits()) {
    return "ERROR: emit approval is human-only (via the panel) \xe2\x80\x94 a bot cannot self-approve";
  }
  const std::string mode = ExtractElementText(call.args, "mode");
  if (mode != "A" && mode != "B") {
    return "ERROR: choose a target \xe2\x80\x94 <mode>A</mode> (over current files) or <mode>B</mode> (to a new path)";
  }
  const std::string idText = ExtractElementText(call.args, "id");
  std::string path = ExtractElementText(call.args, "path");
  std::string asof = ExtractElementText(call.args, "asof");
  if (!idText.empty()) {
    const std::size_t at = FindPending(console, IdNumber(idText));
    if (at == console.pendingEmits.size()) return "ERROR: no pending emit #" + idText;
    path = console.pendingEmits[at]->subrel;
    asof = console.pendingEmits[at]->asof;
    console.pendingEmits.erase(console.pendingEmits.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::string destination = ExtractElementText(call.args, "dest");
  // A relative destination means the caller's folder; the panel's route has
  // none, and the resident never writes into the folder it started from.
  if (!destination.empty() && !IsAbsolutePath(destination)) {
    if (CallerContext::Cwd().empty()) return "ERROR: mode B needs an absolute destination path";
    destination = JoinPath(CallerContext::Cwd(), destination);
  }
  const std::string report = ExecuteApprovedEmit(console, *ActiveStore(console), path, mode[0], destination, asof,
                                                 CallerContext::Approver());
  return HasPrefix(report, "ERROR: ") ? report : "APPROVED: " + report;
}

EmitPlan PlanEmit(const Console& console, VcStore& store, const std::string& path, char mode,
                  const std::string& destination, const std::string& asof) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  EmitPlan plan;
  plan.root = store.GetDiskRoot();
  if (mode == 'B' && destination.empty()) {
    plan.error = "ERROR: mode B needs a destination path";
    return plan;
  }
  if (mode == 'A' && plan.root.empty()) {
    plan.error = "ERROR: no working tree configured";
    return plan;
  }
  std::vector<std::string> keys;
  for (const mrw::iFileSystemObj& node : store.pathIndex) {
    if (node.kind == mrw::kFileKind && Selected(node.name, path)) keys.push_back(node.name);
  }
  std::sort(keys.begin(), keys.end());
  const VersionTimes times = asof.empty() ? VersionTimes() : ReadVersionTimes(store, "");
  for (const std::string& key : keys) {
    const auto* file = static_cast<const mrw::File*>(store.pathIndex.Find(key));
    EmitStep step;
    step.key = key;
    step.currentVersion = file->versionNumber;
    step.deletedNow = IsTombstoned(*file);
    Then then = Then::Content;
    if (!asof.empty()) {
      const VersionRecord* chosen = nullptr;
      then = file->history.empty() ? Then::NotYet : ContentAsOf(*file, key, times, asof, chosen);
      if (chosen != nullptr) step.fromVersion = chosen->version;
      // An older version may live only in its archived copy; one that
      // cannot be read fails the file.
      if (then == Then::Content) {
        if (chosen->onDisk.empty() && !chosen->unreadable) {
          step.content = &chosen->bytes;
        } else if (ReadVersionBytes(*chosen, step.archived)) {
          step.fromArchive = true;
        } else {
          then = Then::Unreadable;
        }
      }
    } else if (!step.deletedNow) {
      step.fromVersion = file->versionNumber;
      step.content = &file->workingBytes;
    }
    if (then == Then::NotYet) {
      step.action = EmitStep::Action::NotYet;
    } else if (then == Then::Unreadable) {
      step.action = EmitStep::Action::Unreadable;
    } else if (mode == 'B') {
      // A file deleted at that time, or deleted now with no time given, is
      // not written out.
      step.action = step.HasWanted() ? EmitStep::Action::Write : EmitStep::Action::Skip;
      step.target = JoinPath(destination, key);
      // A write-out is on disk only; one that lands where a project's store
      // never looks would be lost to it, and one onto a FIFO or device would
      // block under the store's lock, so either refuses the whole run.
      if (step.action == EmitStep::Action::Write) {
        if (std::string refused = WriteLandingRefusal(console, step.target); !refused.empty()) {
          plan.error = std::move(refused);
          plan.steps.clear();
          return plan;
        }
      }
    } else if (!step.HasWanted() && asof.empty()) {
      step.action = EmitStep::Action::Skip;
    } else if (then == Then::Deleted) {
      step.action = step.deletedNow ? EmitStep::Action::Unchanged : EmitStep::Action::Delete;
      step.target = JoinPath(plan.root, key);
    } else {
      step.action = !step.deletedNow && file->workingBytes == step.Wanted() ? EmitStep::Action::Unchanged
                                                                             : EmitStep::Action::Write;
      step.target = JoinPath(plan.root, key);
    }
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

std::string ExecuteApprovedEmit(const Console& console, VcStore& store, const std::string& path, char mode,
                                const std::string& destination, const std::string& asof, const std::string& approver) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  const EmitPlan plan = PlanEmit(console, store, path, mode, destination, asof);
  if (!plan.error.empty()) return plan.error;
  // The versions this run makes carry the name of the person who approved
  // it; the store's author keeps its locks.
  struct StampScope {
    VcStore& store;
    StampScope(VcStore& s, const std::string& name) : store(s) { store.stampAs = name; }
    ~StampScope() { store.stampAs.clear(); }
  } stamp(store, approver);
  std::uint64_t written = 0, unchanged = 0, deleted = 0, notYet = 0, failed = 0;
  for (const EmitStep& step : plan.steps) {
    auto* file = static_cast<mrw::File*>(store.pathIndex.Find(step.key));
    switch (step.action) {
      case EmitStep::Action::Skip:
        break;
      case EmitStep::Action::NotYet:
        ++notYet;
        break;
      case EmitStep::Action::Unreadable:
        ++failed;
        break;
      case EmitStep::Action::Unchanged:
        ++unchanged;
        break;
      case EmitStep::Action::Delete:
        store.TombstoneFile(file) ? ++deleted : ++failed;
        break;
      case EmitStep::Action::Write: {
        // Taken first (shared, not copied): the record it points into may
        // move when the file gains a version.
        SharedBytes content = step.fromArchive ? SharedBytes(step.archived) : *step.content;
        if (mode == 'B') {
          // A write-out into a project first keeps what the file there holds
          // unrecorded; when that cannot be kept the file is left alone.
          const std::string parent = ParentPath(step.target);
          const bool ok = TakeInBeforeWrite(console, step.target).empty() &&
                          (parent.empty() || MakeDirectories(parent)) &&
                          WriteFileBytes(step.target, std::string(content.view()));
          ok ? ++written : ++failed;
          break;
        }
        if (step.deletedNow && !store.UndeleteFile(file)) {
          ++failed;
          break;
        }
        SharedBytes previous = file->workingBytes;
        file->workingBytes = std::move(content);
        if (store.CheckInFile(file, false)) {
          ++written;
        } else {
          file->workingBytes = std::move(previous);
          ++failed;
        }
        break;
      }
    }
  }
  std::string report = std::string("emit ") + (mode == 'A' ? "restore-in-place" : "write-out") +
                       (asof.empty() ? std::string(" (latest)") : " as-of " + asof) +
                       (mode == 'B' ? " -> " + destination : std::string()) + ": " + std::to_string(written) +
                       " written, " + std::to_string(unchanged) + " unchanged";
  if (deleted != 0) report += ", " + std::to_string(deleted) + " deleted";
  if (notYet != 0) report += ", " + std::to_string(notYet) + " not-yet-existing skipped";
  if (!approver.empty() && mode == 'A') report += "; new versions recorded as " + approver;
  // A partial approval is no success: the store refused some of it, or a
  // write-out failed, and the person approving must see that.
  if (failed != 0) report = "ERROR: " + report + ", " + std::to_string(failed) + " failed";
  return report;
}
