// The workstation shell: every view a tab, loaded the first time it is
// shown, all sharing the page's one chat connection and its link to the
// resident. The latest store or worker event runs along the bottom whatever
// tab is open, joined to the chat or not. When mw answers again after an
// outage, every view that started reloads, and one that could not even load
// (its module did not arrive) is loaded again.
import * as client from './client.js';
import { createChatHub, isRemotePage } from './chat-hub.js';
import { chosenName } from './names.js';
import { showChatState } from './chat-status.js';
import { showResidentStatus } from './page_status.js';
import { isFeedEvent, renderEvent } from './records.js';
import { onResidentEvent, whenBack } from './resident.js';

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
showResidentStatus(document.getElementById('resident'));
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

// mounted: id -> the view's handle ({unmount, reload}), null while it
// loads, or 'failed' when it could not load.
async function mountView(entry) {
  if (mounted.has(entry.id) && mounted.get(entry.id) !== 'failed') return;
  mounted.set(entry.id, null);
  entry.panel.replaceChildren(el('p', { class: 'mw-note mw-busy', role: 'status' }, 'Loading…'));
  try {
    const view = await import(`./views/${entry.id}.js`);
    entry.panel.replaceChildren();
    mounted.set(entry.id, (await view.mount(entry.panel, ctx)) ?? {});
  } catch (error) {
    mounted.set(entry.id, 'failed');
    entry.panel.replaceChildren(el('p', { class: 'mw-note mw-error', role: 'alert' },
      `The ${entry.id} view could not be loaded (${error.message}); it loads again by itself once mw answers.`));
  }
}

whenBack(() => {
  for (const entry of tabs) {
    const handle = mounted.get(entry.id);
    if (handle === undefined || handle === null) continue;
    if (handle !== 'failed' && typeof handle.reload === 'function') {
      handle.reload();
      continue;
    }
    if (handle !== 'failed') handle.unmount?.();
    mounted.delete(entry.id);
    entry.panel.replaceChildren();
    if (!entry.panel.hidden) mountView(entry);
  }
});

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
onResidentEvent((event) => {
  if (isFeedEvent(event)) ticker.replaceChildren(renderEvent(el, event));
});

window.addEventListener('hashchange', () => select(location.hash.slice(1)));
select(location.hash.slice(1) || 'chat');
