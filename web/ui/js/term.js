// The terminal page: one session, full size. "?id=" attaches to a running
// session; without it a new one opens and its id goes into the address, so
// a reload attaches again instead of opening another.
import * as client from './client.js';
import { showResidentStatus } from './page_status.js';
import { createTerminalPane } from './terminal-pane.js';

showResidentStatus(document.getElementById('resident'));

const params = new URLSearchParams(location.search);
const title = document.getElementById('title');
const showId = (id) => {
  title.textContent = `Marrowin terminal ${id}`;
  document.title = `Terminal ${id} — Marrowin`;
};
const pane = await createTerminalPane(document.getElementById('main'), client, {
  id: params.get('id') ?? '',
  label: 'Terminal',
  onId: (id) => {
    params.set('id', id);
    history.replaceState(null, '', `?${params}`);
    showId(id);
  },
});
if (pane.id) showId(pane.id);
pane.focus();
