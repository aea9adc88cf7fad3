// Memory: the contexts the resident lists, their topics and memos, keyword
// and meaning search, and a bot's memory through the bot routes. Only names
// the resident listed are ever browsed: reading a context by a typed name
// would create it. Memos are shown as text.

import { memoryCaller, memoryLine } from '../memory_lines.js';
import { visibleName } from '../names.js';
import { newestOnly } from '../newest.js';
import { problemNote, section, showIfFailed, showRoute } from '../view_parts.js';

// "  notes — 1 topic(s), 109 bytes (loaded)" rows of `memory.contexts`.
function parseContexts(text) {
  const names = [];
  for (const line of text.split('\n').slice(1)) {
    const match = /^\s{2}(\S.*?) — \d+ topic\(s\)/.exec(line);
    if (match) names.push(match[1]);
  }
  return names;
}

// The answer of `memory.contexts` as drawn: each context's name as
// visibleName draws it.
function contextsShown(text) {
  return text.split('\n').map((line) => line.replace(/^(\s{2})(\S.*?)( — \d+ topic\(s\))/,
    (all, lead, name, rest) => `${lead}${visibleName(name)}${rest}`)).join('\n');
}

// The topic rows of one context (lines after the header; "(empty …)" is
// not a topic).
function parseTopics(text) {
  return text.split('\n').slice(1).map((line) => line.replace(/^\s{2}/, ''))
    .filter((line) => line !== '' && !line.startsWith('('));
}

// "  heron#1 [untyped] (2/2) — first line" hit rows of a keyword or meaning
// search: the topic, the memo's number and what follows, without the memo's
// first line (the view shows the whole text below).
function parseHits(text) {
  const hits = [];
  for (const line of text.split('\n')) {
    const match = /^\s+(.+?)#(\d+) \[([^\]]*)\](.*)$/.exec(line);
    if (!match) continue;
    const rest = match[4].split(' \u2014 ')[0].trim();
    hits.push({ topic: match[1], n: Number(match[2]), kinds: match[3], rest,
                after: `#${match[2]} [${match[3]}]${rest ? ` ${rest}` : ''}` });
  }
  return hits;
}

// The most hits whose memo text a search shows.
const hitTexts = 20;

// "  1. [untyped] first line" rows of `memory.memos`.
function parseMemos(text) {
  const memos = [];
  for (const line of text.split('\n')) {
    const match = /^\s+(\d+)\. \[([^\]]*)\] ?(.*)$/.exec(line);
    if (match) memos.push({ n: Number(match[1]), kinds: match[2], first: match[3] });
  }
  return memos;
}

