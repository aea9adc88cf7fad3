// The header's line about the resident: which mw serves the page (version,
// port, data root) while it answers, a clear alert while it does not, and a
// short note when it is back and the views have reloaded.
import { el } from './client.js';
import { reloadedForKey } from './page_key.js';
import { isLocalPage, residentName, residentPort, watchResident, whenBack } from './resident.js';
import { formatTime } from './records.js';

const backNoteMs = 6000;

export function showResidentStatus(node) {
  if (!node) return;
  let backTimer = 0;
  let latest = null;
  const draw = (state) => {
    latest = state;
    const { reachable, hello, lostAt } = state;
    node.dataset.state = reachable ? 'up' : 'down';
    if (!reachable) {
      clearTimeout(backTimer);
      node.replaceChildren(el('span', { role: 'alert', class: 'mw-down' },
        `mw on port ${residentPort()} is not answering (since ${formatTime(lostAt)}). ` +
        'This page reconnects and reloads its views by itself when it is back.'));
      return;
    }
    if (node.dataset.back === 'true') return;
    if (!isLocalPage()) {
      node.replaceChildren(`${residentName()}, from another machine`);
      return;
    }
    node.replaceChildren(hello?.dataRoot ? `${residentName()} · data in ${hello.dataRoot}` : residentName());
  };
  const stopWatch = watchResident(draw);
  const showBack = (said) => {
    node.dataset.back = 'true';
    node.replaceChildren(el('span', { class: 'mw-ok' }, said));
    clearTimeout(backTimer);
    backTimer = setTimeout(() => {
      delete node.dataset.back;
      draw(latest);
    }, backNoteMs);
  };
  const stopBack = whenBack(() => showBack(`${residentName()} answers again; the views have reloaded.`));
  // The page before this one lost mw, which came back as a new start.
  if (reloadedForKey) showBack(`${residentName()} answers again after a restart; the page has reloaded.`);
  return () => {
    stopWatch();
    stopBack();
    clearTimeout(backTimer);
  };
}
