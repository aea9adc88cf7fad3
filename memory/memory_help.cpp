// The help reply of the memory family: fixed text, one entry per
// capability (including "query", which is the record query, not a verb).
#include "memory/memory_verbs.h"

namespace {

struct HelpRow {
  const char* verb;
  const char* what;
  const char* tryLine;
  const char* best;
};

constexpr const char* kIntro[] = {
    "OK: memory \xe2\x80\x94 one bucket = one context's memories (topic -> content, keyword-indexed).",
    "One instance = one contextID's bucket; a bot's own memory is just a context it owns \xe2\x80\x94",
    "and a context can BE a filesystem (indexdir): files are topics, versions are memos,",
    "so the same store answers for memories and files alike.",
    "SEARCH IS ONE LINE: ?(topics()==a* | keywords()==*b*) && keywords()==c* \xe2\x80\x94 see 'query'.",
    "Keywords come from the content itself (see 'add'); related in-context vocabulary is",
    "thesaurus-linked at add time and rides along free (see 'keywords').",
    "ACCESS CONTROL RIDES THE PARSER CONFIG, not this store: in multi-user the `memory`",
    "grammar prefix checks (botid,key) against the context record and the grant's auth",
    "flags before any verb runs; single-user ships with that gate off. The store itself",
    "never checks auth.",
    "",
    "Everything you can do (generated from the live registry):",
};

constexpr HelpRow kMemoryVerbHelp[] = {
    {"add",
     "Save a memory: topic + content. Keywords are AUTO-EXTRACTED from the content (common words filtered, same "
     "tokenizer as the Marrowin memo add); the <kw,...> field is an optional boost \xe2\x80\x94 leave it empty. Same "
     "topic = REPLACE.",
     "memory.add <botid>, <context>, <topic>, <keywords>, <content>   (leave <keywords> empty to auto-extract; same "
     "topic = REPLACE)",
     "You get better hits this way \xe2\x80\x94 the index vocabulary comes from the content itself, not from what you "
     "remembered to pass. New keywords thesaurus-link to related in-context keywords at add time, both ways."},
    {"addmemo",
     "APPEND another memo to a topic's list \xe2\x80\x94 each memo is its own record on the data heap, typed by a "
     "property bitmask. Keywords AUTO-EXTRACTED like add.",
     "memory.addmemo <botid>, <context>, <topic>, <keywords>, <props>, <content>     props |-combine: "
     "procedure|history|preference|note|example|foundation|protocol|usage|decision|constraint|reference|state|lesson|"
     "warning|design|todo (empty = untyped)",
     "A topic is a LIST of memos (like a keyword's reference list). Unlike add (same topic = REPLACE), addmemo "
     "accumulates in append order; a missing topic is created with this memo as entry 1. Properties are set at "
     "creation \xe2\x80\x94 | ORs them together (a memo can be procedure AND usage); & is for testing bits later."},
    {"memos", "Enumerate a topic's memos: position, properties, first line of each.",
     "memory.memos <botid>, <context>, <topic>",
     "The positions it shows are what getmemo and deletememo take. Alias: enumerate."},
    {"getmemo", "Get ONE memo from a topic by its 1-based position \xe2\x80\x94 full content plus its properties.",
     "memory.getmemo <botid>, <context>, <topic>, <n>", "retrieve returns the whole topic joined; getmemo pulls a "
     "single entry."},
    {"deletememo", "Remove ONE memo from a topic's list by its 1-based position (append order).",
     "memory.deletememo <botid>, <context>, <topic>, <n>",
     "The last memo leaving removes the topic \xe2\x80\x94 a topic IS its memo list. delete still removes a whole "
     "topic at once. memos shows the positions."},
    {"retrieve", "Get a topic's memos, append order, by topic.", "memory.retrieve <botid>, <context>, <topic>",
     "Returns content only (memos joined by newline); touches the topic to most-recently-used. Missing topic -> "
     "empty."},
    {"keywords",
     "Find the topics linked to a keyword; related in-context keywords (with topic counts) ride along free.",
     "keywords|<keyword>",
     "Related terms were linked at ADD time \xe2\x80\x94 zero thesaurus work at search time. A miss answers with "
     "related vocabulary that IS in memory, so a wrong guess still lands within one hop."},
    {"delete", "Remove a memory by topic (compacts RAM, rewrites disk).", "delete|<topic>",
     "The previous file is kept at <data>.last as the crash net."},
    {"striptotokens", "Tokenize text with the memo-add tokenizer \xe2\x80\x94 see exactly what the index will see.",
     "striptotokens|<text>",
     "Words only: [a-z0-9] runs, case-folded; every other byte \xe2\x80\x94 ()=>?.| etc \xe2\x80\x94 is a separator "
     "and can never appear in a token. Common words filtered, deduped."},
    {"indexdir",
     "Make a directory keyword-retrievable: each file becomes a memory (filename = topic, StripToTokens(filename) = "
     "keywords). The context is the directory.",
     "indexdir|<source_dir>",
     "After indexing, find files with ?(...) queries instead of walking the tree; filename vocabulary "
     "thesaurus-links automatically. Re-running is idempotent \xe2\x80\x94 it doubles as the "
     "reindex-from-ground-truth heal. In a file context, DELETING a file does NOT remove its memory: mark it with the "
     "keyword 'deleted' instead (the fs is source-controlled \xe2\x80\x94 its index never forgets either)."},
    {"query", "Boolean search over topics and keywords with globs; returns the matching topics (files) ready for "
              "retrieval.",
     "?(topics()==prefix* | topics()==*suffix) && keywords()==*partial*",
     "Operators: == glob-match (* and ?), && AND (intersect), | OR (union), parens group. topics() matches names; "
     "keywords() matches any indexed token. Globs do stemming and PHONETIC search \xe2\x80\x94 you know how words "
     "sound and misspell, so cast the net: keywords()==token* sweeps token/tokens/tokenizer; keywords()==f?n?t?k* "
     "catches 'fonetik'. Deleted files stay in results annotated '(deleted)'; ?keywords()==deleted lists the whole "
     "graveyard."},
    {"contexts",
     "Browse the pipeline's context lineup: list every bucket (loaded or on disk) with topic counts and sizes; name "
     "a context to browse INTO it and see its topics.",
     "contexts|<botid>   |   browse|<botid>|<context>",
     "Listing loads nothing (disk-cheap \xe2\x80\x94 lots of contexts is the normal case); browsing into a context "
     "loads that one bucket only. 'browse' and 'list' are aliases of 'contexts'."},
    {"w5",
     "Dump a topic's wwwww \xe2\x80\x94 its five dangling lists: who/what/when/where/why, extracted from the "
     "memo+topic pair at add/load time (the 5W web; docs\\design\\w5-web.md).",
     "memory.w5 <botid>, <context>, <topic>",
     "The webs are DERIVED, never stored \xe2\x80\x94 every existing store grows them retroactively on load, zero "
     "re-ingest. The topic contributes default WHEN (session dates in topic names) and the speaker prefix default "
     "WHO. Alias: frame."},
    {"who",
     "Inbound 5W lookup: which topics carry <term> on the WHO web (speakers, names). Also: when / where / why "
     "\xe2\x80\x94 same shape, their own webs.",
     "memory.who <botid>, <context>, <term>     (also memory.when / memory.where / memory.why)",
     "Prefix match, forgiving by doctrine. WHEN stamps are normalized yyyy[-mm[-dd]] so 'memory.when ..., 2023-05' "
     "finds every day of that month, and day-math is string order. The SAME analyzer runs on questions as on memos "
     "\xe2\x80\x94 a systematic misclassification cancels (wrong twice is right), so route a question's known Ws in "
     "as filters and read its asked W back."},
    {"help", "Show this full capability reference.", "help",
     "Generated from the live registry \xe2\x80\x94 it can't go stale."},
};

}  // namespace

std::string MemoryHelp() {
  std::string text;
  for (const char* line : kIntro) text += std::string(line) + "\n";
  for (const HelpRow& row : kMemoryVerbHelp) {
    text += std::string("  ") + row.verb + " \xe2\x80\x94 " + row.what + "\n";
    text += std::string("      try: ") + row.tryLine + "\n";
    if (row.best[0] != '\0') text += std::string("      best: ") + row.best + "\n";
  }
  return text;
}
