// The page's chat connection as views share it: present before anybody has
// joined, so every view can listen from the start; join() opens (or moves)
// the one connection of client.js under the chosen name.
import { connectChat } from './client.js';
import { chosenName } from './names.js';

// True when the page was not opened from this machine's own addresses: the
// resident then asks for the chat password and keeps everything else to
// itself.
export function isRemotePage() {
  return !['127.0.0.1', 'localhost', '[::1]', '::1'].includes(location.hostname);
}

export function createChatHub() {
  const messageListeners = new Set();
  const stateListeners = new Set();
  let connection = null;
  let name = '';
  let channel = 'general';
  let lastState = { state: 'idle', detail: '' };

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
        },
        onState: (state) => {
          lastState = state;
          for (const listener of stateListeners) listener(state);
        },
      });
      return true;
    },
    send(obj) {
      return connection ? connection.send(obj) : false;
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
    get state() {
      return lastState;
    },
    // listen(fn) -> unlisten; fn gets every server message.
    listen(listener) {
      messageListeners.add(listener);
      return () => messageListeners.delete(listener);
    },
    // watchState(fn) -> unwatch; fn gets {state, detail} now and on every change.
    watchState(listener) {
      stateListeners.add(listener);
      listener(lastState);
      return () => stateListeners.delete(listener);
    },
  };
  return hub;
}
