// Pieces the version-control, manual, memory, roster and orchestration
// views share: keyboard-driven tabs, titled sections, and a box that shows a
// route's answer as a table when it holds a list and as the resident's own
// words otherwise (a refusal or a route this build lacks is never drawn as
// an empty list).

import { el, showAnswer } from './client.js';

let tabGroups = 0;

// Tabs following the ARIA tabs pattern: arrows, Home and End move between
// tabs, Tab goes into the panel. Each tab's mount(panel) runs on its first
// showing and may return {unmount}. Gives {select(id), unmount()}.
export function makeTabs(container, tabs, { label, initial } = {}) {
  const group = ++tabGroups;
  const list = el('div', { class: 'mw-tabs', role: 'tablist', 'aria-label': label ?? 'Views' });
  const panels = el('div', { class: 'mw-tabstack' });
  const entries = tabs.map((tab, index) => {
    const tabId = `mwt${group}-${tab.id}`;
    const button = el('button', {
      type: 'button', role: 'tab', id: tabId, 'aria-controls': `${tabId}-panel`, 'aria-selected': 'false',
      tabindex: '-1', 'data-tab': tab.id,
      onclick: () => select(tab.id),
      onkeydown: (event) => {
        const moves = { ArrowRight: index + 1, ArrowLeft: index - 1, Home: 0, End: tabs.length - 1 };
        if (!(event.key in moves)) return;
        event.preventDefault();
        const next = entries[(moves[event.key] + tabs.length) % tabs.length];
        select(next.tab.id);
        next.button.focus();
      },
    }, tab.title);
    const panel = el('div', { class: 'mw-tabpanel', role: 'tabpanel', id: `${tabId}-panel`, 'aria-labelledby': tabId,
                              tabindex: '0', hidden: true });
    list.append(button);
    panels.append(panel);
    return { tab, button, panel, mounted: null };
  });
  container.append(list, panels);

  function select(id) {
    for (const entry of entries) {
      const on = entry.tab.id === id;
      entry.button.setAttribute('aria-selected', on ? 'true' : 'false');
      entry.button.tabIndex = on ? 0 : -1;
      entry.panel.hidden = !on;
      if (on && !entry.mounted) {
        entry.mounted = {};
        Promise.resolve()
          .then(() => entry.tab.mount(entry.panel))
          .then((result) => { entry.mounted = result ?? {}; })
          .catch((error) => {
            entry.panel.replaceChildren(el('p', { class: 'mw-note mw-error', role: 'alert' },
                                           `This view could not start: ${error?.message ?? error}`));
          });
      }
    }
  }
  select(initial && tabs.some((tab) => tab.id === initial) ? initial : tabs[0].id);
  return {
    select,
    unmount() {
      for (const entry of entries) entry.mounted?.unmount?.();
    },
  };
}

// <section> with a heading; the heading names the section for assistive
// technology.
let sections = 0;
export function section(title, ...children) {
  const id = `mws${++sections}`;
  return el('section', { class: 'mw-section', 'aria-labelledby': id }, el('h2', { id }, title), ...children);
}

// The first array member of an answer object (the list a route carries).
function listOf(data) {
  if (Array.isArray(data)) return { key: '', rows: data };
  if (!data || typeof data !== 'object') return null;
  for (const [key, value] of Object.entries(data)) {
    if (Array.isArray(value)) return { key, rows: value };
  }
  return null;
}

function cellText(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

// A table of an answer's list: one column per member of its objects. A
// list of plain values is one column. Gives null when the answer holds no
// list to draw.
export function answerTable(data, caption) {
  const found = listOf(data);
  if (!found) return null;
  const { key, rows } = found;
  if (rows.length === 0) return el('p', { class: 'mw-note' }, `${caption ?? key}: none`);
  const objects = rows.every((row) => row && typeof row === 'object' && !Array.isArray(row));
  const columns = objects ? [...new Set(rows.flatMap((row) => Object.keys(row)))] : [key || 'value'];
  return el('table', { class: 'mw-table mw-answer-table' },
    el('caption', { class: 'mw-visually-hidden' }, caption ?? key),
    el('thead', {}, el('tr', {}, ...columns.map((column) => el('th', { scope: 'col' }, column)))),
    el('tbody', {}, ...rows.map((row) => el('tr', {},
      ...columns.map((column) => el('td', {}, cellText(objects ? row[column] : row)))))));
}

// Shows a route's answer in box: a table when it succeeded and carries a
// list, the answer itself otherwise.
export function showRoute(box, result, caption) {
  if (result.ok && result.data) {
    const table = answerTable(result.data, caption);
    if (table) {
      box.replaceChildren(table);
      return;
    }
  }
  showAnswer(box, result);
}

// A command reply that failed (status or "ERROR") shown as the resident's
// words; true when it did.
export function showIfFailed(box, result) {
  if (result.ok) return false;
  showAnswer(box, { ok: false, status: result.status, text: result.text, data: null });
  return true;
}

// A note the person must see: a refused value, a route's problem.
export function problemNote(text) {
  return el('p', { class: 'mw-note mw-error', role: 'alert' }, text);
}

// Runs fn every ms while the page is visible; gives a stop function.
export function every(ms, fn) {
  const timer = setInterval(() => {
    if (document.visibilityState === 'visible') fn();
  }, ms);
  return () => clearInterval(timer);
}
