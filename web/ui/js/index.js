// The project chat page: the chat view on its own.
import * as client from './client.js';

const main = document.getElementById('main');
main.append(client.el('p', { class: 'mw-note' }, 'The chat is loading.'));
