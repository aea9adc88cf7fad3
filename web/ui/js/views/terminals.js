// The terminals view: the resident's terminal sessions, a new one (the
// person's shell, or a command), and one attached session at a time. The
// attached session is kept for the browser tab, so a reload attaches to it
// again while the resident still lists it.
import { createTerminalPane } from '../terminal-pane.js';

const paneKey = 'mw.terminalPane';

function keptPane() {
  try {
    return sessionStorage.getItem(paneKey) ?? '';
  } catch {
    return '';
  }
}

function keepPane(id) {
  try {
    sessionStorage.setItem(paneKey, id);
  } catch {
    // Storage refused: the pane is not kept over a reload.
  }
}

export function mount(container, ctx) {
  const { client } = ctx;
  const { el } = client;
  let pane = null;
  let attached = '';

  const listAnswer = el('div', { 'aria-live': 'polite' });
  const table = el('table', { class: 'mw-table' });
  const paneBox = el('div', { class: 'mw-term-box' });
  const cmdInput = el('input', { type: 'text', id: 'term-cmd', spellcheck: 'false', placeholder: 'your shell' });

  const attach = async (id, cmd = '') => {
    pane?.dispose();
    pane = null;
    attached = id;
    pane = await createTerminalPane(paneBox, client, {
      id, cmd, label: id ? `Terminal ${id}` : 'Terminal',
      onId: (newId) => {
        attached = newId;
        keepPane(newId);
        refresh();
      },
    });
    attached = pane.id;
    keepPane(attached);
    pane.focus();
    refresh();
  };

  const refresh = async () => {
    const result = await client.getJson('/term/list');
    if (!result.ok || !Array.isArray(result.data?.sessions)) {
      table.replaceChildren();
      client.showAnswer(listAnswer, result);
      return [];
    }
    const sessions = result.data.sessions;
    listAnswer.replaceChildren(sessions.length === 0 ? el('p', { class: 'mw-note' }, 'No terminal sessions yet.') : '');
    // No sessions: the note says so, and a table of headers alone would not.
    if (sessions.length === 0) {
      table.replaceChildren();
      return sessions;
    }
    table.replaceChildren(
      el('caption', { class: 'mw-visually-hidden' }, 'Terminal sessions'),
      el('thead', {}, el('tr', {}, ...['Session', 'Command', 'State'].map((h) => el('th', { scope: 'col' }, h)),
        el('th', { scope: 'col' }, el('span', { class: 'mw-visually-hidden' }, 'Actions')))),
      el('tbody', {}, ...sessions.map((s) => el('tr', { 'aria-current': s.id === attached ? 'true' : null },
        el('td', {}, String(s.id)), el('td', {}, String(s.cmd ?? '')), el('td', {}, s.alive ? 'running' : 'ended'),
        el('td', { class: 'mw-form' },
          el('button', { type: 'button', class: 'mw-quiet', 'aria-label': `Attach to ${s.id}`,
                         onclick: () => attach(String(s.id)) }, 'Attach'),
          el('a', { href: `/ui/term.html?id=${encodeURIComponent(s.id)}`, 'aria-label': `Open ${s.id} in its own page` },
            'Own page'),
          el('button', { type: 'button', class: 'mw-quiet', 'aria-label': `Close ${s.id}`, onclick: async () => {
            await client.postJson(`/term/close?id=${encodeURIComponent(s.id)}`, '');
            refresh();
          } }, 'Close'))))));
    return sessions;
  };

  container.replaceChildren(
    el('form', { class: 'mw-form', 'aria-label': 'Open a terminal', onsubmit: (event) => {
      event.preventDefault();
      attach('', cmdInput.value.trim());
    } },
    el('label', { for: 'term-cmd' }, 'Command'), cmdInput,
    el('button', { type: 'submit' }, 'New terminal'),
    el('button', { type: 'button', class: 'mw-quiet', onclick: refresh }, 'Refresh list')),
    listAnswer, table, paneBox);
  refresh().then((sessions) => {
    const kept = keptPane();
    // Not when the person opened or attached one meanwhile.
    if (kept && paneBox.childElementCount === 0 && sessions.some((s) => String(s.id) === kept && s.alive)) attach(kept);
  });

  return {
    unmount() {
      pane?.dispose();
    },
  };
}
