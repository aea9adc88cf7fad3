// The header's one-line account of the chat connection, and of the lines
// that wait for it to come back. The channel and name are isolated for
// bidirectional text, so neither can reorder the words around it.
import { el } from './client.js';
import { visibleName } from './names.js';

const describe = {
  idle: () => ['not joined'],
  connecting: () => ['connecting…'],
  joined: (chat) => ['joined #', el('bdi', {}, visibleName(chat.channel)), ' as ', el('bdi', {}, visibleName(chat.name))],
  closed: (chat, detail) => [`connection lost (${detail})`],
  refused: (chat, detail) => ['not joined: ', el('bdi', {}, detail)],
};

function waitingNote(count) {
  if (count === 0) return [];
  return [` · ${count} ${count === 1 ? 'line waits' : 'lines wait'} to be sent when joined again`];
}

export function showChatState(node, chat) {
  return chat.watchState(({ state, detail, waiting = 0 }) => {
    node.dataset.state = state;
    node.dataset.waiting = String(waiting);
    node.replaceChildren(...(describe[state] ?? (() => [state]))(chat, detail), ...waitingNote(waiting));
  });
}
