// The context loadout: the ordered list of memory contexts a new agent
// recalls. These verbs edit only the list file, under the configuration
// lock so that two processes editing it never lose each other's change;
// the contexts themselves are never touched.
#include <algorithm>
#include <functional>

#include "configurator/backup_set.h"
#include "configurator/claude_paths.h"
#include "configurator/claude_verbs.h"
#include "configurator/configurator_call.h"
#include "configurator/list_move.h"
#include "memory/registry.h"
#include "platform/files.h"
#include "support/json.h"
#include "support/paths.h"

namespace {

bool ContextExists(const std::string& name) {
  return platform::Stat(ContextFolderOf(name)).kind == platform::FileKind::Dir;
}

// A context word names a context, never a path outside the contexts folder
// or a second line of the list.
bool IsContextWord(const std::string& word) { return IsListEntry(word) && IsSafeRelativePath(word); }

std::string BadContextWord(const std::string& word) {
  return ErrorPrefix("not a context name: '" + word + "' (one relative name: no '..', control characters or leading '#')");
}

// One change of the list: edit works on the list and returns the report
// (or a refusal), setting write when the list changed. The preview runs it
// on the list as read; --apply runs it again on the list read afresh under
// the file's lock, so a change another process made meanwhile is kept.
using LoadoutEdit = std::function<std::string(std::vector<std::string>& list, bool& write)>;

std::string EditLoadout(ConfiguratorCall& call, const char* verb, const LoadoutEdit& edit) {
  bool write = false;
  std::string report;
  if (!call.apply) {
    std::vector<std::string> list = ReadLoadoutList();
    report = edit(list, write);
    return write ? report + call.PreviewNote() : report;
  }
  std::string reason;
  const std::string set = EditListWithBackup(
      ClaudeLoadoutCfgPath(),
      [&](std::vector<std::string>& list) {
        report = edit(list, write);
        return write;
      },
      verb, reason);
  if (!write) return report;
  if (set.empty()) {
    return report + call.Paint(Role::kFailure, "refused/failed writing " + ClaudeLoadoutCfgPath() +
                                                   (reason.empty() ? "" : " (" + reason + ")"));
  }
  return report + call.Paint(Role::kSuccess, "saved (" + set + ").");
}

}  // namespace

std::string ClaudeLoadout(ConfiguratorCall& call) {
  const std::vector<std::string> list = ReadLoadoutList();
  std::string out = call.Paint(Role::kHeading, "\xe2\x94\x80\xe2\x94\x80 CONTEXT LOADOUT \xe2\x94\x80\xe2\x94\x80") + "\n";
  if (list.empty()) out += call.Paint(Role::kNote, "(none \xe2\x80\x94 claude.loadout.add <ctx>)") + "\n";
  for (std::size_t i = 0; i < list.size(); ++i) out += "  " + std::to_string(i + 1) + ". " + list[i] + "\n";
  return out + call.Paint(Role::kNote, "the LIST of names only; contexts under .Marrowin/.contexts are never touched.");
}

std::string ClaudeLoadoutAdd(ConfiguratorCall& call) {
  const std::string ctx = call.Word(0);
  if (ctx.empty()) return ErrorPrefix("claude.loadout.add <ctx> [pos]");
  if (!IsContextWord(ctx)) return BadContextWord(ctx);
  return EditLoadout(call, "loadout.add", [&](std::vector<std::string>& list, bool& write) {
    const int wanted =
        call.args.positional.size() >= 2 ? ParsePosition(call.Word(1)) : static_cast<int>(list.size()) + 1;
    const int position = MoveInList(list, ctx, wanted);
    std::string out = call.Paint(Role::kAddition, "+ " + ctx + " @ " + std::to_string(position)) + "\n";
    if (!ContextExists(ctx)) {
      out +=
          call.Paint(Role::kWarning, "note: context '" + ctx + "' not found on disk (added to the list anyway).") + "\n";
    }
    write = true;
    return out;
  });
}

std::string ClaudeLoadoutRemove(ConfiguratorCall& call) {
  const std::string ctx = call.Word(0);
  if (ctx.empty()) return ErrorPrefix("claude.loadout.remove <ctx>");
  return EditLoadout(call, "loadout.remove", [&](std::vector<std::string>& list, bool& write) {
    const std::size_t before = list.size();
    list.erase(std::remove(list.begin(), list.end(), ctx), list.end());
    if (list.size() == before) return call.Paint(Role::kSuccess, "not in the list.");
    write = true;
    return call.Paint(Role::kRemoval,
                      "- " + ctx + " (from the list only \xe2\x80\x94 the context itself is untouched)") +
           "\n";
  });
}

std::string ClaudeLoadoutOrder(ConfiguratorCall& call) {
  if (call.args.positional.size() < 2) return ErrorPrefix("claude.loadout.order <ctx> <pos>");
  const std::string ctx = call.Word(0);
  if (!IsContextWord(ctx)) return BadContextWord(ctx);
  return EditLoadout(call, "loadout.order", [&](std::vector<std::string>& list, bool& write) {
    const int position = MoveInList(list, ctx, ParsePosition(call.Word(1)));
    write = true;
    return call.Paint(Role::kChange, ctx + " \xe2\x86\x92 " + std::to_string(position)) + "\n";
  });
}

std::string ClaudeLoadoutHealth(ConfiguratorCall&) {
  std::string out = "[";
  const std::vector<std::string> list = ReadLoadoutList();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ",";
    out += "{\"name\":\"" + JsonEscapeFull(list[i]) + "\",\"exists\":" + (ContextExists(list[i]) ? "true" : "false") + "}";
  }
  return out + "]";
}
