// A table of a list too long to bring to the page: the resident pages and
// filters it, and the page asks only for the rows it shows. It looks and
// reads as the paged table of view_parts.js (filter box, "1–200 of N"
// status, Previous and Next page), so a person cannot tell them apart.

import { el } from './client.js';
import { pageRows, problemNote, tableBox } from './view_parts.js';

let remoteTables = 0;

// columns: [{title, cell(row) -> node or text}]; fetchPage({offset, limit,
// filter}) -> {ok: true, rows, matched, total} or {ok: false, sentence}.
// Gives {node, refresh() -> the answer, rows()}. refresh() keeps the
// filter and the page (the last one there is when the list shrank), so a
// live refresh does not lose the person's place. One request is in flight
// at a time; typing while it runs asks once more, with the latest filter.
export function remoteTable({ caption, columns, fetchPage, pageSize = pageRows, label = 'Filter' }) {
  const id = `mwr${++remoteTables}`;
  const filter = el('input', { type: 'search', id: `${id}-filter`, autocomplete: 'off', spellcheck: 'false' });
  const count = el('span', { class: 'mw-note', role: 'status', 'aria-live': 'polite' });
  const body = el('tbody');
  const problem = el('div');
  const previous = el('button', { type: 'button', class: 'mw-quiet', onclick: () => turn(-1) }, 'Previous page');
  const next = el('button', { type: 'button', class: 'mw-quiet', onclick: () => turn(1) }, 'Next page');
  const pager = el('div', { class: 'mw-form mw-pager' }, previous, next);
  const filterForm = el('form', { class: 'mw-form mw-filter', role: 'search', onsubmit: (event) => event.preventDefault() },
    el('label', { for: filter.id }, label), filter, count);
  const table = el('table', { class: 'mw-table mw-answer-table' },
    el('caption', { class: 'mw-visually-hidden' }, caption),
    el('thead', {}, el('tr', {}, ...columns.map((column) => el('th', { scope: 'col' }, column.title)))), body);
  const node = el('div', { class: 'mw-paged' }, filterForm, tableBox(table), problem, pager);
  let page = 0;
  let rows = [];
  let running = null;
  let again = false;

  function draw(answer) {
    const { matched, total } = answer;
    const pages = Math.max(1, Math.ceil(matched / pageSize));
    rows = answer.rows;
    body.replaceChildren(...rows.map((row) => el('tr', {}, ...columns.map((column) => el('td', {}, column.cell(row))))));
    const n = (value) => value.toLocaleString('en');
    const first = page * pageSize;
    const of = matched === total ? n(total) : `${n(matched)} matching of ${n(total)}`;
    count.textContent = matched === 0 ? (total === 0 ? 'none' : `none of ${n(total)} match`)
      : `${n(first + 1)}–${n(first + rows.length)} of ${of}`;
    pager.hidden = pages <= 1;
    previous.disabled = page === 0;
    next.disabled = page >= pages - 1;
    filterForm.hidden = total <= 20 && filter.value === '';
  }

  // Asks for the page on show; a page past the end (the list shrank) is
  // asked again as the last page there is.
  async function load() {
    const wanted = filter.value.trim();
    let answer = await fetchPage({ offset: page * pageSize, limit: pageSize, filter: wanted });
    if (answer.ok && page > 0 && page * pageSize >= answer.matched) {
      page = Math.max(0, Math.ceil(answer.matched / pageSize) - 1);
      answer = await fetchPage({ offset: page * pageSize, limit: pageSize, filter: wanted });
    }
    if (!answer.ok) {
      problem.replaceChildren(problemNote(answer.sentence));
      return answer;
    }
    problem.replaceChildren();
    draw(answer);
    return answer;
  }

  // One request at a time; calls while it runs are folded into one more.
  async function refresh() {
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      let answer;
      do {
        again = false;
        answer = await load();
      } while (again);
      return answer;
    })();
    try {
      return await running;
    } finally {
      running = null;
    }
  }

  function turn(by) {
    page = Math.max(0, page + by);
    refresh();
  }
  filter.addEventListener('input', () => {
    page = 0;
    refresh();
  });
  return { node, refresh, rows: () => rows, filter };
}
