// The project chat: join under a chosen name, say lines and direct messages,
// and see every message the resident pushes on the chat connection. Peers'
// text is shown as text; engine replies keep their colours.
import { isRemotePage, maxWaiting } from '../chat-hub.js';
import { chatRows } from '../chat_rows.js';
import { ansiNodes } from '../client.js';
import { pollWhileStreamDown } from '../live.js';
import { nameProblem, chosenName, visibleName } from '../names.js';
import { newestOnly } from '../newest.js';
import { findingParts, formatTime, isFeedEvent, logList, outsideMark, renderEvent } from '../records.js';
import { onResidentEvent } from '../resident.js';

const maxRows = 500;
const maxDrafts = 5;

export function mount(container, ctx) {
  const { client, chat } = ctx;
  const { el } = client;
  if (!chat) {
    container.replaceChildren(el('p', { class: 'mw-note' }, 'This view lives on the workstation page, /ui/, which holds the chat connection.'));
    return undefined;
  }
  const remote = isRemotePage();
  const unlisten = [];

  // ---- join form
  const nameInput = el('input', { id: 'chat-name', type: 'text', autocomplete: 'nickname', maxlength: '32',
                                  value: chat.name || chosenName(), spellcheck: 'false' });
  const channelInput = el('input', { id: 'chat-channel', type: 'text', value: chat.channel || 'general',
                                     maxlength: '64', spellcheck: 'false' });
  const passwordInput = el('input', { id: 'chat-password', type: 'password', autocomplete: 'current-password' });
  const passwordField = el('span', { class: 'mw-form', hidden: !remote },
    el('label', { for: 'chat-password' }, 'Chat password'), passwordInput);
  const joinNote = el('p', { class: 'mw-note', role: 'status', 'aria-live': 'polite' },
    remote ? 'This page is open from another machine: the resident asks for the chat password.' : '');
  const joinForm = el('form', { class: 'mw-form', 'aria-label': 'Join the chat', onsubmit: (event) => {
    event.preventDefault();
    const name = nameInput.value.trim();
    const problem = nameProblem(name);
    if (problem) {
      joinNote.textContent = problem;
      joinNote.classList.add('mw-error');
      nameInput.focus();
      return;
    }
    joinNote.classList.remove('mw-error');
    joinNote.replaceChildren('Joining as ', el('bdi', {}, name), '…');
    chat.join(name, { channel: channelInput.value.trim() || 'general', password: passwordInput.value });
  } },
  el('label', { for: 'chat-name' }, 'Name'), nameInput,
  el('label', { for: 'chat-channel' }, 'Channel'), channelInput,
  passwordField,
  el('button', { type: 'submit' }, 'Join'));

  // ---- messages
  const { box: rowsBox, list: rows } = logList(el, 'Messages', 'mw-chat-rows');
  const shown = chatRows(rows, { render: (record) => renderRecord(el, record), maxRows });
  const drafts = el('div', { class: 'mw-note mw-drafts', 'aria-live': 'off' });
  const draftByBot = new Map();
  // Draws at the foot, and follows it there when the reader was at the foot.
  const atFoot = (draw) => {
    const nearBottom = rowsBox.scrollHeight - rowsBox.scrollTop - rowsBox.clientHeight < 40;
    draw();
    if (nearBottom) rowsBox.scrollTop = rowsBox.scrollHeight;
  };
  const addRow = (row) => atFoot(() => shown.addNode(row));
  const addRecord = (record) => atFoot(() => shown.addRecord(record));
  const showDrafts = () => {
    drafts.replaceChildren(...[...draftByBot].map(([bot, text]) =>
      el('div', {}, el('span', { class: 'mw-who' }, bot), 'is writing: ', el('span', { class: 'mw-free' }, text))));
  };

  // ---- composer
  const toInput = el('input', { id: 'chat-to', type: 'text', placeholder: 'the channel',
                                spellcheck: 'false' });
  // From another machine the resident runs no command for the person.
  const textInput = el('textarea', { id: 'chat-text', rows: '2', placeholder: remote
    ? 'Say something; commands run only from the resident\'s own machine'
    : 'Say something; ">help" runs an engine command' });
  const sendNote = el('span', { class: 'mw-note', role: 'status' });
  const send = () => {
    const text = textInput.value;
    if (text.trim() === '') return;
    const to = toInput.value.trim();
    const line = to ? { type: 'dm', to, text } : { type: 'msg', text };
    if (chat.send(line)) {
      showWaiting(line);
      textInput.value = '';
      sendNote.textContent = '';
    } else if (chat.state.waiting >= maxWaiting) {
      sendNote.textContent = `The queue is full: ${maxWaiting} lines already wait for mw. Send this one once they are out.`;
    } else {
      sendNote.textContent = 'Not joined: join the chat first.';
    }
  };
  textInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      send();
    }
  });
  const composer = el('form', { class: 'mw-form mw-composer', 'aria-label': 'Send a message', onsubmit: (event) => {
    event.preventDefault();
    send();
  } },
  el('label', { for: 'chat-to' }, 'To'), toInput,
  el('label', { for: 'chat-text', class: 'mw-visually-hidden' }, 'Message'), textInput,
  el('button', { type: 'submit' }, 'Send'), sendNote);

  // ---- side: roster, history, direct-message thread, dialog bindings, activity
  const roster = el('ul', { 'aria-label': 'People and bots' }, el('li', { class: 'mw-note' }, 'Nobody yet.'));
  const sideAnswer = el('div', { 'aria-live': 'polite' });
  const activity = el('ul', { class: 'mw-rows', 'aria-label': 'Recent activity' });
  const channelSelect = el('select', { id: 'chat-channels' }, el('option', { value: '' }, 'none yet'));
  // Reads of the roster, the channel list and the side answers: only the
  // newest draws, and a pushed roster outdates a roster read started before it.
  const rosterReads = newestOnly();
  const channelReads = newestOnly();
  const sideReads = newestOnly();
  const showRoster = (message) => {
    const people = Array.isArray(message?.detail) ? message.detail : [];
    roster.replaceChildren(...people.map((person) =>
      el('li', { 'data-outside': person.outside === true ? 'true' : null },
        el('span', { class: person.live ? 'mw-live' : 'mw-away' }, person.live ? '● ' : '○ '),
        person.outside === true ? outsideMark(el) : null,
        visibleName(person.name ?? ''), person.live ? '' : el('span', { class: 'mw-visually-hidden' }, ' (away)'),
        person.channel ? [' (#', el('span', { class: 'mw-name' }, person.channel), ')'] : '')));
    if (people.length === 0) roster.append(el('li', { class: 'mw-note' }, 'Nobody yet.'));
  };
  const pushRoster = (message) => {
    rosterReads.overtake();
    showRoster(message);
  };
  const loadRoster = async () => {
    const current = rosterReads.start();
    const result = await client.getJson(`/roster?channel=${encodeURIComponent(chat.channel)}`);
    if (current() && result.ok && result.data?.type === 'roster') showRoster(result.data);
  };
  const loadChannels = async () => {
    const current = channelReads.start();
    const result = await client.getJson('/channels');
    if (!current()) return;
    if (!result.ok || !Array.isArray(result.data?.channels)) {
      client.showAnswer(sideAnswer, result);
      return;
    }
    channelSelect.replaceChildren(...result.data.channels.map((name) => el('option', { value: name }, visibleName(name))));
    if (result.data.channels.length === 0) channelSelect.append(el('option', { value: '' }, 'none yet'));
    channelSelect.value = chat.channel;
  };
  // The channel whose lines the rows show, and the newest record shown:
  // before a join (or while the connection is down) the event stream's
  // records of that channel are added as they come.
  let viewed = chat.channel;
  let lastSeq = 0;
  // Log reads under way, each with the stream's records that came while it
  // was out (every pending read gets them all). Only the newest read
  // draws, and only when no join's history drew that channel since it
  // began; what it draws merges with the rows (chat_rows.js).
  const streamedWhileReading = new Set();
  const logReads = newestOnly();
  const seqOf = (record) => (Number.isSafeInteger(record?.seq) ? record.seq : 0);
  const addStreamed = (event) => {
    if (event.channel !== viewed || !event.msg || typeof event.msg !== 'object') return;
    if (seqOf(event.msg) <= lastSeq) return;
    lastSeq = seqOf(event.msg);
    addRecord(event.msg);
  };
  // A line this page said, at the foot until the resident's copy comes back.
  const showWaiting = (line) => atFoot(() => shown.addWaiting(line, {
    name: chat.name, channel: chat.channel, after: viewed === chat.channel ? lastSeq : Infinity }));
  const loadHistory = async () => {
    const channel = channelSelect.value || chat.channel;
    const streamed = [];
    const current = logReads.start(channel);
    streamedWhileReading.add(streamed);
    const result = await client.getJson(`/chatlog?channel=${encodeURIComponent(channel)}&tail=200`);
    streamedWhileReading.delete(streamed);
    if (!current()) return;
    // Older reads still out will not draw: the stream's records go to the rows again.
    streamedWhileReading.clear();
    if (!result.ok || !Array.isArray(result.data?.records)) {
      client.showAnswer(sideAnswer, result);
      for (const event of streamed) addStreamed(event);
      return;
    }
    const read = result.data.channel ?? channel;
    shown.merge(result.data.records, { channel: read, sameChannel: read === viewed,
      head: el('li', { class: 'mw-note', 'data-note': 'true' }, `Log of #${read}`) });
    viewed = read;
    lastSeq = Math.max(0, ...result.data.records.map(seqOf));
    rowsBox.scrollTop = rowsBox.scrollHeight;
    for (const event of streamed) addStreamed(event);
  };
  // What the viewed channel said while the stream was down: the log's
  // newer records.
  const catchUp = async () => {
    if (chat.connected || remote || streamedWhileReading.size > 0) return;
    const channel = viewed;
    const result = await client.getJson(`/chatlog?channel=${encodeURIComponent(channel)}&tail=200`);
    if (!result.ok || !Array.isArray(result.data?.records)) return;
    for (const record of result.data.records) addStreamed({ channel, msg: record });
  };
  const loadThread = async () => {
    const other = toInput.value.trim();
    if (!other) {
      sideAnswer.replaceChildren(el('p', { class: 'mw-note' }, 'Write a name in "To" to read your thread with it.'));
      return;
    }
    const me = chat.name || chosenName();
    const current = sideReads.start();
    const result = await client.getJson(`/dm/thread?a=${encodeURIComponent(me)}&b=${encodeURIComponent(other)}`);
    if (!current()) return;
    if (!result.ok || !Array.isArray(result.data?.msgs)) {
      client.showAnswer(sideAnswer, result);
      return;
    }
    sideAnswer.replaceChildren(el('h3', {}, `Direct messages with ${other}`),
      result.data.msgs.length === 0 ? el('p', { class: 'mw-note' }, 'No direct messages yet.')
        : el('ul', { class: 'mw-rows' }, ...result.data.msgs.map((record) => renderRecord(el, record))));
  };
  const bindCtx = el('input', { id: 'bind-ctx', type: 'text', spellcheck: 'false' });
  const bindTopic = el('input', { id: 'bind-topic', type: 'text', spellcheck: 'false' });
  const loadBindings = async () => {
    const current = sideReads.start();
    const result = await client.getJson('/dialog/bindings');
    if (!current()) return;
    if (!result.ok || !Array.isArray(result.data?.bindings)) {
      client.showAnswer(sideAnswer, result);
      return;
    }
    sideAnswer.replaceChildren(el('h3', {}, 'Dialog bindings'),
      result.data.bindings.length === 0 ? el('p', { class: 'mw-note' }, 'No channel is bound to a memory topic.')
        : el('ul', {}, ...result.data.bindings.map((b) => el('li', {}, '#', el('span', { class: 'mw-name' }, b.channel), ' → ',
          el('span', { class: 'mw-name' }, b.ctx), ' / ', el('span', { class: 'mw-name' }, b.topic)))));
  };
  const bindForm = el('form', { class: 'mw-form', 'aria-label': 'Bind this channel to a memory topic', onsubmit: async (event) => {
    event.preventDefault();
    const query = new URLSearchParams({ channel: chat.channel, ctx: bindCtx.value.trim(), topic: bindTopic.value.trim() });
    const result = await client.postJson(`/dialog/bind?${query}`, '');
    if (result.ok) await loadBindings();
    else client.showAnswer(sideAnswer, result);
  } },
  el('label', { for: 'bind-ctx' }, 'Context'), bindCtx,
  el('label', { for: 'bind-topic' }, 'Topic'), bindTopic,
  el('button', { type: 'submit', class: 'mw-quiet' }, 'Bind channel'));

  const side = el('aside', { class: 'mw-side', 'aria-label': 'Chat tools' },
    el('h2', {}, 'Who is here'), roster,
    el('h2', {}, 'Channels'),
    el('div', { class: 'mw-form' },
      el('label', { for: 'chat-channels', class: 'mw-visually-hidden' }, 'Channel'), channelSelect,
      el('button', { type: 'button', class: 'mw-quiet', onclick: loadChannels }, 'Refresh'),
      el('button', { type: 'button', class: 'mw-quiet', onclick: loadHistory }, 'Read log'),
      el('button', { type: 'button', class: 'mw-quiet', onclick: () => {
        if (channelSelect.value) chat.send({ type: 'join', channel: channelSelect.value });
      } }, 'Join channel')),
    el('h2', {}, 'More'),
    el('div', { class: 'mw-form' },
      el('button', { type: 'button', class: 'mw-quiet', onclick: loadThread }, 'Direct thread'),
      el('button', { type: 'button', class: 'mw-quiet', onclick: loadBindings }, 'Bindings')),
    bindForm, sideAnswer,
    el('h2', {}, 'Activity'), activity);

  const chatColumn = el('section', { class: 'mw-chat', 'aria-label': 'Chat' }, rowsBox, drafts, composer);
  container.replaceChildren(el('div', { class: 'mw-chat-view' }, joinForm, joinNote,
    el('div', { class: 'mw-split' }, chatColumn, side)));
  // Lines said on the page this one reloaded from, still waiting to go out.
  for (const line of chat.waitingLines) showWaiting(line);
  loadChannels();
  loadRoster();
  // Joined before this view was shown (the shell joins at once): the
  // history that came with the join went by, so read it from the log. Not
  // joined: the log is what the channel said so far.
  if (chat.connected || !remote) loadHistory();

  // ---- what the resident pushes
  unlisten.push(chat.listen((message) => {
    switch (message?.type) {
      case 'joined': {
        // The join's history is newer than any read of its channel started before it.
        const history = Array.isArray(message.history) ? message.history : [];
        const channel = message.channel ?? viewed;
        logReads.overtake(channel);
        shown.merge(history, { channel, sameChannel: channel === viewed });
        viewed = channel;
        lastSeq = Math.max(0, ...history.map(seqOf));
        rowsBox.scrollTop = rowsBox.scrollHeight;
        nameInput.value = message.name ?? nameInput.value;
        channelInput.value = message.channel ?? channelInput.value;
        // The channel and name are isolated, so neither reorders the words around it.
        joinNote.replaceChildren('Joined #', el('bdi', {}, visibleName(message.channel ?? '')), ' as ',
                                 el('bdi', {}, visibleName(message.name ?? '')), '.');
        sendNote.textContent = '';
        loadChannels();
        break;
      }
      case 'msg':
        if (message.msg && typeof message.msg === 'object') {
          if (draftByBot.delete(message.msg.from)) showDrafts();
          // A channel's record (a direct message or a reply has a "to"):
          // what the stream need not add again should the connection drop.
          if (!('to' in message.msg) && viewed === chat.channel) lastSeq = Math.max(lastSeq, seqOf(message.msg));
          addRecord(message.msg);
        }
        break;
      case 'roster':
        pushRoster(message);
        break;
      case 'error':
        addRow(el('li', { class: 'mw-error', role: 'alert' }, String(message.error ?? 'error')));
        joinNote.textContent = String(message.error ?? '');
        joinNote.classList.add('mw-error');
        if (/password/.test(String(message.error))) passwordField.hidden = false;
        break;
      case 'interpq':
        addRow(el('li', { class: 'mw-queued' }, el('span', { class: 'mw-time' }, formatTime(message.ts)),
          el('span', { class: 'mw-kind' }, 'queued'), el('span', { class: 'mw-who' }, String(message.bot ?? '')),
          el('span', { class: 'mw-free' }, String(message.cmd ?? ''))));
        break;
      case 'draft':
        // Newest drafts first in line; a crowd of writers shows its latest few.
        draftByBot.delete(String(message.from ?? ''));
        draftByBot.set(String(message.from ?? ''), String(message.text ?? ''));
        while (draftByBot.size > maxDrafts) draftByBot.delete(draftByBot.keys().next().value);
        showDrafts();
        break;
      default:
        break;
    }
  }));
  // Store and worker events come on the page's event stream, joined or not;
  // so do every channel's records and the roster, which a joined
  // connection brings itself.
  unlisten.push(onResidentEvent((event) => {
    if (isFeedEvent(event)) {
      activity.append(renderEvent(el, event));
      client.boundRows(activity, 50);
    } else if (event?.type === 'chat' && !chat.connected) {
      if (streamedWhileReading.size > 0) for (const streamed of streamedWhileReading) streamed.push(event);
      else addStreamed(event);
    } else if (event?.type === 'roster' && !chat.connected) {
      pushRoster(event);
    }
  }));
  unlisten.push(pollWhileStreamDown(() => {
    catchUp();
    if (!chat.connected) loadRoster();
  }));
  unlisten.push(chat.watchState(({ state, detail }) => {
    if (state === 'refused' && detail) {
      joinNote.textContent = detail;
      joinNote.classList.add('mw-error');
    } else if (state === 'closed') {
      joinNote.textContent = remote
        ? `The resident did not let this machine in (${detail}): from another machine the chat needs the ` +
          'password set on the resident.'
        : `Connection lost; ${detail}.`;
    }
  }));

  // A remembered name joins at once, so a reload lands back in the chat.
  if (!chat.connected && chat.state.state === 'idle' && nameProblem(nameInput.value) === '' && !remote) {
    chat.join(nameInput.value, { channel: channelInput.value || 'general' });
  }

  return {
    // After an outage the connection rejoins by itself (and brings the
    // history); the side lists are read again, and so is the log when not
    // joined (a restarted resident may number its records afresh).
    reload() {
      loadChannels();
      loadRoster();
      if (!chat.connected && !remote) loadHistory();
    },
    unmount() {
      for (const stop of unlisten) stop();
    },
  };
}

