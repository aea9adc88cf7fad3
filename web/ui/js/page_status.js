// The header's line about the resident: which mw serves the page (version,
// port, data root) while it answers, a clear alert while it does not, and a
// short note when it is back and the views have reloaded.
import { el } from './client.js';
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
  const stopBack = whenBack(() => {
    node.dataset.back = 'true';
    node.replaceChildren(el('span', { class: 'mw-ok' }, `${residentName()} answers again; the views have reloaded.`));
    clearTimeout(backTimer);
    backTimer = setTimeout(() => {
      delete node.dataset.back;
      draw(latest);
    }, backNoteMs);
  });
  return () => {
    stopWatch();
    stopBack();
    clearTimeout(backTimer);
  };
}
