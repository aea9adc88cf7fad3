#include "configurator/hook_scripts.h"

#include "configurator/claude_paths.h"
#include "configurator/setup_run.h"
#include "support/json.h"

namespace {

// Kept in step with session_emitter.cpp: the same header, sections, pointer
// lines and size rule, so either rung gives a session the same context.
constexpr const char kLoadSkillsPy[] = R"py(#!/usr/bin/env python3
# Marrowin SessionStart skillifier: prints the enabled Claude Code skills
# (folders of the skills folder holding SKILL.md) as the hook's JSON, in
# load order: firewall first, persistent-bot-loader last, the rest by name.
# The context stays within what Claude Code keeps, however many skills: the
# firewall whole, the header naming each skill once, more skills whole while
# they fit, then a short line per skill, and one line for those left out.
import json
import os
import stat
import sys
import tempfile
import time

LIMIT = 10000


def claude_home():
    configured = os.environ.get("CLAUDE_CONFIG_DIR", "")
    if configured:
        return configured
    home = os.environ.get("USERPROFILE", "") or os.environ.get("HOME", "") or os.path.expanduser("~")
    return home + "/.claude"


def band(name):
    return 0 if name == "firewall" else 2 if name == "persistent-bot-loader" else 1


def is_file(path):
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return False


# The header's first line: "a, b and 3 more", or "and 5 more" when none is
# named.
def cut_tail(cut):
    return " and %d more" % cut


# Its second line says which bodies are in force: all of them only when
# every body is inlined.
def header(count, ts, names, cut, all_inlined):
    if cut:
        names += cut_tail(cut)[0 if names else 1:]
    first = "SESSION START -- Marrowin skillifier chain-loaded %d module(s) at %s: %s.\n" % (count, ts, names)
    if all_inlined:
        return (first + "These skill bodies are LOADED and ACTIVE for this session (Marrowin command surface + "
                "memory discipline + firewall). Recall persistent memory before assuming a fresh start.")
    return (first + "Only the skill bodies inlined below are LOADED and ACTIVE for this session; any other skill is "
            "given by its SKILL.md path only: read it before relying on it. Recall persistent memory before "
            "assuming a fresh start.")


def section(name, body):
    return "\n\n===== SKILL: " + name + " =====\n" + body


def size(text):
    return len(text.encode("utf-8"))


# A folder name that is not UTF-8 comes from the system with stand-ins for
# its stray bytes; shown with replacement characters it can be measured and
# written as JSON.
def readable(text):
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


# Every part competes for the same bytes, in this order: the header's fixed
# text and the lines that point at the skills folder, the firewall, the
# header's names, the other skills whole in load order, then pointer lines.
def context(skills, ts, sk):
    n = len(skills)
    text = header(n, ts, ", ".join(name for name, _ in skills), 0, True)
    if size(text) + sum(size(section(name, body)) for name, body in skills) <= LIMIT:
        return text + "".join(section(name, body) for name, body in skills)
    intro = "\n\n===== NOT INLINED: read <name>/SKILL.md in " + sk + " ====="

    def left_out(left):
        return "\n... and %d more, each at %s/<name>/SKILL.md" % (left, sk)

    fixed = max(size(header(n, ts, "", 0, True)), size(header(n, ts, "", 0, False)))
    budget = max(0, LIMIT - fixed - size(cut_tail(n)) - size(intro) - size(left_out(n)))
    used = [0]

    def fits(cost):
        if used[0] + cost > budget:
            return False
        used[0] += cost
        return True

    inlined = 0
    if n and skills[0][0] == "firewall" and fits(size(section(*skills[0]))):
        inlined = 1
    named = 0
    while named < n and fits(size(skills[named][0]) + (2 if named else 0)):
        named += 1
    if inlined == 1 or (n and skills[0][0] != "firewall"):
        while inlined < n and fits(size(section(*skills[inlined]))):
            inlined += 1
    text = header(n, ts, ", ".join(name for name, _ in skills[:named]), n - named, inlined == n)
    text += "".join(section(name, body) for name, body in skills[:inlined])
    if inlined == n:
        return text
    pointed = inlined
    pointers = ""
    while pointed < n and fits(size("\n" + skills[pointed][0] + "/SKILL.md")):
        pointers += "\n" + skills[pointed][0] + "/SKILL.md"
        pointed += 1
    text += intro + pointers if pointers else "\n"
    if pointed < n:
        text += left_out(n - pointed)
    return text


def write_whole(path, data):
    folder = os.path.dirname(path)
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".last_load.")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temp, 0o644)
        os.replace(temp, path)
    except OSError:
        try:
            os.unlink(temp)
        except OSError:
            pass