// One chat record (a channel line, join, leave, system line, direct message,
// engine reply or firmware part) as a list row. A record said from another
// machine (its "outside" field) is marked so. A person's words are free
// text: isolated, with their direction characters shown.
export function renderRecord(el, record) {
  const kind = String(record?.kind ?? '');
  // An engine reply names the engine as its sender and goes to its asker alone.
  const who = kind === 'interp' ? '' : record?.to ? `${record.from ?? ''} → ${record.to}` : String(record?.from ?? '');
  const text = String(record?.text ?? '');
  const outside = record?.outside === true;
  const body = el('span', { class: 'mw-text mw-free' });
  // Engine replies and firmware parts come from the resident's own engine
  // and may carry terminal colours; everything else is a person's words.
  const from = String(record?.from ?? '');
  if (kind === 'interp' || kind === 'boot') body.append(ansiNodes(text));
  // A line the resident words about a member ("ada joined") starts with
  // the name: isolated, so the name cannot reorder the words after it.
  else if (from !== '' && text.startsWith(from)) body.append(el('bdi', {}, visibleName(from)), el('span', {}, text.slice(from.length)));
  // The system's lines carry the scanner's findings, whose files are names.
  else if (kind === 'sys') body.append(el('span', {}, findingParts(el, text)));
  else body.append(el('span', {}, text));
  return el('li', { class: ['mw-rec', `mw-rec-${kind.replace(/[^a-z]/g, '')}`, outside ? 'mw-rec-outside' : ''],
                    'data-kind': kind, 'data-outside': outside ? 'true' : null },
    el('span', { class: 'mw-time' }, formatTime(record?.ts)),
    kind === 'chat' ? null : el('span', { class: 'mw-kind' }, kind),
    outside ? outsideMark(el) : null,
    who ? el('span', { class: 'mw-who' }, who) : null, body);
}
