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
# Whole skills while the context stays within what Claude Code keeps; each
# later skill becomes one line naming its SKILL.md.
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


def header(names, pointed, ts):
    text = ("SESSION START -- Marrowin skillifier chain-loaded %d module(s) at %s: %s."
            % (len(names), ts, ", ".join(names)))
    if pointed:
        text += " Not inlined (read their SKILL.md): " + ", ".join(pointed) + "."
    return text + ("\nThese skill bodies are LOADED and ACTIVE for this session (Marrowin command surface + "
                   "memory discipline + firewall). Recall persistent memory before assuming a fresh start.")


def context(skills, inlined, ts, sk):
    names = [name for name, _ in skills]
    text = header(names, names[inlined:], ts)
    for i, (name, body) in enumerate(skills):
        if i < inlined:
            text += "\n\n===== SKILL: " + name + " =====\n" + body
        else:
            text += "\n\n===== SKILL: " + name + " (not inlined) ===== read " + sk + "/" + name + "/SKILL.md"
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
                skills.append((name, f.read(LIMIT + 1)))
        except OSError:
            continue
    ts = time.strftime("%Y-%m-%d %H:%M:%S")
    inlined = len(skills)
    text = context(skills, inlined, ts, sk)
    while inlined > 0 and len(text.encode("utf-8")) > LIMIT:
        inlined -= 1
        text = context(skills, inlined, ts, sk)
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

}  // namespace

const char* LoadSkillsPyText() { return kLoadSkillsPy; }
const char* SettingsMergerPyText() { return kSettingsMergerPy; }

std::string SessionStartShimText(const std::string& program) {
  const std::string mw = ShellQuote(program);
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
         mw + " skillify 2>/dev/null && exit 0\n" +
         "echo '{\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\",\"additionalContext\":\"MARROWIN "
         "SKILLIFIER DEGRADED - skills NOT auto-loaded. Run: mw claude.doctor\"}}'\n";
}

std::string HookCommand(const std::string& mode, const std::string& python) {
  if (mode == "mw") return ShellQuote(SessionStartShimPath());
  return ShellQuote(python) + " " + ShellQuote(LoadSkillsPyPath());
}

std::string FreshSettingsJson(const std::string& command) {
  return "{\n  \"hooks\": {\n    \"SessionStart\": [\n      { \"hooks\": [ { \"type\": \"command\", \"command\": \"" +
         JsonEscapeFull(command) + "\", \"timeout\": 15 } ] }\n    ]\n  }\n}\n";
}
