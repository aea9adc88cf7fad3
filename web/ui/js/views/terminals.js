// The terminals view: the resident's terminal sessions, a new one (the
// person's shell, or a command), and one attached session at a time. The
// list follows the event stream's sessions opening, ending and leaving;
// it is read again only while the stream is down. The attached session is
// kept for the browser tab with the pid of the resident that holds it, so
// a reload attaches to it again while that same resident still lists it (a
// restarted one numbers its sessions from t1 again: someone else's).
import { pollWhileStreamDown } from '../live.js';
import { onResidentEvent, residentHello, watchResident } from '../resident.js';
import { createTerminalPane } from '../terminal-pane.js';

const paneKey = 'mw.terminalPane';

// {id, pid} as kept, or null (none, or kept without the resident's pid).
function keptPane() {
  try {
    const kept = JSON.parse(sessionStorage.getItem(paneKey) ?? 'null');
    return typeof kept?.id === 'string' && Number.isSafeInteger(kept.pid) ? kept : null;
  } catch {
    return null;
  }
}

function keepPane(id) {
  try {
    sessionStorage.setItem(paneKey, JSON.stringify({ id, pid: residentHello()?.pid ?? null }));
  } catch {
    // Storage refused: the pane is not kept over a reload.
  }
}

export function mount(container, ctx) {
  const { client } = ctx;
  const { el } = client;
  let pane = null;
  let attached = '';
  // id -> {id, cmd, alive}: the list as last read, changed by the stream.
  let sessions = new Map();
  // Reads under way, each with the events that came while it was out
  // (every pending read gets them all): applied again on top of its
  // answer, which may predate them. Only the newest read draws.
  const during = new Set();
  let newestRead = 0;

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
    const events = [];
    const generation = ++newestRead;
    during.add(events);
    const result = await client.getJson('/term/list');
    during.delete(events);
    if (generation !== newestRead) return;
    // Older reads still out will not draw: events go to the list again.
    during.clear();
    if (!result.ok || !Array.isArray(result.data?.sessions)) {
      table.replaceChildren();
      client.showAnswer(listAnswer, result);
      return;
    }
    sessions = new Map(result.data.sessions.map((s) => [String(s.id), s]));
    for (const event of events) apply(event);
    draw();
    listed = true;
    restoreKept();
  };

  // One "term" event of the stream on the list; false when it changes nothing.
  const apply = (event) => {
    if (event.state === 'open') {
      sessions.set(event.id, { id: event.id, cmd: String(event.cmd ?? ''), alive: true });
    } else if (event.state === 'ended' && sessions.has(event.id)) {
      sessions.get(event.id).alive = false;
    } else if (event.state === 'gone') {
      return sessions.delete(event.id);
    } else {
      return false;
    }
    return true;
  };

  // The ids sort as the resident lists them: by their bytes.
  const draw = () => {
    const rows = [...sessions.values()].sort((a, b) => (String(a.id) < String(b.id) ? -1 : 1));
    listAnswer.replaceChildren(rows.length === 0 ? el('p', { class: 'mw-note' }, 'No terminal sessions yet.') : '');
    // No sessions: the note says so, and a table of headers alone would not.
    if (rows.length === 0) {
      table.replaceChildren();
      return;
    }
    table.replaceChildren(
      el('caption', { class: 'mw-visually-hidden' }, 'Terminal sessions'),
      el('thead', {}, el('tr', {}, ...['Session', 'Command', 'State'].map((h) => el('th', { scope: 'col' }, h)),
        el('th', { scope: 'col' }, el('span', { class: 'mw-visually-hidden' }, 'Actions')))),
      el('tbody', {}, ...rows.map((s) => el('tr', { 'aria-current': s.id === attached ? 'true' : null },
        el('td', {}, String(s.id)), el('td', { class: 'mw-free' }, String(s.cmd ?? '')), el('td', {}, s.alive ? 'running' : 'ended'),
        el('td', { class: 'mw-form' },
          el('button', { type: 'button', class: 'mw-quiet', 'aria-label': `Attach to ${s.id}`,
                         onclick: () => attach(String(s.id)) }, 'Attach'),
          el('a', { href: `/ui/term.html?id=${encodeURIComponent(s.id)}`, 'aria-label': `Open ${s.id} in its own page` },
            'Own page'),
          el('button', { type: 'button', class: 'mw-quiet', 'aria-label': `Close ${s.id}`, onclick: async () => {
            await client.postJson(`/term/close?id=${encodeURIComponent(s.id)}`, '');
            refresh();
          } }, 'Close'))))));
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
  // The kept pane is attached again once a list was read and the stream's
  // hello names the resident: only the one that opened it, and not when the
  // person opened or attached one meanwhile. A page the stream never
  // reaches (another machine's) cannot tell, and attaches nothing.
  let kept = keptPane();
  let listed = false;
  let stopHello = null;
  function restoreKept() {
    const pid = residentHello()?.pid;
    if (!kept || !listed || pid === undefined) return;
    const { id } = kept;
    const same = kept.pid === pid;
    kept = null;
    stopHello?.();
    if (same && !attached && paneBox.childElementCount === 0 && sessions.get(id)?.alive) attach(id);
  }
  if (kept) stopHello = watchResident(restoreKept);
  refresh();

  const stopEvents = onResidentEvent((event) => {
    if (event?.type !== 'term' || typeof event.id !== 'string') return;
    for (const events of during) events.push(event);
    if (apply(event)) draw();
  });
  const stopPolling = pollWhileStreamDown(refresh);

  return {
    unmount() {
      stopEvents();
      stopPolling();
      stopHello?.();
      pane?.dispose();
    },
  };
}
