// Pieces the version-control, manual, memory, roster and orchestration
// views share: keyboard-driven tabs, titled sections, and a box that shows a
// route's answer as a table when it holds a list and as the resident's own
// words otherwise (a refusal or a route this build lacks is never drawn as
// an empty list).

import { el, showAnswer } from './client.js';
import { isReachable, whenBack } from './resident.js';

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
  // When mw answers again after an outage, each started tab reloads: by its
  // own reload() when it has one, else by being mounted afresh (the one on
  // show at once, the others when next chosen).
  const stopBack = whenBack(() => reloadTabs(entries, select));
  return {
    select,
    unmount() {
      stopBack();
      for (const entry of entries) entry.mounted?.unmount?.();
    },
  };
}

function reloadTabs(entries, select) {
  let shown = null;
  for (const entry of entries) {
    if (!entry.panel.hidden) shown = entry.tab.id;
    if (!entry.mounted) continue;
    if (typeof entry.mounted.reload === 'function') {
      entry.mounted.reload();
      continue;
    }
    entry.mounted.unmount?.();
    entry.mounted = null;
    entry.panel.replaceChildren();
  }
  if (shown) select(shown);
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
  const cells = columns.map((column) => ({ title: column, cell: (row) => cellText(objects ? row[column] : row) }));
  if (rows.length > pageRows) {
    return pagedTable({ caption: caption ?? key, columns: cells, rows,
                        filterText: (row) => columns.map((column) => cellText(objects ? row[column] : row)).join(' ') }).node;
  }
  return tableBox(el('table', { class: 'mw-table mw-answer-table' },
    el('caption', { class: 'mw-visually-hidden' }, caption ?? key),
    el('thead', {}, el('tr', {}, ...columns.map((column) => el('th', { scope: 'col' }, column)))),
    el('tbody', {}, ...rows.map((row) => el('tr', {}, ...cells.map((column) => el('td', {}, column.cell(row))))))));
}

// A box whose table scrolls in it takes the keyboard focus, so the arrow
// keys scroll it too; named after its table's caption. One observer for
// every box: box and table are watched, as either may change size. A box
// seen in the document and then out of it (a refresh replaced it) is let
// go, so the observer does not keep every table ever drawn.
const boxOfTarget = new WeakMap();
const tableOfBox = new WeakMap();
const boxesShown = new WeakSet();
const boxWatch = new ResizeObserver((entries) => {
  for (const entry of entries) {
    const box = boxOfTarget.get(entry.target);
    if (!box) continue;
    if (box.isConnected) {
      boxesShown.add(box);
      fitBoxFocus(box);
    } else if (boxesShown.has(box)) {
      boxWatch.unobserve(box);
      boxWatch.unobserve(tableOfBox.get(box));
    }
  }
});

function fitBoxFocus(box) {
  const scrolls = box.scrollWidth > box.clientWidth || box.scrollHeight > box.clientHeight;
  if (scrolls === (box.getAttribute('tabindex') === '0')) return;
  if (scrolls) {
    box.setAttribute('tabindex', '0');
    box.setAttribute('role', 'region');
    box.setAttribute('aria-label', box.querySelector('caption')?.textContent || 'Table');
  } else {
    for (const name of ['tabindex', 'role', 'aria-label']) box.removeAttribute(name);
  }
}

// A table inside a box of its own width: a wide table scrolls within the
// box, never the page sideways.
export function tableBox(table) {
  const box = el('div', { class: 'mw-table-box' }, table);
  boxOfTarget.set(box, box);
  boxOfTarget.set(table, box);
  tableOfBox.set(box, table);
  boxWatch.observe(box);
  boxWatch.observe(table);
  return box;
}

// Rows a table shows at once; longer lists are paged.
export const pageRows = 200;
let pagedTables = 0;

// A table of many rows drawn a page at a time, with a filter box over all
// of them. columns: [{title, cell(row) -> node or text}]; filterText(row)
// -> the text the filter searches (case-insensitive). Gives {node,
// setRows(rows), rows()}; setRows keeps the filter and, where it can, the
// page, so a live refresh does not lose the person's place.
export function pagedTable({ caption, columns, rows = [], filterText = () => '', pageSize = pageRows, label = 'Filter' }) {
  const id = `mwp${++pagedTables}`;
  const filter = el('input', { type: 'search', id: `${id}-filter`, autocomplete: 'off', spellcheck: 'false' });
  const count = el('span', { class: 'mw-note', role: 'status', 'aria-live': 'polite' });
  const body = el('tbody');
  const previous = el('button', { type: 'button', class: 'mw-quiet', onclick: () => turn(-1) }, 'Previous page');
  const next = el('button', { type: 'button', class: 'mw-quiet', onclick: () => turn(1) }, 'Next page');
  const pager = el('div', { class: 'mw-form mw-pager' }, previous, next);
  const filterForm = el('form', { class: 'mw-form mw-filter', role: 'search', onsubmit: (event) => event.preventDefault() },
    el('label', { for: filter.id }, label), filter, count);
  const table = el('table', { class: 'mw-table mw-answer-table' },
    el('caption', { class: 'mw-visually-hidden' }, caption),
    el('thead', {}, el('tr', {}, ...columns.map((column) => el('th', { scope: 'col' }, column.title)))), body);
  const node = el('div', { class: 'mw-paged' }, filterForm, tableBox(table), pager);
  let all = [];
  let texts = [];
  let shown = [];
  let page = 0;

  function draw() {
    const pages = Math.max(1, Math.ceil(shown.length / pageSize));
    page = Math.min(Math.max(page, 0), pages - 1);
    const first = page * pageSize;
    const slice = shown.slice(first, first + pageSize);
    body.replaceChildren(...slice.map((row) => el('tr', {}, ...columns.map((column) => el('td', {}, column.cell(row))))));
    const n = (value) => value.toLocaleString('en');
    const of = shown.length === all.length ? n(all.length) : `${n(shown.length)} matching of ${n(all.length)}`;
    count.textContent = shown.length === 0 ? (all.length === 0 ? 'none' : `none of ${n(all.length)} match`)
      : `${n(first + 1)}–${n(first + slice.length)} of ${of}`;
    pager.hidden = pages <= 1;
    previous.disabled = page === 0;
    next.disabled = page >= pages - 1;
    filterForm.hidden = all.length <= 20 && filter.value === '';
  }
  function applyFilter() {
    const wanted = filter.value.trim().toLowerCase();
    shown = wanted === '' ? all : all.filter((row, i) => texts[i].includes(wanted));
  }
  function turn(by) {
    page += by;
    draw();
  }
  filter.addEventListener('input', () => {
    applyFilter();
    page = 0;
    draw();
  });
  const setRows = (newRows) => {
    all = newRows;
    texts = all.map((row) => String(filterText(row)).toLowerCase());
    applyFilter();
    draw();
  };
  setRows(rows);
  return { node, setRows, rows: () => all, filter };
}

// Shows a route's answer in box: a table when it succeeded and carries a
// list, the answer itself otherwise (a failure as one sentence, said once).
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

// Runs fn every ms while the page is visible and mw answers (while it does
// not, the event stream watches for its return and fn runs at once when it
// is back); gives a stop function.
export function every(ms, fn) {
  const timer = setInterval(() => {
    if (document.visibilityState === 'visible' && isReachable()) fn();
  }, ms);
  const stopBack = whenBack(() => fn());
  return () => {
    clearInterval(timer);
    stopBack();
  };
}
