// The live feed: the store and worker events and task steps the resident
// pushes on its event stream (no need to join the chat), the scanner lines
// and queued commands the chat connection carries once joined, the person's
// inbox (/console/tail) and the bots' action log (/debug/stream), each
// bounded to its newest rows.
import { visibleName } from '../names.js';
import { formatTime, isFeedEvent, logList, renderEvent } from '../records.js';
import { isLocalPage, isReachable, onResidentEvent, watchResident } from '../resident.js';

const maxRows = 300;
const pollEvery = 2000;

export function mount(container, ctx) {
  const { client, chat } = ctx;
  const { el } = client;
  if (!chat) {
    container.replaceChildren(el('p', { class: 'mw-note' }, 'This view lives on the workstation page, /ui/, which holds the chat connection.'));
    return undefined;
  }
  const stops = [];

  const eventsNote = el('p', { class: 'mw-note', role: 'status' });
  const { box: eventsBox, list: events } = logList(el, 'Live events');
  const inboxNote = el('div', { role: 'status' });
  const { box: inboxBox, list: inbox } = logList(el, 'Inbox');
  const actionsNote = el('div', { role: 'status' });
  const { box: actionsBox, list: actions } = logList(el, 'Action log');
  const pause = el('input', { type: 'checkbox', id: 'feed-pause' });

  const add = (list, row) => {
    list.append(row);
    client.boundRows(list, maxRows);
  };

  container.replaceChildren(
    el('div', { class: 'mw-form mw-feed-bar' }, pause, el('label', { for: 'feed-pause' }, 'Pause the inbox and action log')),
    el('section', { class: 'mw-section', 'aria-labelledby': 'feed-events-h' },
      el('h2', { id: 'feed-events-h' }, 'Live events'), eventsNote, eventsBox),
    el('section', { class: 'mw-section', 'aria-labelledby': 'feed-inbox-h' },
      el('h2', { id: 'feed-inbox-h' }, 'Your inbox'), inboxNote, inboxBox),
    el('section', { class: 'mw-section', 'aria-labelledby': 'feed-actions-h' },
      el('h2', { id: 'feed-actions-h' }, 'Action log'), actionsNote, actionsBox));

  stops.push(watchResident(({ streaming, reachable }) => {
    eventsNote.textContent = !isLocalPage()
      ? 'Live events need this machine: mw offers them only to a browser on its own computer.'
      : streaming ? '' : reachable ? 'Connecting to the event stream…' : 'Waiting for mw to answer again…';
  }));
  stops.push(onResidentEvent((event) => {
    if (isFeedEvent(event)) add(events, renderEvent(el, event));
  }));
  // Scanner lines and queued commands come only to a joined chat connection.
  stops.push(chat.listen((message) => {
    if (message?.type === 'scan') {
      add(events, renderEvent(el, message));
    } else if (message?.type === 'interpq') {
      add(events, el('li', { class: 'mw-event' }, el('span', { class: 'mw-time' }, formatTime(message.ts)),
        el('span', { class: 'mw-kind' }, 'queued'), `${message.bot ?? ''}: ${message.cmd ?? ''}`));
    }
  }));

  // Each polled source keeps its own place and stops for good on a refusal
  // (another machine, or a route this build lacks), showing the answer.
  const poll = (source) => {
    let timer = 0;
    let stopped = false;
    const tick = async () => {
      if (stopped) return;
      // While mw does not answer, the event stream watches for its return.
      if (!pause.checked && !document.hidden && isReachable()) {
        const result = await source.fetch();
        if (stopped) return;
        if (!result.ok) {
          client.showAnswer(source.note, result);
          if (result.status !== 0) return;
        } else {
          source.note.replaceChildren();
          source.take(result.data);
        }
      }
      timer = setTimeout(tick, pollEvery);
    };
    tick();
    stops.push(() => {
      stopped = true;
      clearTimeout(timer);
    });
  };

  let inboxOff = 0;
  let inboxName = '';
  poll({
    note: inboxNote,
    fetch: () => {
      const name = chat.name || 'web';
      if (name !== inboxName) {
        inboxName = name;
        inboxOff = 0;
        inbox.replaceChildren();
      }
      return client.getJson(`/console/tail?bot=${encodeURIComponent(name)}&off=${inboxOff}`);
    },
    take: (data) => {
      inboxOff = Number(data?.off) || 0;
      for (const line of String(data?.data ?? '').split('\n')) {
        if (line.trim() !== '') add(inbox, el('li', {}, inboxLine(line)));
      }
      if (inbox.childElementCount === 0) {
        inboxNote.replaceChildren(el('p', { class: 'mw-note' }, `Nothing in ${inboxName}'s inbox yet.`));
      }
    },
  });

  let actionSeq = 0;
  poll({
    note: actionsNote,
    fetch: () => client.getJson(`/debug/stream?since=${actionSeq}`),
    take: (data) => {
      actionSeq = Number(data?.seq) || actionSeq;
      for (const entry of Array.isArray(data?.events) ? data.events : []) {
        add(actions, el('li', {}, el('span', { class: 'mw-time' }, formatTime(entry?.ts)),
          el('span', { class: 'mw-who' }, String(entry?.bot ?? '')),
          el('span', { class: 'mw-kind' }, String(entry?.action ?? '')),
          String(entry?.detail ?? JSON.stringify(entry))));
      }
      if (actions.childElementCount === 0) {
        actionsNote.replaceChildren(el('p', { class: 'mw-note' }, 'No bot has acted yet.'));
      }
    },
  });

  return {
    unmount() {
      for (const stop of stops) stop();
    },
  };
}

// An inbox line is a JSON record when it parses; shown by its sender and text.
function inboxLine(line) {
  try {
    const record = JSON.parse(line);
    if (record && typeof record === 'object') {
      const who = visibleName(record.to ? `${record.from ?? ''} → ${record.to}` : (record.from ?? ''));
      return `${formatTime(record.ts)} ${who}: ${record.text ?? line}`;
    }
  } catch {
    // Not JSON: the line as it stands.
  }
  return line;
}
