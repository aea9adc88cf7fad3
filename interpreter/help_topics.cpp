// The rows of the help topics and their rendering. Every example is a shell
// line a user can paste: `mw ...` runs through the resident of the default
// port, `curl ...` names the port of the resident that prints the topic.
#include "interpreter/help_topics.h"

#include <vector>

#include "support/served_port.h"
#include "support/text.h"

namespace {

constexpr HelpTopic kHelpTopics[] = {
    {"memory", "memo memos memories remember recall", "16-memory.md",
     "Memory that survives restarts: named contexts of topics, each a list of memos, recalled by keyword, "
     "who/what/when/where/why, time or meaning.",
     "verbs: memory.add, addmemo, retrieve, memos, keyword, who, when, where, why, temporal, contexts, clone, "
     "indexdir, embed, semantic (memory.help lists them all)\n"
     "form: memory.<verb> <botid>, <context>, <topic or words>, ...  (comma fields; {a, b} for several)",
     "mw 'memory.add me, notes, release, , shipped 3.2 in Oslo on 5 March'\n"
     "mw 'memory.keyword me, notes, oslo'\n"
     "mw 'memory.browse me, notes'\n"
     "mw memory.help"},
    {"chat", "channels channel longpoll remotebot say", "22-chat.md",
     "The project chat: people, bots and agents in channels, with direct messages; the browser's page, "
     "WebSocket, long poll, outbox files and mw remotebot all reach the same chat.",
     "routes: GET /chat/next?bot=&channel= (long poll), POST /chat/say?bot=&channel= (dm= for a direct message), "
     "POST /chat/draft; the page at http://127.0.0.1:{port}/\n"
     "lines: a '>' line runs as a command of the one who says it; mw remotebot <name> joins from a terminal",
     "curl -s 'http://127.0.0.1:{port}/chat/next?bot=scout&channel=general'\n"
     "curl -s -X POST 'http://127.0.0.1:{port}/chat/say?bot=ranger&channel=general' --data 'hello, scout'\n"
     "curl -s 'http://127.0.0.1:{port}/chat/next?bot=scout&channel=general'"},
    {"terminals", "terminal term terms mterm pty shells", "23-terminals.md",
     "Terminal sessions that the resident keeps: they outlive the client that opened them, and bots and the "
     "browser can share them.",
     "words: mw mterm [run CMD ...] (open and attach), mw mterm <id>, mw mterm list, mw mterm close <id>; "
     "attached: ::detach, ::close, ::list; mw terminal opens the browser's terminal page\n"
     "routes: /term/open, /term/send, /term/read, /term/resize, /term/list, /term/close, /term/share",
     "mw mterm list\n"
     "curl -s http://127.0.0.1:{port}/term/list"},
    {"claude", "claude-code claudecode claude-setup setup callsigns callsign", "24-claude.md",
     "Claude Code wired to the workspace: skills, a managed CLAUDE.md block, mw mcp as its MCP server, a "
     "session-start hook; checked and edited by the claude.* verbs; named agents by callsigns.*.",
     "words: mw claude-setup (one pass, then 'current'), mw spawn claude [fable|opus|sonnet|haiku]\n"
     "verbs: claude.doctor [--fix], claude.show, claude.status, claude.md.*, claude.undo N --apply, "
     "claude.help; callsigns.create|list|show|retire; a change is previewed until --apply",
     "mw claude.help\n"
     "mw claude.doctor\n"
     "mw claude.show\n"
     "mw callsigns.list"},
    {"mcp", "a2a openai agents agent json-rpc jsonrpc", "25-mcp.md",
     "The agent doors: MCP over stdio (mw mcp) or HTTP, A2A, and an OpenAI-style gateway whose models are the "
     "chat members that can answer.",
     "words: mw mcp (JSON-RPC on standard input and output; the workspace's tools, resources and prompts)\n"
     "routes: POST /mcp, /a2a, /rpc, / (told apart by the body), GET /.well-known/agent.json, GET /v1/models, "
     "POST /v1/chat/completions, GET /skills",
     "printf '%s\\n' '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}' | mw mcp\n"
     "curl -s http://127.0.0.1:{port}/.well-known/agent.json\n"
     "curl -s http://127.0.0.1:{port}/v1/models\n"
     "curl -s http://127.0.0.1:{port}/skills"},
    {"crews", "crew team teams seats tick", "21-crews.md",
     "Crews: groups of agent seats sharing the channel <crew>, nudged by a minute tick through their tasks, "
     "escalated a tier up when a seat fails or goes silent.",
     "routes: POST /team/spawn?crew=&plan=, POST /team/despawn?crew=&mode=drain|recall|stasis, POST /team/rename, "
     "GET /team/state?crew=, POST /tick/run, GET /task_step/backfill\n"
     "verbs: task.create, task.leaf, task.assign, task.state ... (help task)",
     "curl -s 'http://127.0.0.1:{port}/team/state?crew=alpha'\n"
     "mw 'task.create crew, Ship the release'\n"
     "curl -s -X POST http://127.0.0.1:{port}/tick/run"},
    {"meistros", "meistro taskforce taskforces orchestrator", "26-meistros.md",
     "Meistros: orchestrator bots with a crew in three roles (programmer, reviewer, validator) and a status "
     "light each; a task force is a goal a meistro halves until every piece is atomic.",
     "lines said in the chat: meistro:new|crew|uncrew|status|delete|list, taskforce:prepare|split|atomic|agree|"
     "approve|green|status\n"
     "routes: /meistro/new, /meistro/crew, /meistro/status, /meistro/list, /meistro/delete, /taskforce/*",
     "curl -s -X POST 'http://127.0.0.1:{port}/meistro/new?name=m1'\n"
     "curl -s -X POST 'http://127.0.0.1:{port}/meistro/crew?name=m1&role=reviewer&bot=r1'\n"
     "curl -s http://127.0.0.1:{port}/meistro/list\n"
     "curl -s -X POST 'http://127.0.0.1:{port}/meistro/delete?name=m1'"},
    {"otasks", "otask", "27-otasks.md",
     "Otasks: one bot's own task, drafted, signed off by the other bots of the channel forum, then worked in "
     "steps or side-by-side flows with a programmer and a reviewer each.",
     "lines said in the chat: otask:new, intent, steps, flows, crew, post, clear, conflict, begin, coded, "
     "reviewed, accept, step ... (otask: alone lists them; answers come from taskharness)\n"
     "routes: GET /otask/list",
     "curl -s -X POST 'http://127.0.0.1:{port}/chat/say?bot=b1&channel=forum' --data 'otask:new Login page'\n"
     "curl -s http://127.0.0.1:{port}/otask/list\n"
     "curl -s 'http://127.0.0.1:{port}/chat/next?bot=b1&channel=forum'"},
    {"workers", "worker marrownode workerengine engine", "28-workers.md",
     "The worker engine of marrownode nodes: eight workers (ranks r0-r3, two hemispheres) decompose, step, "
     "review, validate and vet a task; each decision is a memo. (Worker bots of the chat: help bots.)",
     "node file: <data root>/.Marrowin/nodes/<n>-<name>.xml holding <instance type=\"marrownode\" name=\"...\"/>\n"
     "routes: POST /marrownode/queue?node=&id=&rank=, POST /marrownode/attach?node=&worker=&bot=, "
     "GET /marrownode/list?node=, GET /nodes/list, GET /nodes/specs",
     "curl -s http://127.0.0.1:{port}/nodes/specs\n"
     "curl -s http://127.0.0.1:{port}/nodes/list\n"
     "curl -s 'http://127.0.0.1:{port}/nodes/template?type=marrownode'"},
    {"scanner", "scan scans security malware clamscan nmap", "29-scanner.md",
     "The security scanner: one scan at a time (a signature scan of a tree, clamscan, nmap, a refresh of the "
     "known-malware list), told in the channel general and to an overseer bot.",
     "routes: POST /scan/sig?path=&bot=, POST /scan/sigupdate, POST /scan/av, POST /scan/nmap, POST /scan/cancel, "
     "GET /scan/status, GET /scan/sigcount, GET /security/last",
     "curl -s http://127.0.0.1:{port}/scan/status\n"
     "curl -s http://127.0.0.1:{port}/scan/sigcount"},
    {"lanes", "lane worklanes arena", "20-work.md",
     "Work lanes: up to five jobs whose steps are ticked off from mw, a chat line or the browser; and the arena's "
     "lanes script, started and stopped with its whole process tree.",
     "verbs: work.add, work.take, work.done, work.fail, work.note, work.drop, work (help work)\n"
     "routes: GET /work, POST /work?op=&lane=&text=, GET /arena/lanes?tail=&qa=, "
     "POST /arena/lanes?action=start|stop",
     "mw 'work.add Write the parser. Test it.'\n"
     "mw 'work.take 1, ada'\n"
     "mw work\n"
     "curl -s http://127.0.0.1:{port}/work"},
};

std::string WithPort(std::string text) {
  const std::uint32_t served = ServedPort();
  const std::string port = std::to_string(served == 0 ? 9999 : served);
  constexpr std::string_view kPort = "{port}";
  for (std::size_t at = 0; (at = text.find(kPort, at)) != std::string::npos; at += port.size()) {
    text.replace(at, kPort.size(), port);
  }
  return text;
}

}  // namespace

const HelpTopic* FindHelpTopic(const std::string& word) {
  if (word.empty()) return nullptr;
  for (const HelpTopic& topic : kHelpTopics) {
    if (word == topic.name) return &topic;
    for (const std::string& synonym : SplitBlanks(topic.synonyms)) {
      if (word == synonym) return &topic;
    }
  }
  return nullptr;
}

std::string HelpTopicNames() {
  std::vector<std::string> names;
  for (const HelpTopic& topic : kHelpTopics) names.push_back(topic.name);
  return JoinStrings(names, ", ");
}

std::string FormatHelpTopic(const HelpTopic& topic) {
  std::string text = std::string(topic.name) + " — " + WithPort(topic.what) + "\n";
  for (const std::string& line : SplitLines(topic.doors)) text += "  " + WithPort(line) + "\n";
  for (const std::string& line : SplitLines(topic.examples)) text += "  $ " + WithPort(line) + "\n";
  return text + "  more: mw manual " + topic.name + "\n";
}