def main():
    home = claude_home()
    sk = home + "/skills"
    try:
        folders = [n for n in os.listdir(sk) if os.path.isdir(sk + "/" + n)]
    except OSError:
        folders = []
    skills = []
    for name in sorted(folders, key=lambda n: (band(n), n)):
        path = sk + "/" + name + "/SKILL.md"
        if not is_file(path) or os.path.exists(path + ".off"):
            continue
        try:
            with open(path, encoding="utf-8", errors="replace", newline="") as f:
                # Past the limit a skill is a pointer line: never read more.
                skills.append((readable(name), f.read(LIMIT + 1)))
        except OSError:
            continue
    ts = time.strftime("%Y-%m-%d %H:%M:%S")
    text = context(skills, ts, readable(sk))
    names = [name for name, _ in skills]
    try:
        write_whole(home + "/hooks/last_load.json",
                    json.dumps({"ts": ts, "count": len(names), "modules": names}, indent=2) + "\n")
    except OSError:
        pass
    print(json.dumps({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": text}}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
)py";

constexpr const char kSettingsMergerPy[] = R"py(#!/usr/bin/env python3
# Marrowin: puts exactly one SessionStart group of the skillifier into
# Claude Code's settings.json and keeps every other setting and group.
# A group is ours when a hook command holds the full path of our loader or
# of our ladder (a bare file name is never claimed). A settings file whose
# user settings cannot be kept in a merge (not JSON, not an object, hooks
# or SessionStart of another kind) is left exactly as it is: replacing it
# would take the user's settings out of effect. The file is replaced whole
# (temporary file, fsync, rename), through a link, keeping its permission
# bits.
#   exit 0: already in place, or written
#   exit 3: with --check, a write would be needed (nothing written)
#   exit 4: the file cannot be merged and was left alone (why on standard error)
#   exit 1: failure (the message on standard error)
import json
import os
import stat
import sys
import tempfile


def claude_home():
    configured = os.environ.get("CLAUDE_CONFIG_DIR", "")
    if configured:
        return configured
    home = os.environ.get("USERPROFILE", "") or os.environ.get("HOME", "") or os.path.expanduser("~")
    return home + "/.claude"


def quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


def write_whole(path, data, fresh_mode):
    target = os.path.realpath(path)
    try:
        mode = os.stat(target).st_mode & 0o7777
    except FileNotFoundError:
        mode = fresh_mode
    fd, temp = tempfile.mkstemp(dir=os.path.dirname(target), prefix=".settings.")
    try:
        os.fchmod(fd, mode)
        with os.fdopen(fd, "w", encoding="utf-8") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temp, target)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise
    folder = os.open(os.path.dirname(target), os.O_RDONLY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def main():
    check = "--check" in sys.argv[1:]
    home = claude_home()
    p = home + "/settings.json"
    hk = home + "/hooks"
    try:
        with open(hk + "/skillifier.mode", encoding="utf-8") as f:
            mode = f.read().strip().lower() or "python"
    except OSError:
        mode = "python"
    if mode != "mw":
        mode = "python"
    loader = hk + "/load_skills.py"
    shim = hk + "/mrw_sessionstart.sh"
    cmd = quote(shim) if mode == "mw" else quote(sys.executable) + " " + quote(loader)

    def unmergeable(why):
        sys.stderr.write("%s %s\n" % (p, why))
        return 4

    data = {}
    if os.path.exists(p) and not stat.S_ISREG(os.stat(p).st_mode):
        sys.stderr.write("settings.json is not a regular file\n")
        return 1
    if os.path.exists(p):
        try:
            with open(p, "rb") as f:
                text = f.read().decode("utf-8")
            # An empty file holds no setting to keep.
            data = json.loads(text) if text.strip() else {}
        except ValueError as error:
            return unmergeable("is not valid JSON (%s)" % error)
        except RecursionError:
            return unmergeable("is nested too deeply to read")
    if not isinstance(data, dict):
        return unmergeable("holds no JSON object")
    hooks = data.get("hooks")
    if hooks is None:
        hooks = {}
    elif not isinstance(hooks, dict):
        return unmergeable('has a "hooks" that is not an object')
    ss = hooks.get("SessionStart")
    if ss is None:
        ss = []
    elif not isinstance(ss, list):
        return unmergeable('has a "hooks"."SessionStart" that is not a list')

    def own(group):
        if not isinstance(group, dict) or not isinstance(group.get("hooks"), list):
            return False
        for hook in group["hooks"]:
            command = hook.get("command", "") if isinstance(hook, dict) else ""
            if not isinstance(command, str):
                continue
            if (loader in command or shim in command or quote(loader) in command or quote(shim) in command
                    or "load the Marrowin skills" in command):
                return True
        return False

    mine = [g for g in ss if own(g)]
    if len(mine) == 1 and any(
            isinstance(h, dict) and h.get("command") == cmd for h in mine[0]["hooks"]):
        return 0
    if check:
        return 3
    kept = [g for g in ss if isinstance(g, dict) and not own(g)]
    kept.append({"hooks": [{"type": "command", "command": cmd, "timeout": 15}]})
    hooks["SessionStart"] = kept
    data["hooks"] = hooks
    os.makedirs(home, exist_ok=True)
    write_whole(p, json.dumps(data, indent=2, ensure_ascii=False) + "\n", 0o600)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except OSError as error:
        sys.stderr.write("settings merge failed: %s\n" % error)
        sys.exit(1)
)py";

// The last rung's hook JSON: the session is told the skills did not load
// and the command that shows why, for the resident the ladder runs against.
std::string DegradedNotice(const std::vector<std::string>& options) {
  const std::string notice = "MARROWIN SKILLIFIER DEGRADED - skills NOT auto-loaded. Run: " +
                             FrontDoorCommandText(options, "claude.doctor");
  return "{\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\",\"additionalContext\":\"" +
         JsonEscapeFull(notice) + "\"}}";
}

}  // namespace

