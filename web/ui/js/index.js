// The project chat page: the chat view on its own, with the connection's
// state in the header.
import * as client from './client.js';
import { createChatHub } from './chat-hub.js';
import { showChatState } from './chat-status.js';
import { showResidentStatus } from './page_status.js';
import { mount } from './views/chat.js';

const chat = createChatHub();
showChatState(document.getElementById('status'), chat);
showResidentStatus(document.getElementById('resident'));
mount(document.getElementById('main'), { client, chat, get name() { return chat.name; } });
