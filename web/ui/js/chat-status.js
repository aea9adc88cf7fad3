// The header's one-line account of the chat connection.

const describe = {
  idle: () => 'not joined',
  connecting: () => 'connecting…',
  joined: (chat) => `joined #${chat.channel} as ${chat.name}`,
  closed: (chat, detail) => `connection lost (${detail})`,
  refused: (chat, detail) => `not joined: ${detail}`,
};

export function showChatState(node, chat) {
  return chat.watchState(({ state, detail }) => {
    node.dataset.state = state;
    node.textContent = (describe[state] ?? (() => state))(chat, detail);
  });
}
