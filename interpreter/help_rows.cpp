// The rows of the help registry. The order is the order of every rendering:
// the overview lists the verbs of each section key in this order, and the
// full reference repeats a section header wherever the key changes.
#include "interpreter/help_registry.h"

#include "interpreter/family_table.h"
#include "interpreter/script_services.h"

namespace {

// Whether the subsystem behind a row is in this build; a row without one is
// always built.
bool EnrolBuilt() { return FamilyInstalled(VerbFamily::Enroll); }
bool SessionVerbsBuilt() { return FamilyInstalled(VerbFamily::Fssys); }
bool WatchBuilt() { return FamilyInstalled(VerbFamily::Watch); }
bool GrepBuilt() { return FamilyInstalled(VerbFamily::Grep); }
bool BotsBuilt() { return FamilyInstalled(VerbFamily::Bots); }
bool WorkBuilt() { return FamilyInstalled(VerbFamily::Work); }
bool TaskBuilt() { return FamilyInstalled(VerbFamily::Task); }
bool DirBuilt() { return FamilyInstalled(VerbFamily::Dir); }
bool QueriesBuilt() { return RecordQueriesInstalled(); }
bool StatementsBuilt() { return ScriptStatementsInstalled(); }
bool TurnsBuilt() { return ScriptStatementsInstalled() && FamilyInstalled(VerbFamily::Fssys); }

constexpr HelpRow kHelpRegistry[] = {
    {"write", "Files",
     "Save content to a file; auto-versions it (new file -> v1, existing -> next version).",
     "write src/x.cpp content: <text>",
     "The everyday way to save. Body rides after 'content:' to end of line, or in <![CDATA[..]]> for multi-line. "
     "You never check in by hand."},
    {"create", "Files", "Make a new file (seeded at v1) or an empty directory node.",
     "create file src/x.cpp content: <text>   |   create dir src/gen",
     "Files version from v1. Note: dir children aren't versioned yet and lookup is flat — keep paths top-level for "
     "now."},
    {"read", "Files", "Show the bytes of a file: the latest, or one version of it (versions nothing).",
     "read src/x.cpp   |   read src/x.cpp 2",
     "Without a number, the latest version; a number (2 or v2) after the path shows that version or says there is "
     "none."},
    {"delete", "Files",
     "Delete a file — VERSIONED: appends a tombstone version. The file drops from the live tree; its history and "
     "prior bytes stay recoverable.",
     "delete src/x.cpp",
     "Append-only and undoable — 'restore src/x.cpp' brings it back. For a raw, unversioned OS delete use "
     "fsraw:remove."},
    {"copy", "Files",
     "Copy a file — VERSIONED: an incoming copy over an existing file lands as its NEXT version (working bytes "
     "replaced); a copy to a new path seeds it at v1.",
     "copy a.txt to b.txt",
     "The destination keeps its full history; the source's current bytes become the destination's new working "
     "version. For a raw OS copy use fsraw:copy."},
    {"move", "Files",
     "Move or rename a file — VERSIONED: copies to the new path (history follows) and tombstones the old path. "
     "Non-destructive.",
     "move a.txt to b.txt",
     "The old path stays recoverable as a tombstone; the new path carries the full version chain. For a raw OS "
     "move use fsraw:move."},
    {"enroll", "Version control",
     "Put a whole directory under automatic source control: ingest it, watch its file events, and mirror every "
     "change (history, tombstones) under {root}/.versioncontrol/.",
     "enroll <directory> [scope=all|edited] [ext=none|only:<.e,..>|allbut:<.e,..>] [watch=on|off] [mode=cachewt]",
     "The dir AND its policy are recorded in {root}/config/versioncontroldirs.cfg (created by the first "
     "enrollment), so every later spawn re-enrolls the whole list automatically. Deletes/moves rename the mirror "
     "copy to .tombstone; overwrites archive the prior bytes into the mirror's .oldversions. Enroll as many "
     "directories as you like — commands target the most recently enrolled; re-enrolling with flags updates that "
     "dir's policy. mode=cachewt = CACHE WRITE-THROUGH NO-VERSION: enroll a whole drive (e.g. "
     "'EnrollVersionControl /mnt/data mode=cachewt'). Nothing ingests; a file joins the RAM cache the moment its "
     "contents are looked at or used through an approved verb; writes go straight to the real file; no mirror, no "
     "chains, no watcher. Cache entries are tracked separately from version control with recency stamps: under 8GB "
     "free RAM the oldest entries are dumped until 10GB is free — version-controlled stores are never evicted.",
     EnrolBuilt},
    {"checkpoint", "Session",
     "Record (or show) the live 'where are we right now' state — the WARMUP data every booting bot receives "
     "inside its firmware.",
     "checkpoint <what is in progress right now>   |   checkpoint",
     "Writes {root}/current-work.md newest-first, heading stamped 'LATEST -- <date> -- by <author>' (author = "
     "your lane identity, so a bot fabricating its own warmth is mechanically visible — the server flags "
     "self-authored entries at boot). Bare form shows the newest entry. With no file at all, boots pass WARMUP by "
     "declaring cold start; nobody BOOTFAILs on a fresh system.",
     SessionVerbsBuilt},
    {"policy", "Version control",
     "Show or set the ACTIVE store's version-control policy — one flag set per enrolled dir, durable across "
     "spawns.",
     "fssys:policy   |   fssys:policy scope=edited ext=allbut watch=on",
     "Flags: scope=all (every file versions from ingest) | scope=edited (only files that actually change start a "
     "chain; the mirror stays empty until the first edit). ext=none | only:<.e,..> (version ONLY these extensions) "
     "| allbut:<.e,..> (version all BUT these) — a filtered-out file is invisible to VC and fs: saves on it write "
     "through unversioned. Bare ext=only = the built-in include set (all known source/text/config/non-binary "
     "types); bare ext=allbut = the built-in exclude set (binaries, compile intermediates, logs, archives, media); "
     "the token 'default' composes with your own, e.g. ext=allbut:default,.wad. watch=on|off runs or stops the "
     "out-of-band file-event watcher on that root. Updates are partial (unmentioned flags keep their values) and "
     "persist to versioncontroldirs.cfg as '<dir> :: <policy>'.",
     SessionVerbsBuilt},
    {"watch", "Version control",
     "Subscribe to live file events on ONE file — the middle tier between grep's TrackEditHistory (passive) and "
     "enroll (whole tree).",
     "watch docs/notes.md   |   unwatch docs/notes.md   |   watches",
     "Editors save by replacing files, so the watch is a non-recursive event subscription on the parent dir "
     "reconciled against the one name, plus the tree watcher's 1s slow-heal. Every content CHANGE archives the "
     "prior bytes into the store mirror convention "
     "({root}/.versioncontrol/<parent>/.<name>.oldversions/<name>.xxN); duplicate events are byte-compared "
     "away, so identical rewrites never mint chain entries. Deletion archives the final bytes; a file reappearing "
     "with the same content adds nothing. Durable across spawns via {root}/config/watchedfiles.cfg; unwatch "
     "stops the events and keeps the history. Files inside an enrolled store are already covered (watch tells you "
     "so).",
     WatchBuilt},
    {"history", "Version control", "See the version log of a file — every saved version, author, size.",
     "history src/x.cpp",
     "This is how you reach versioning — you never ran a VC command to create it; writes did."},
    {"revert", "Version control", "Roll a file back to an earlier version (append-only, nothing is destroyed).",
     "revert src/x.cpp to 1",
     "Restores old bytes AS a new version; the bad version stays in history. Safe, never loses data."},
    {"diff", "Version control",
     "Compare two files — or two VERSIONS of one file — and get an LLM-legible diff.",
     "diff a.cpp and b.cpp   |   diff src/x.cpp 1 3   |   diff src/x.cpp v2 v3   |   show changes to src/x.cpp   |   "
     "fsvctl:diff <path>src/x.cpp</path><a>1</a><b>3</b>",
     "Two paths compare two files; one path and two version numbers (3 or v3; 'history <path>' lists them) compare "
     "two versions of that file. 'show changes to <path>' compares its first version with the current one. A file "
     "named like a number or a version (1, v2) is written ./1, ./v2. Text markers [ ]/[-]/[+], not colors. In the "
     "XML form, <b> defaults to the current version."},
    {"checkout", "Version control", "Take the edit lock on a file (VC primitive).", "checkout src/x.cpp",
     "Rarely needed — writes auto-version. Use only to hold a lock against other authors."},
    {"checkin", "Version control", "Commit a file as a new version (VC primitive).",
     "check in src/x.cpp content: <text>", "Prefer 'write' — it auto-checks-in and tells you the version."},
    {"reload", "Version control", "Discard uncommitted working edits and reload the latest version.",
     "reload src/x.cpp", "Rarely needed since writes commit immediately.",
     SessionVerbsBuilt},
    {"flush", "Version control", "Write current working bytes into the latest version.", "flush src/x.cpp",
     "Low-level; 'write' is the normal path.",
     SessionVerbsBuilt},
    {"lock", "Concurrency", "Take the lock on a file so others can't check in over you.", "lock src/x.cpp",
     "Locks are held BY an author — set yours with 'i am <name>' first."},
    {"unlock", "Concurrency", "Release your lock on a file.", "unlock src/x.cpp", ""},
    {"status", "Concurrency", "Show a file's lock holder and whether a merge is pending.",
     "who has src/x.cpp   |   status src/x.cpp", ""},
    {"exists", "Inspect", "Check whether a path exists (and if it's a file or dir).", "exists src/x.cpp",
     "Leading-verb form: 'exists <path>'. Accepts a bare directory name too (e.g. 'exists src')."},
    {"version", "Inspect", "Report a file's current version number.", "version src/x.cpp",
     "Leading-verb form: 'version <path>'."},
    {"list", "Inspect", "List the children of a directory.", "list src",
     "Flat lookup — top-level dirs resolve; deeply nested ones don't yet."},
    {"stores", "Inspect",
     "List every filesystem under version control (the enrolled set + the internal store) and which is active.",
     "fsstat:stores",
     "Read-only. Commands target the ACTIVE store; retarget with enroll <root> (idempotent "
     "— re-enrolling just switches)."},
    {"paths", "Inspect",
     "Flat listing of every file in your project (else the active store): type, current version, name. Optional "
     "glob, matched against the names as printed.",
     "fsstat:paths   |   fsstat:paths *.cpp",
     "Read-only; t marks tombstoned (deleted-but-recoverable) files. This is the browse feed — fsvctl:open loads a "
     "file, fsvctl:log its chain."},
    {"dir", "Inspect", "List directory contents — versioned if enrolled, raw disk otherwise. Alias: ls.",
     "dir   |   dir docs   |   ls /tmp",
     "No arg: your project's files (like fsstat:paths). Names print relative to your folder, as the next verb takes them. Enrolled path: versioned listing of that subtree with "
     "version numbers. Raw disk directory (not enrolled): raw OS listing with file-size markers (d = directory, f "
     "= file with size). Falls through: if a path is NOT under a versioned store, shows the plain disk view. Both "
     "'dir' and 'ls' are exact synonyms.",
     DirBuilt},
    {"find", "Query",
     "Filter records with a boolean expression over their header fields (glob / compare / and-or-not).",
     "?( topics()==\"loom*\" && !flags(\"deleted\") )",
     "Fields: id() name() path() topics()/keywords() flags() body()/content() deleted(). Ops: | (or) && (and) == "
     "!= < > ! + - / % ; globs * ? live INSIDE \"strings\"; args are full exprs e.g. flags(id()). Pure RAM walk "
     "over resident records — no disk, safe in loops. The matching ids PUBLISH as the registers ($[0]..$[n-1]), "
     "so the next line can consume them: query, then loop or action().",
     QueriesBuilt},
    {"grep", "Query",
     "Search file CONTENTS line-by-line, grep-style — any directory tree; cached trees are read from RAM, not "
     "disk.",
     "grep -n socket src   |   grep -il \"REPORTING\" docs   |   grep -c -w main *.cpp",
     "grep [flags] <pattern> [dir|file|glob ...]  (default scope: the active store; regex = ECMAScript, -F "
     "literal). Flags: -i case  -v invert  -n numbers  -w word  -x line  -l/-L files with/without  -c counts  -o "
     "only-match  -A/-B/-C <n> context  -m <n> max  -e <pat> more patterns  --include/--exclude <glob>  -q quiet  "
     "-h/-H names. Trees resident in a store are searched IN RAM (live working bytes — no disk I/O). Two options "
     "({root}/config/Marrowin.cfg: grep.cachesearchedfiles / grep.trackedithistory; per-call --cache/--no-cache / "
     "--track/--no-track): CacheSearchedFiles, OFF by default, retains RAM copies of disk-read files for repeat "
     "searches; TrackEditHistory, ON by default, remembers searched trees and, when the tool later edits a file in "
     "one, archives the pre-edit bytes into {root}/.versioncontrol/<root> — edited files only, dirs on demand, no "
     "file events (enroll for live "
     "tracking). Matching file paths PUBLISH to the registers $[], so $[0..] chains into the next command.",
     GrepBuilt},
    {"registers", "Shell",
     "Every command's output tokens become the register file $[]; chain commands without re-typing data.",
     "$[0]   $[4..]   $[..]   $#",
     "$[i] = token i of the LAST command's output, $[a..b] slice ($[a..] / $[..b] open ends), $[..] = all, $# = "
     "count. Registers are the CALLING CONVENTION: a query fills them, an action consumes them. In ?() queries, $0 "
     "$1 (sugar) read the same registers.",
     StatementsBuilt},
    {"turns", "Shell",
     "The turn history: every command+answer is one turn — a ring in RAM over a write-through log file in the "
     "store.",
     "#[0]   #[2].$[0..4]   #[1].cmd   fssys:turns   fssys:turndepth 256",
     "#[x] = x turns back (relative; #[0] = latest = $[]). Fields: .$[..] answer tokens, .cmd the command, .seq "
     "absolute seq, .ts timestamp. Past the ring, #[x] transparently reads the log file (turnlog-<stamp>.md, a "
     "queryable record). fssys:turns shows the ring; fssys:turndepth sets its size.",
     TurnsBuilt},
    {"script", "Shell",
     "Run a script statement: scopes, arrays, loops, conditionals — one line, braces span lines.",
     "0..$#-1 { action(chunk, $[n]) }   |   if ($# > 0) { x = $[0] } else { x = \"none\" }",
     "{} = scope (locals die with their brace) ; [] = arrays ([a,b], x[i], x[a..b]) ; if/else, while, do{}while, "
     "for (i = a..b) {} ; a..b {} = anonymous loop with counter n ; x++ x-- ; numrecs() ; ?( ) in value position "
     "yields the matching-id array. Strings are VERBATIM and never executed; ^\"^ = quote, ^n^ = newline (the only "
     "two escapes). Brace style: '} else {' and '} while (e)' ride the closing brace's line.",
     StatementsBuilt},
    {"action", "Shell",
     "Replay a stored procedure with the registers as arguments — skill you promoted once, reused forever.",
     "action(chunk)   |   action(chunk, #[2].$[4..])",
     "Bare action(name) runs on the registers AS THEY STAND; the 2-arg form rebinds them to any array first. Body "
     "lines substitute $[i] / $[a..b] / $# / $i before dispatch, and each replayed line publishes as its own turn "
     "(auditable expansion). fssys:actionrun <name> is the command-mode equivalent.",
     StatementsBuilt},
    {"promote", "Shell", "Harvest a range of log turns into a named action — programs written by doing.",
     "promote(chunk, 120..134)   |   fssys:promote tidy 120 134",
     "The range is ABSOLUTE seq numbers (fssys:turns shows them). Promotion is editorial: the log keeps the messy "
     "truth, the action is the clean cut — edit the action_<name>.md record afterward to trim fumbles. Actions are "
     "store records: versioned, queryable via ?( flags(\"action\") ).",
     StatementsBuilt},
    {"workers", "Bots",
     "Register a worker bot: add its callsign to the duty roster ({root}/.Marrowin/config/bot.cfg) and create its "
     "context folder.",
     "bots.workers.add(<botname>)",
     "The chat server assigns callsigns from bot.cfg when a bot says REPORTING_FOR_DUTY — add workers here and "
     "they become assignable. The context folder ({root}/.Marrowin/bots/<botname>/context) is ready for the bot's "
     ".bot_wad.md. Duplicates are skipped.",
     BotsBuilt},
    {"spawn", "Bots",
     "Have the chat server execute the spawn logic: launch a new worker from {root}/.Marrowin/config/spawn.cfg.",
     "bots.spawn()",
     "spawn.cfg's first non-comment line is the launch command, run detached from the project root — the worker "
     "reads CLAUDE.md, joins the chat, and reports for duty. The spawn is announced in the general channel.",
     BotsBuilt},
    {"work", "Work",
     "Stack up to five jobs in lanes and tick their steps off: add, take, done, fail, note, drop, status.",
     "work.add Plan it. Build it.   |   work.take 1, ada   |   work.done 1, planned   |   work",
     "One sentence per step, or split with ' | '. The same lanes answer mw, chat lines and the browser's Work lanes "
     "tab (GET /work), kept in <data root>/.Marrowin/worklanes.dat. 'work.help' lists the verbs.",
     WorkBuilt},
    {"task", "Work",
     "Crew tasks: create a task, split it into leaves, move it through its states under a write-token; a finished "
     "task is archived to the memory context 'master'.",
     "task.create crew, Ship the release   |   task.leaf crew, crew-1, B, 30, none, tests, Cut the branch   |   "
     "task.assign crew, crew-1, 1, ada",
     "A bot acts only as its own seat; the person here ('cli', 'console') may name any seat or 'system'. Tasks live "
     "as memos in the memory context tasks/<crew>. 'task' alone lists the eight verbs.",
     TaskBuilt},
    {"author", "Session", "Set your identity — stamped on every version you write.",
     "author wrenly   |   set author wrenly", "Do this first; locks and version authorship use it.",
     SessionVerbsBuilt},
    {"dump", "Session", "Serialize the whole FS to a snapshot (bytes + checksum).", "dump", "",
     SessionVerbsBuilt},
    {"stats", "Session",
     "Interpreter perf pane — per-operation total ms, call count, avg/max/last ms, recursion depth, process "
     "memory, and per-op latency series.",
     "stats   |   stats series [<op>]   |   stats track <label> start|end|delta   |   stats tally <label>   |   "
     "stats reset",
     "The counters cover the whole life of the process across every transport (panel, MCP, A2A, chat). Memory "
     "verbs and the cascade rungs are timed one by one. Every operation keeps its last 64 call durations — "
     "'stats series' feeds them to the graph. 'track' is a named bracket timer (start/end, or delta since the "
     "last mark); 'tally' bumps a count without timing. 'stats reset' zeroes everything.",
     SessionVerbsBuilt},
    {"help", "Session", "Show this full capability reference.", "help   |   help all",
     "Everything here is generated from the live command registry — it can't go stale."},
    {"manual", "Session",
     "The narrative handbook — browsable pages on every subsystem, one markdown file each.",
     "manual   |   manual grep   |   >manual watch (from chat)",
     "`manual` lists the pages (docs/manual/*.md), `manual <page>` prints one; partial names match (manual grep "
     "-> 04-grep.md). The SAME pages back the panel's Manual tab, and they are plain files: edit them (docs is "
     "enrolled, so edits auto-version) and grep them (grep -in <term> docs/manual). `help` is the terse generated "
     "reference; the manual is the narrative layer."},
};

}  // namespace

std::span<const HelpRow> HelpRegistry() { return kHelpRegistry; }
