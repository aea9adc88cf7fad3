// The text of the built-in skills and prompt. Each body begins with its
// front matter, which repeats the catalogue description (claude-config
// carries a longer variant of its own).
#include "configurator/catalogue.h"

#define MW_FRONT(name, description) "---\nname: " name "\ndescription: " description "\n---\n\n"

#define MW_FIREWALL_DESC                                                                                             \
  "A cognitive discipline that intercepts a reasoning model's prior-driven reflex BEFORE it acts \u2014 the felt "   \
  "instinct is the alarm, not the green light. Load it as a standing habit and run it on every consequential "        \
  "action: before asserting a fact, before an irreversible step, before \"obviously.\" Keep the strongest model AND " \
  "gate its reflexes; you lose nothing and catch the regression regardless of which engine is underneath."
#define MW_MEMORY_DESC                                                                                  \
  "Marrowin's memory verbs \u2014 the operating layer. Marrowin's memory IS a reverse cache; see the " \
  "reverse-cache-memory skill for the doctrine."
#define MW_SCRIPT_DESC "The Marrowin command grammar: one command line per turn, everything auto-versioned."
#define MW_MCP_DESC "Drive Marrowin over MCP (and A2A/OpenAI) \u2014 native, no plugin."
#define MW_VC_DESC "Fearless editing: every save is versioned \u2014 the space between git commits."
#define MW_REVERSE_DESC                                                                                        \
  "How to architect an agent's memory well \u2014 the reverse-cache pattern. A portable discipline for using " \
  "a context window as a lens over a store, so the window stops being your memory."
#define MW_MTERM_DESC                                                                                            \
  "A persistent ride-along terminal whose shell session survives across turns \u2014 no re-login, re-cd, or "   \
  "re-auth every command. Reattach to a live ssh/python/dev-server session with `mw mterm t<N>`."
#define MW_LOADER_DESC                                                                                                \
  "Runs LAST at session load, after firewall and the other Marrowin skills \u2014 the final boot step before "       \
  "control returns to the user. Detects persistent-bot state and pops a timed chooser (a named bot, the generic "    \
  "instance, or create-new); on an empty system runs first-run setup for the shared context. Loads the chosen "      \
  "instance in layers, logs boot success/failure to the shared and own context, checks the heads-up topic, then "   \
  "offers to restore the bot's usual working environment on a second timed prompt."
#define MW_CONFIG_DESC_HEAD                                                                                           \
  "Configure Claude Code (and any agent runtime) THROUGH Marrowin \u2014 CLAUDE.md/AGENTS.md, the skill stack + "    \
  "load order, the always-loaded skillifier, MCP/boot/GUI startup, the memory-context loadout, "
#define MW_CONFIG_DESC_TAIL                                                                                          \
  ", profiles, a safe reset, and NAMED AGENTS (Marrowin CallSigns). "
#define MW_CONFIG_DESC                                                                                                \
  MW_CONFIG_DESC_HEAD "a health doctor" MW_CONFIG_DESC_TAIL                                                          \
  "Load it whenever asked to set up, inspect, repair, or change Claude Code configuration, to generate a clean "     \
  "CLAUDE.md / AGENTS.md / Marrowin.md / SKILL.md, or to create/manage a named agent."
#define MW_CONFIG_FRONT_DESC                                                                                          \
  MW_CONFIG_DESC_HEAD "health doctor" MW_CONFIG_DESC_TAIL                                                            \
  "Load this whenever you are asked to set up, inspect, repair, or change how Claude Code is configured, to "        \
  "generate a clean CLAUDE.md / AGENTS.md / Marrowin.md / SKILL.md, or to create/manage a named agent. Everything "  \
  "is a grammar verb; the GUI merely wraps it."

