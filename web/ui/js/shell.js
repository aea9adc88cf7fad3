// The workstation shell: every view a tab, loaded the first time it is
// shown, all sharing the page's one chat connection. The live feed's latest
// event runs along the bottom whatever tab is open.
import * as client from './client.js';
import { createChatHub, isRemotePage } from './chat-hub.js';
import { chosenName } from './names.js';
import { showChatState } from './chat-status.js';
import { isFeedEvent, renderEvent } from './records.js';

const views = [
  ['chat', 'Chat'],
  ['feed', 'Live feed'],
  ['terminals', 'Terminals'],
  ['vc', 'Version control'],
  ['manual', 'Manual'],
  ['memory', 'Memory'],
  ['roster', 'Roster'],
  ['orchestration', 'Orchestration'],
];

const { el } = client;
const chat = createChatHub();
const ctx = { client, chat, get name() { return chat.name; } };
showChatState(document.getElementById('status'), chat);
// A remembered name joins at once, so the live feed runs from the start.
if (chosenName() && !isRemotePage()) chat.join(chosenName());

const tabList = document.getElementById('tabs');
const panels = document.getElementById('panels');
const mounted = new Map();
const tabs = views.map(([id, label]) => {
  const tab = el('button', { type: 'button', role: 'tab', id: `tab-${id}`, 'aria-controls': `panel-${id}`,
                             'aria-selected': 'false', tabindex: '-1', onclick: () => select(id, true) }, label);
  const panel = el('section', { class: 'mw-tabpanel', role: 'tabpanel', id: `panel-${id}`,
                                'aria-labelledby': `tab-${id}`, hidden: true });
  tabList.append(tab);
  panels.append(panel);
  return { id, tab, panel };
});

async function mountView(entry) {
  if (mounted.has(entry.id)) return;
  mounted.set(entry.id, null);
  entry.panel.replaceChildren(el('p', { class: 'mw-note' }, 'Loading…'));
  try {
    const view = await import(`./views/${entry.id}.js`);
    entry.panel.replaceChildren();
    mounted.set(entry.id, (await view.mount(entry.panel, ctx)) ?? null);
  } catch (error) {
    entry.panel.replaceChildren(el('p', { class: 'mw-note mw-error', role: 'alert' },
      `The ${entry.id} view could not be loaded: ${error.message}`));
  }
}

function select(id, focus = false) {
  const chosen = tabs.find((entry) => entry.id === id) ?? tabs[0];
  for (const entry of tabs) {
    const on = entry === chosen;
    entry.tab.setAttribute('aria-selected', String(on));
    entry.tab.tabIndex = on ? 0 : -1;
    entry.panel.hidden = !on;
  }
  if (focus) chosen.tab.focus();
  if (location.hash !== `#${chosen.id}`) history.replaceState(null, '', `#${chosen.id}`);
  mountView(chosen);
}

// Arrow keys, Home and End move between tabs, as in any tab list.
tabList.addEventListener('keydown', (event) => {
  const at = tabs.findIndex((entry) => entry.tab === document.activeElement);
  if (at < 0) return;
  const moves = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 };
  if (!(event.key in moves)) return;
  event.preventDefault();
  select(tabs[(moves[event.key] + tabs.length) % tabs.length].id, true);
});

const ticker = document.getElementById('ticker');
chat.listen((message) => {
  if (isFeedEvent(message)) ticker.replaceChildren(renderEvent(el, message));
});

window.addEventListener('hashchange', () => select(location.hash.slice(1)));
select(location.hash.slice(1) || 'chat');
