// The live feed: the store and worker events and task steps the resident
// pushes on its event stream (no need to join the chat), the scanner lines
// and queued commands the chat connection carries once joined, the person's
// inbox (/console/tail) and the bots' action log (/debug/stream), each
// bounded to its newest rows.
import { visibleName } from '../names.js';
import { formatTime, isFeedEvent, logList, renderEvent } from '../records.js';
import { isLocalPage, isReachable, onResidentEvent, watchResident } from '../resident.js';
import { residentPlace } from '../resident_place.js';

const maxRows = 300;
const pollEvery = 2000;
// The most inbox text one answer carries: more was appended since the place
// asked from, and the answer holds only its end.
const tailWindow = 65536;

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

  // Each polled source keeps its own place (resident_place.js) and stops for
  // good on a refusal (another machine, or a route this build lacks),
  // showing the answer.
  const poll = (source) => {
    let timer = 0;
    let stopped = false;
    const tick = async () => {
      if (stopped) return;
      // While mw does not answer, the event stream watches for its return.
      if (!pause.checked && !document.hidden && isReachable()) {
        const read = await source.place.read();
        if (stopped) return;
        if (read && !read.result.ok) {
          client.showAnswer(source.note, read.result);
          if (read.result.status !== 0) return;
        } else if (read) {
          source.note.replaceChildren();
          source.take(read.result.data, read.from);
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

  let inboxName = '';
  const inboxPlace = residentPlace({
    ask: (off) => client.getJson(`/console/tail?bot=${encodeURIComponent(inboxName)}&off=${off}`),
    placeOf: (data) => Number(data?.off) || 0,
  });
  poll({
    note: inboxNote,
    place: {
      read: () => {
        const name = chat.name || 'web';
        if (name !== inboxName) {
          inboxName = name;
          inboxPlace.reset();
          inbox.replaceChildren();
        }
        return inboxPlace.read();
      },
    },
    // The text runs from the place asked from to the end of the log as it
    // was read, which may be past the answer's "off" and inside a line still
    // being written: only whole lines are drawn, and the next read starts
    // after the last of them, so no line is drawn twice or in two pieces.
    take: (data, from) => {
      const text = String(data?.data ?? '');
      const end = Number(data?.off) || 0;
      const whole = text.lastIndexOf('\n') + 1;
      inboxPlace.advance(end - from > tailWindow
        ? Math.max(from, end - utf8Length(text.slice(whole)))
        : from + utf8Length(text.slice(0, whole)));
      for (const line of text.slice(0, whole).split('\n')) {
        if (line.trim() !== '') add(inbox, el('li', {}, inboxLine(line)));
      }
      if (inbox.childElementCount === 0) {
        inboxNote.replaceChildren(el('p', { class: 'mw-note' }, `Nothing in ${inboxName}'s inbox yet.`));
      }
    },
  });

  const actionPlace = residentPlace({
    ask: (since) => client.getJson(`/debug/stream?since=${since}`),
    placeOf: (data) => Number(data?.seq) || 0,
  });
  poll({
    note: actionsNote,
    place: actionPlace,
    take: (data) => {
      actionPlace.advance(Number(data?.seq) || 0);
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

function utf8Length(text) {
  return new TextEncoder().encode(text).length;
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