const char* LoadSkillsPyText() { return kLoadSkillsPy; }
const char* SettingsMergerPyText() { return kSettingsMergerPy; }

std::string SessionStartShimText(const std::string& program, const std::vector<std::string>& options) {
  std::string mw = ShellQuote(program);
  for (const std::string& option : options) mw += " " + ShellQuote(option);
  return "#!/bin/sh\n"
         "# Marrowin SessionStart skillifier - mw-native fallback ladder (no silent rung).\n"
         "case $0 in */*) hooks=${0%/*} ;; *) hooks=. ;; esac\n" +
         mw + " claude.emit-context 2>/dev/null && exit 0\n" +
         "if [ -f \"$hooks/load_skills.py\" ]; then\n"
         "  for py in python3 python; do\n"
         "    if command -v \"$py\" >/dev/null 2>&1; then \"$py\" \"$hooks/load_skills.py\" 2>/dev/null && exit 0; "
         "break; fi\n"
         "  done\n"
         "fi\n" +
         mw + " skillify 2>/dev/null && exit 0\n" + "printf '%s\\n' " + ShellQuote(DegradedNotice(options)) + "\n";
}

std::string HookCommand(const std::string& mode, const std::string& python) {
  if (mode == "mw") return ShellQuote(SessionStartShimPath());
  return ShellQuote(python) + " " + ShellQuote(LoadSkillsPyPath());
}

std::string FreshSettingsJson(const std::string& command) {
  return "{\n  \"hooks\": {\n    \"SessionStart\": [\n      { \"hooks\": [ { \"type\": \"command\", \"command\": \"" +
         JsonEscapeFull(command) + "\", \"timeout\": 15 } ] }\n    ]\n  }\n}\n";
}
