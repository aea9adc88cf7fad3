// The page's chat connection as views share it: present before anybody has
// joined, so every view can listen from the start; join() opens (or moves)
// the one connection of client.js under the chosen name. A line said while
// the connection is down waits here and goes out once it is joined again.
import { connectChat } from './client.js';
import { chosenName } from './names.js';
import { beforeKeyReload, reloadedForKey } from './page_key.js';

// True when the page was not opened from this machine's own addresses: the
// resident then asks for the chat password and keeps everything else to
// itself.
export function isRemotePage() {
  return !['127.0.0.1', 'localhost', '[::1]', '::1'].includes(location.hostname);
}

// Lines kept while the connection is down; more are refused, so a long
// outage does not pile up a flood to send at once.
export const maxWaiting = 20;

// Whether a message is one the connection would send (a line or direct
// message with words, or a channel to join).
function isSendable(obj) {
  if (!obj || typeof obj !== 'object') return false;
  if (obj.type === 'msg') return typeof obj.text === 'string' && obj.text.trim() !== '';
  const oneLine = (value) => typeof value === 'string' && value !== '' && !/[\r\n]/.test(value);
  if (obj.type === 'dm') return oneLine(obj.to) && typeof obj.text === 'string' && obj.text.trim() !== '';
  return obj.type === 'join' && oneLine(obj.channel);
}

// Where lines waiting to be said outlive a reload for a new page key: this
// tab's session storage, read and removed by the next page's hub.
const keptLinesKey = 'mw.chatWaiting';

function keepLines(lines) {
  if (lines.length === 0) return;
  try {
    sessionStorage.setItem(keptLinesKey, JSON.stringify(lines));
  } catch {
    // Storage refused: the lines go with the page.
  }
}

function takeKeptLines() {
  try {
    const text = sessionStorage.getItem(keptLinesKey);
    sessionStorage.removeItem(keptLinesKey);
    const kept = JSON.parse(text ?? '[]');
    return Array.isArray(kept) ? kept.filter(isSendable).slice(0, maxWaiting) : [];
  } catch {
    return [];
  }
}

export function createChatHub() {
  const messageListeners = new Set();
  const stateListeners = new Set();
  let connection = null;
  let name = '';
  let channel = 'general';
  let lastState = { state: 'idle', detail: '' };
  // Said while the connection was down, in order; sent on the next join.
  // Owned by this hub; only the page's one thread touches it. A reload for
  // the key of a restarted resident keeps them (keepLines); a page loaded
  // any other way says nothing it finds kept.
  const kept = takeKeptLines();
  let waiting = reloadedForKey ? kept : [];
  beforeKeyReload(() => keepLines(waiting));

  const stateNow = () => ({ ...lastState, waiting: waiting.length });
  const tellState = () => {
    const now = stateNow();
    for (const listener of stateListeners) listener(now);
  };
  // In order; a line the connection refuses (it closed meanwhile) stays,
  // with the ones after it, for the next join.
  const sendWaiting = () => {
    if (waiting.length === 0) return;
    while (waiting.length > 0 && connection?.connected && connection.send(waiting[0])) waiting.shift();
    tellState();
  };

  const hub = {
    // Joins (or re-joins elsewhere) under name; a new name opens a new connection.
    join(newName, { channel: wanted = channel, password = '' } = {}) {
      if (connection && newName === name && connection.connected) {
        return connection.send({ type: 'join', channel: wanted, password });
      }
      name = newName;
      channel = wanted || 'general';
      connection = connectChat({
        name,
        channel,
        password,
        onMessage: (message) => {
          if (message?.type === 'joined' && typeof message.name === 'string') {
            name = message.name;
            channel = message.channel ?? channel;
          }
          for (const listener of messageListeners) listener(message);
          if (message?.type === 'joined') sendWaiting();
        },
        onState: (state) => {
          lastState = state;
          tellState();
        },
      });
      return true;
    },
    // Sends obj, or keeps it until the connection is joined again when it
    // is only down (reconnecting) or not joined yet; a line goes out
    // directly only when none waits ahead of it. True when it went out or
    // waits. Asked to join a channel before any join, it joins under the
    // chosen name (the state then says why when there is none).
    send(obj) {
      const joined = Boolean(connection?.connected);
      const direct = obj?.type === 'join' || (joined && waiting.length === 0);
      if (direct && connection?.send(obj)) return true;
      if (!isSendable(obj)) return false;
      const waits = connection && (joined || lastState.state === 'closed' || lastState.state === 'connecting');
      if (waits) {
        if (waiting.length >= maxWaiting) return false;
        waiting.push(obj);
        tellState();
        if (joined) sendWaiting();
        return true;
      }
      if (obj.type === 'join') return hub.join(hub.name, { channel: obj.channel, password: obj.password ?? '' });
      return false;
    },
    close() {
      connection?.close();
      connection = null;
    },
    get connected() {
      return Boolean(connection?.connected);
    },
    // The name the resident gave (it may add "-2"), or the remembered one.
    get name() {
      return name || chosenName();
    },
    get channel() {
      return channel;
    },
    // {state, detail, waiting}: waiting counts the lines kept for the rejoin.
    get state() {
      return stateNow();
    },
    // Copies of the lines kept for the rejoin, oldest first.
    get waitingLines() {
      return waiting.map((line) => ({ ...line }));
    },
    // listen(fn) -> unlisten; fn gets every server message.
    listen(listener) {
      messageListeners.add(listener);
      return () => messageListeners.delete(listener);
    },
    // watchState(fn) -> unwatch; fn gets {state, detail, waiting} now and on every change.
    watchState(listener) {
      stateListeners.add(listener);
      listener(stateNow());
      return () => stateListeners.delete(listener);
    },
  };
  return hub;
}