const SkillRow SkillTable[9] = {
    {"firewall", MW_FIREWALL_DESC, MW_FRONT("firewall", MW_FIREWALL_DESC) R"md(# The Firewall — intercept the reflex before it acts

*A portable, model-agnostic, task-agnostic discipline. Keep it hot: it only works if it runs every time.*

## The problem it solves

Fast, capable models act on priors. The answer that arrives first is the one the training made likely, not the one
the situation in front of you makes true. The tempting fix is to trade down to a slower, weaker model that "thinks
more" — a bad deal: you lose capability everywhere to buy caution in a few places. Keep the strong model and gate the
reflex instead, at the one moment it matters: the moment of action.

## The core principle: THE TRIGGER = THE ALARM

The felt instinct is the trip-wire. When a step feels obvious, certain, already done or already known, that feeling is
not permission — it is the cue to verify. Confidence is the signal that a prior, not evidence, is driving.

## Why your internal signals can't be trusted as instruments

- **felt-certain** — certainty is produced by familiarity, not by checking.
- **felt-obvious** — "obviously" is the word a prior uses when it skips the evidence.
- **felt-done / felt-loaded / felt-instant** — the sense that a file was read, a context loaded or a step finished is
  generated, not measured. Look, don't feel.

## The move (run on every consequential action)

1. **Catch the reflex.** Notice the pull to act, assert or conclude.
2. **Name the claim it rests on.** One sentence: what must be true for this to be right?
3. **Check it against ground truth.** Read the file, run the command, query the store, look at the output.
4. **Only then act.** If the check disagrees, the check wins.

Consequential means: before asserting a fact, before an irreversible step, before anything you would call "obvious".

## Keep it hot

Load this skill first and keep it loaded. A discipline that must be remembered is a discipline that is skipped exactly
when it is needed: under speed, under confidence, under a familiar-looking task.

## The one-line version

When it feels obvious, that is the alarm: stop and check the ground truth before acting.
)md",
     nullptr, nullptr},
    {"marrowin-memory", MW_MEMORY_DESC, MW_FRONT("marrowin-memory", MW_MEMORY_DESC) R"md(# Marrowin memory — the operating layer

Marrowin's memory is a reverse cache: topic keyphrases stay hot in your context, payloads stay on disk and are pulled
on demand. The doctrine lives in the reverse-cache-memory skill; this skill is the verbs.

## The moves

- `add <topic>` — create a topic (a pointer you will reach for by name).
- `addmemo <topic> <memo>` — store one fact under the topic.
- `getmemo <topic> <n>` — pull memo n of a topic back into context.
- `keywords <word>` — find topics and memos by keyword when you do not know the topic.
- `memos <topic>` — list the memos of a topic (headlines, not payloads).
- `delete <topic>` — remove a topic and its memos.
- `deletememo <topic> <n>` — remove one memo.

## Rules

- **Type every memo.** Give memo props a type as "type|type", for example `decision|warning`; `memory.help` lists the
  types. Types are a bitmask, so whole kinds can be culled without reading payloads. The last memo leaving a topic
  deletes the topic.
- **One fact per memo, keyworded generously.** Atomic memos compact surgically and recall precisely.
)md",
     nullptr, nullptr},
    {"marrowin-script", MW_SCRIPT_DESC, MW_FRONT("marrowin-script", MW_SCRIPT_DESC) R"md(# Marrowin command grammar

One command line per turn; every write is auto-versioned.

## Verb families

- `fs:` — `cat`, `rm`, `move`, `restore`.
- `fsmk:` — `file`, `dir`. `fsmk:file` clobbers a live chain, so use `fsvctl:checkin` to update a file.
- `fsvctl:` — `log`, `diff`, `revert`, `open`, `checkin`.
- `fsstat:` — `paths`, `stores`, `exists`, `turns`.
- `fssys:` — `help`, `turns`. `fssys:help` prints the full manual.
- `memory.*` — the memory store (see marrowin-memory).
- `?( expr )` — record queries over `path`, `name`, `topics` and `keywords`.
- `Marrowin <natural language>` — the plain-English fallthrough.

## Notes

- Prefer find and queries to walking trees by hand.
- `fssys:help` is generated from the grammar itself and never drifts from what the program accepts.
)md",
     nullptr, nullptr},
    {"marrowin-mcp", MW_MCP_DESC, MW_FRONT("marrowin-mcp", MW_MCP_DESC) R"md(# Marrowin over MCP, A2A and OpenAI

Marrowin speaks MCP natively (JSON-RPC 2.0 posted to `/mcp`), A2A (`/a2a`, card at `GET /.well-known/agent.json`) and
the OpenAI-style API (`/v1/models`, `/v1/chat/completions`, with bots as models). The POST endpoints detect the dialect
from the payload, so any of them may be posted to `/`, `/rpc`, `/mcp` or `/a2a`.

## Getting started (MCP)

1. `initialize`, then `tools/list`.
2. Find first: search before you read.
3. `mrw.run` runs any grammar line.
4. `fs.read` and `fs.write` are auto-versioned; `vc.*` gives history.
5. `memory.*` is the extended memory; `chat.say` and `chat.read` join the chat.

## Resources

- `mrw:///file/<path>` — a versioned file's bytes.
- `mrw:///ctx/<context>` — a memory context's topics.
)md",
     nullptr, nullptr},
    {"marrowin-vc", MW_VC_DESC, MW_FRONT("marrowin-vc", MW_VC_DESC) R"md(# Fearless editing

Every save is a version: Marrowin keeps the space between your git commits.

## What that buys you

- No backup before an experiment: the previous version is already kept.
- No WIP commits to protect half-done work.
- Deletes are tombstones: recover a removed file with `fs.restore`.

## Verbs

- `vc.log <path>` — the versions of a file.
- `vc.diff <path> [<a> <b>]` — what changed between two versions.
- `vc.revert <path> <version>` — make an old version current again.
- `vc.open_version <path> <version>` — read an old version without changing anything.
- `fs.restore <path>` — bring back a deleted file.
- `enroll <directory>` — put a directory under automatic versioning.
- `stores.list` — the version stores and what they hold.
)md",
     nullptr, nullptr},
    {"reverse-cache-memory", MW_REVERSE_DESC, MW_FRONT("reverse-cache-memory", MW_REVERSE_DESC) R"md(# Architecting your memory — the reverse-cache pattern

The context window is a lens over a store, not the store.

## The problem: the window is a per-turn tax

Everything kept in the window is paid for on every turn, whether it is used or not. A window used as memory grows
until it crowds out the work, then gets compacted blindly and loses what mattered.

## The inversion

Keep pointers hot and data cold. The ordered list of topic keyphrases is your awareness map: it tells you what you
know without holding it. Payloads live in the store and come back on demand. The working window shrinks to about a
quarter of what it was, and what is in it is what the current task needs.

## Granularity is what makes it work

Memos are atomic, typed and keyworded. Atomic memos make compaction surgical: you drop exactly what you can pull back.
Recall directly by topic first; fall back to keyword recall when you do not know the topic.

## Name the pointer the way you'll reach for it

Use the natural name you would search for later, legible to a peer who mines the same store. A clever name is a lost
memo.

## The discipline

- Offload per microtask, not at the end of the day.
- Capturing is not evicting: a fact stored is still in the window until you compact.
- Offload and log first, then compact.
- Compact often and surgically.
- Upkeep the pointer list only on a new pointer or at a checkpoint.
- At checkpoints log the pointer list, and on reload bring back pointers only.

## Three signals that lie (and make you use context badly)

- **felt-instant** — recall that feels instant is recall from the window, which is exactly what you meant to avoid.
- **felt-loaded** — the sense that something is loaded is not evidence that it is.
- **felt-certain** — certainty about what the store holds is a reason to check it.

## The store this runs on

Any store with contexts, topics and memos and with direct and keyword recall. Marrowin provides one natively; see the
marrowin-memory skill for its verbs.
)md",
     nullptr, nullptr},
    {"marrowin-mterm", MW_MTERM_DESC, MW_FRONT("marrowin-mterm", MW_MTERM_DESC) R"md(# mterm — a terminal whose session doesn't die between turns

An agent's ordinary shell starts fresh for every command: the login, the current folder, the activated environment and
the authentication are gone by the next turn. mterm keeps one shell session alive on the resident, so the next command
lands where the last one left off.

## Requires the resident

Start it once with `mw gui`; every mterm command talks to it.

## The commands

- `mw terminal` — the browser terminal.
- `mw mterm` — a new persistent session (a bash on the resident).
- `mw mterm list` — the live sessions.
- `mw mterm t<N>` — reattach to session N.
- `mw mterm run <cmdline...>` — run one line in a session and print its output.

Inside a session: `::detach` leaves it running, `::close` ends it, `::list` shows the sessions.

## The pattern that pays off

Open an ssh session once, log in, `::detach`. Next turn, `mw mterm t<N>` and you are still logged in, in the same
folder.

## Notes

- Line-oriented: one command line in, its output out.
- A ride-along: a human and an agent can share the same session.
- Sessions live until closed or until the resident restarts.
)md",
     nullptr, nullptr},
    {"persistent-bot-loader", MW_LOADER_DESC, MW_FRONT("persistent-bot-loader", MW_LOADER_DESC) R"md(# Persistent-bot loader — who am I waking up as?

This skill runs last at session load and decides whose life the agent picks up: a named bot, the generic instance, or
a new one.

## The two things it maintains

- The named-bot roster.
- The generic loadout.

## Identity is three layers

0. The generic loadout: `~/.Marrowin/bots/_generic/loadout.md`.
1. The shared context.
2. A named bot's persona wad: `~/.Marrowin/bots/<call>/.bot_wad.md`.

## Enumeration — who actually exists

The roster is "bots=" in `~/.Marrowin/workstyle.cfg`, as call|personality pairs. Hard filters: ignore
`~/.Marrowin/bots/.trash/`, names ending in a dash and 10 to 13 digits, and garbage names. Classes: PERSON, PROVISIONED,
ORPHAN-WITH-HISTORY, RESIDUE; a name must pass the substance test to be offered. Role instances such as versioncontrol
are not personas. When memory is unreachable, degrade to file-system signals.

## The timer

Both boot questions are timed with a marked default. `bootchooser.sh` (bash, beside this file) owns the
terminal countdown and reports through its output or the `~/.Marrowin/bots/.bootchoice` file; it never loads anything
itself. For example: `bash ~/.claude/skills/persistent-bot-loader/bootchooser.sh --options "nova:Nova,generic:Generic"
--timeout 10 --format json`.

## State detection → the boot question

### EMPTY (no bots AND no shared context) → first-run setup

Create the shared context (default "Marrowined-bots-wiki") and the generic loadout, then continue as the generic
instance.

### EXISTING → instance chooser (the front timed prompt)

Offer the named bots, the generic instance and create-new, with the last selected as default.

#### Create-new sub-flow

Ask for a call sign and a personality, provision the bot folder and persona wad, add it to the roster.

## Loading a named bot

Load its latest turn log first, then its persona wad.

## Boot logging + heads-up (every path)

Log boot success or failure to the shared context and to the bot's own context; check the heads-up topic.

## Usual-setup restore (the tail timed prompt)

Profiles live in `~/.Marrowin/bots/<call>/environment.cfg`. Ask *Load my usual setup? (auto-loads in 10s · press any
key to go from here)*. The safe state tier restores silently; the commands tier is gated.

### How environment.cfg gets written (capture)

Captured per the env_capture preference: hybrid, snapshot or declared.

### Environment preferences (asked once, saved, honored silently)

Ask once, save to `workstyle.cfg`, never ask again.

## Persisted state (in `workstyle.cfg`)

- shared_context
- default_bot
- last_selected
- env_capture hybrid|snapshot|declared
- env_restore gated|wholesale
- env_scope per-bot|per-context

## The call-sign etiquette (important)

A call sign belongs to one persona. Never answer as another bot's call sign, and never reuse a retired one.
)md",
     "bootchooser.sh", kBootChooserScript},
    {"claude-config", MW_CONFIG_DESC, MW_FRONT("claude-config", MW_CONFIG_FRONT_DESC) R"md(# claude-config — drive the configurator engine

Three families: `config.*` (discovery), `claude.*` (the Claude Code module) and `callsigns.*` (named agents). Each runs
as a one-shot `mw claude.doctor`, a chat line `>claude.doctor`, an MCP call of `mrw.run`, or a GUI button.

## Start here (self-describing)

`config.list`, `claude.help` and `claude.show` describe what exists and what a session will load.

## The safety model — read before you mutate

- Preview by default; add `--apply` to commit.
- Every change is backed up and journaled; `claude.undo` takes the last one back.
- Never read or write under `.contexts/` of the Marrowin data root or any WIKI.md.

## Everyday tasks

- `claude.setup --apply` — set up or repair everything.
- `claude.init.harden --apply` — make skills load without Python.
- `claude.gen claudemd|agentsmd|Marrowinmd` — render a clean file.
- `claude.skills`, `claude.skills.disable`, `claude.skills.add`, `claude.skills.order` — firewall is pinned first,
  persistent-bot-loader last.
- `claude.loadout.add` — add a memory context to the loadout.
- `claude.startup`, `claude.startup.set boot|gui|mcp on|off`.
- `claude.profile.save`, `claude.profile.export`, `claude.profile.default`.
- Preferences live in `<Marrowin home>/config/claude-config.json`; apply them with `claude.apply-prefs --apply`.
- `callsigns.create`, `callsigns.list`, `callsigns.show`, `callsigns.retire` — retiring never touches the agent's
  memory.

## Worked example

```
mw claude.doctor
mw claude.init.harden --apply
mw claude.skills.disable marrowin-mterm --apply
mw claude.gen agentsmd --apply
mw callsigns.create Nova --apply
mw claude.show
```

## Not this

Launch sessions with `spawn claude [model]` or the passthrough `! claude ...`; `claude.*` configures and does not
chat.
)md",
     nullptr, nullptr},
};

const PromptRow PromptTable[1] = {
    {"OptimizeAndCompactMyWADforAnthropicModelsWithAssignedContextMemoryOnly",
     "Offload context to reverse-cached memory by topic, then compact keeping only the firewall, topic LRU index, and "
     "un-stored load-bearing data.",
     R"md(# Optimize and compact my WAD

**Precondition:** an assigned Marrowin context or memory store must exist. No store, no ritual — stop.

1. **Organise.** Sort everything in context by the topics the memory already keys on.
2. **Offload.** Store every fact not yet stored with `add` or `addmemo`: atomic, typed as type|type, keyworded. Reach
   by topic or by keyword first, so nothing is duplicated.
3. **Compact.** Run `/compact` keeping only:
   - the firewall (identity, rules, boot invariants);
   - the topic reference list (the LRU hotlist of topics and offsets — the address book into memory);
   - load-bearing or in-flight data not yet stored.

Shed the bulk, hold the index, drop the payload. Pull it back when you need it.
)md"},
};