export function mount(container, ctx) {
  const { el, execLine, getJson } = ctx.client;
  const caller = memoryCaller(ctx.name);
  const contextsBox = el('div');
  const topicsBox = el('div', {}, el('p', { class: 'mw-note' }, 'Choose a context to see its topics.'));
  const memosBox = el('div', {}, el('p', { class: 'mw-note' }, 'Choose a topic to see its memos.'));
  const memoBox = el('div', { 'aria-live': 'polite' });
  const searchBox = el('div', { 'aria-live': 'polite' });
  const botBox = el('div', { 'aria-live': 'polite' });
  let listed = [];

  async function run(box, verb, fields) {
    const built = memoryLine(verb, caller, fields);
    if (built.problem) {
      box.replaceChildren(problemNote(built.problem));
      return null;
    }
    const result = await execLine(built.line);
    return showIfFailed(box, result) ? null : result.text;
  }

  async function loadContexts() {
    const text = await run(contextsBox, 'contexts', []);
    if (text === null) return;
    listed = parseContexts(text);
    contextSelect.replaceChildren(...listed.map((name) => el('option', { value: name }, visibleName(name))));
    contextsBox.replaceChildren(listed.length === 0
      ? el('p', { class: 'mw-note' }, 'No memory context yet: the first memo made by memory.add creates one.')
      : el('ul', { class: 'mw-list', 'aria-label': 'Memory contexts' }, ...listed.map((name) =>
        el('li', {}, el('button', { type: 'button', class: 'mw-quiet mw-link mw-name', 'data-context': name,
                                    onclick: () => openContext(name) }, name)))),
      el('pre', { class: 'mw-answer mw-small' }, contextsShown(text)));
  }

  // The topics, memos and memo shown are each drawn by the newest read
  // asked for them: a context or topic chosen later is never drawn over by
  // the answer for one chosen before.
  const topicReads = newestOnly();
  const memoListReads = newestOnly();
  const memoReads = newestOnly();

  async function openContext(name) {
    if (!listed.includes(name)) return;
    const current = topicReads.start();
    memoListReads.overtake();
    memoReads.overtake();
    memosBox.replaceChildren();
    memoBox.replaceChildren();
    const text = await run(topicsBox, 'contexts', [['context', name]]);
    if (text === null || !current()) return;
    const topics = parseTopics(text);
    topicsBox.replaceChildren(el('p', {}, 'Topics of ', el('strong', { class: 'mw-name' }, name)),
      topics.length === 0 ? el('p', { class: 'mw-note' }, 'This context holds no topic.')
        : el('ul', { class: 'mw-list', 'aria-label': `Topics of ${name}` }, ...topics.map((topic) =>
          el('li', {}, el('button', { type: 'button', class: 'mw-quiet mw-link mw-name', 'data-topic': topic,
                                      onclick: () => openTopic(name, topic) }, topic)))));
  }

  async function openTopic(context, topic) {
    const current = memoListReads.start();
    memoReads.overtake();
    memoBox.replaceChildren();
    const text = await run(memosBox, 'memos', [['context', context], ['topic', topic]]);
    if (text === null || !current()) return;
    const memos = parseMemos(text);
    memosBox.replaceChildren(el('p', {}, 'Memos of ', el('strong', { class: 'mw-name' }, topic)),
      memos.length === 0 ? el('pre', { class: 'mw-answer' }, text)
        : el('ul', { class: 'mw-list' }, ...memos.map((memo) => el('li', { class: 'mw-row' },
          el('span', { class: 'mw-kind' }, `${memo.n}. [${memo.kinds}]`), el('span', { class: 'mw-free' }, memo.first),
          el('button', { type: 'button', class: 'mw-quiet', 'aria-label': `Read memo ${memo.n} of ${topic}`,
                         onclick: () => readMemo(context, topic, memo.n) }, 'Read')))),
      el('button', { type: 'button', class: 'mw-quiet', onclick: () => retrieve(context, topic) }, 'Retrieve all texts'));
  }

  async function readMemo(context, topic, n) {
    const current = memoReads.start();
    const text = await run(memoBox, 'getmemo', [['context', context], ['topic', topic], ['number', String(n)]]);
    if (text !== null && current()) memoBox.replaceChildren(el('pre', { class: 'mw-answer mw-prose' }, text));
  }

  async function retrieve(context, topic) {
    const current = memoReads.start();
    const text = await run(memoBox, 'retrieve', [['context', context], ['topic', topic]]);
    if (text !== null && current()) memoBox.replaceChildren(el('pre', { class: 'mw-answer mw-prose' }, text));
  }

  // ---- search ---------------------------------------------------------------
  const contextSelect = el('select', { id: 'memory-search-context' });
  const words = el('input', { type: 'search', id: 'memory-search-words', autocomplete: 'off' });
  const how = el('select', { id: 'memory-search-how' },
    el('option', { value: 'keywords' }, 'keywords'), el('option', { value: 'semantic' }, 'meaning'));
  async function search(event) {
    event.preventDefault();
    const context = contextSelect.value;
    if (!listed.includes(context)) {
      searchBox.replaceChildren(problemNote('Choose one of the listed contexts.'));
      return;
    }
    searchBox.replaceChildren(el('p', { class: 'mw-note mw-busy', role: 'status' }, 'Searching…'));
    const text = await run(searchBox, how.value, [['context', context], ['words', words.value.trim()]]);
    if (text === null) return;
    const hits = parseHits(text);
    if (hits.length === 0) {
      searchBox.replaceChildren(el('pre', { class: 'mw-answer', id: 'memory-search-result' }, text));
      return;
    }
    // Each hit with its memo's text, read by its topic and number.
    const list = el('ol', { class: 'mw-list mw-hits', id: 'memory-search-result', 'aria-label': 'Search hits' });
    searchBox.replaceChildren(el('p', { class: 'mw-note' }, text.split('\n')[0].replace(/^OK:\s*/, '')), list);
    for (const [i, hit] of hits.entries()) {
      const body = el('div', { class: 'mw-hit-text' });
      list.append(el('li', {}, el('span', { class: 'mw-kind' }, el('span', { class: 'mw-name' }, hit.topic), hit.after), body));
      if (i >= hitTexts) {
        body.append(el('span', { class: 'mw-note' }, 'Open the topic to read this one.'));
        continue;
      }
      const built = memoryLine('getmemo', caller, [['context', context], ['topic', hit.topic], ['number', String(hit.n)]]);
      if (built.problem) {
        body.append(el('span', { class: 'mw-note' }, 'Its topic name cannot be asked for by a command line.'));
        continue;
      }
      const memo = await execLine(built.line);
      // "OK: memo 1/1 [untyped]" and then the memo's text.
      body.append(memo.ok ? el('p', { class: 'mw-prose' }, memo.text.replace(/^OK:[^\n]*\n?/, ''))
        : el('span', { class: 'mw-note mw-error' }, ctx.client.failureSentence(memo)));
    }
  }

  // ---- a bot's memory ---------------------------------------------------------
  const botName = el('input', { type: 'text', id: 'memory-bot-name', autocomplete: 'off' });
  const botContext = el('input', { type: 'text', id: 'memory-bot-context', autocomplete: 'off' });
  const botArg = el('input', { type: 'text', id: 'memory-bot-arg', autocomplete: 'off' });
  async function botRoute(route) {
    const query = new URLSearchParams({ name: botName.value.trim() });
    if (route !== 'contexts') query.set('context', botContext.value.trim());
    if (route === 'memory' || route === 'search') query.set('arg', botArg.value.trim());
    const result = await getJson(`/bots/${route}?${query}`);
    if (result.ok && typeof result.data?.reply === 'string') {
      botBox.replaceChildren(el('pre', { class: 'mw-answer' }, result.data.reply));
    } else {
      showRoute(botBox, result, `${route} of ${botName.value}`);
    }
  }

  container.append(el('div', { class: 'mw-view mw-memory mw-columns' },
    el('div', {},
      section('Contexts', contextsBox,
        el('button', { type: 'button', class: 'mw-quiet', onclick: loadContexts }, 'Refresh contexts')),
      section('Topics', topicsBox),
      section('Search',
        el('form', { class: 'mw-grid-form', onsubmit: search },
          el('label', { for: 'memory-search-context' }, 'Context'), contextSelect,
          el('label', { for: 'memory-search-words' }, 'Words'), words,
          el('label', { for: 'memory-search-how' }, 'By'), how,
          el('div', { class: 'mw-buttons' }, el('button', { type: 'submit', id: 'memory-search-go' }, 'Search'))),
        searchBox)),
    el('div', {},
      section('Memos', memosBox, memoBox),
      section("A bot's memory",
        el('div', { class: 'mw-grid-form' },
          el('label', { for: 'memory-bot-name' }, 'Bot'), botName,
          el('label', { for: 'memory-bot-context' }, 'Context'), botContext,
          el('label', { for: 'memory-bot-arg' }, 'Topic or words'), botArg),
        el('div', { class: 'mw-form' },
          el('button', { type: 'button', class: 'mw-quiet', onclick: () => botRoute('contexts') }, 'Its contexts'),
          el('button', { type: 'button', class: 'mw-quiet', onclick: () => botRoute('memories') }, 'Its memories'),
          el('button', { type: 'button', class: 'mw-quiet', onclick: () => botRoute('memory') }, 'Retrieve topic'),
          el('button', { type: 'button', class: 'mw-quiet', onclick: () => botRoute('search') }, 'Search')),
        botBox))));

  loadContexts();
  return { reload: loadContexts };
}
