// The manual: the handbook's pages as the resident serves them, a filter
// over their titles, and the chosen page as plain text.

import { section } from '../view_parts.js';

export function mount(container, ctx) {
  const { el, getJson, showAnswer } = ctx.client;
  const listBox = el('div');
  const pageBox = el('div', { class: 'mw-manual-page', 'aria-live': 'polite' });
  const filter = el('input', { type: 'search', id: 'manual-filter', autocomplete: 'off', placeholder: 'grep, memory, emit …' });
  let pages = [];

  function drawList() {
    const wanted = filter.value.trim().toLowerCase();
    const shown = pages.filter((p) => `${p.name} ${p.title}`.toLowerCase().includes(wanted));
    listBox.replaceChildren(shown.length === 0 ? el('p', { class: 'mw-note' }, 'No page matches.')
      : el('ul', { class: 'mw-list mw-manual-list', 'aria-label': 'Manual pages' }, ...shown.map((p) =>
        el('li', {}, el('button', { type: 'button', class: 'mw-quiet mw-link', 'data-page': String(p.name),
                                    onclick: () => openPage(p.name) }, String(p.title || p.name))))));
  }

  async function openPage(name) {
    const result = await getJson(`/manual/page?name=${encodeURIComponent(name)}`);
    if (!result.ok) {
      showAnswer(pageBox, result);
      return;
    }
    pageBox.replaceChildren(el('pre', { class: 'mw-answer mw-prose', tabindex: '0', 'aria-label': `Manual page ${name}` },
                                result.text));
  }

  filter.addEventListener('input', drawList);
  container.append(el('div', { class: 'mw-view mw-manual mw-columns mw-columns-narrow' },
    section('Pages',
      el('div', { class: 'mw-form' }, el('label', { for: 'manual-filter' }, 'Filter'), filter),
      listBox),
    section('Page', pageBox)));

  (async () => {
    const result = await getJson('/manual/list');
    if (!result.ok || !Array.isArray(result.data?.pages)) {
      showAnswer(listBox, result);
      return;
    }
    pages = result.data.pages;
    drawList();
    if (pages.length > 0) openPage(pages[0].name);
  })();
}
