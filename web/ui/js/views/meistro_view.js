// Meistros on the Orchestration tab: every meistro with its crew by role,
// each member's status light (0 to 6) and step, as GET /meistro/list says,
// and one form that creates, crews, lights and deletes them through the
// /meistro/* routes. The list is read again after every change made here;
// a change made anywhere else arrives as an event and redraws only its
// meistro (orch_live.js).

import { latestRead } from '../orch_live.js';
import { problemNote, section } from '../view_parts.js';

const roles = ['programmer', 'reviewer', 'validator'];
const lightMax = 6;
const meistroName = /^[a-z0-9_-]{1,40}$/;
const botName = /^[A-Za-z0-9_-]{1,40}$/;

// What a light value says: 0 off, 1 a new member, 2 to 5 under way, 6 green.
function lightWord(value) {
  if (value <= 0) return 'off';
  if (value === 1) return 'new';
  if (value >= lightMax) return 'green';
  return 'under way';
}

function lightCell(el, value) {
  const n = Math.max(0, Math.min(lightMax, Number(value) || 0));
  return el('span', { class: `mw-light mw-light-${n}`, 'data-light': String(n), role: 'img',
                      'aria-label': `light ${n} of ${lightMax}, ${lightWord(n)}` },
            '\u25cf'.repeat(n) + '\u25cb'.repeat(lightMax - n));
}

function meistroBlock(el, meistro) {
  const rows = roles.flatMap((role) => (meistro.roles?.[role] ?? []).map((member) =>
    el('tr', { 'data-role': role, 'data-bot': member.name },
      el('td', {}, role), el('td', { class: 'mw-who' }, member.name), el('td', {}, lightCell(el, member.status)),
      el('td', {}, member.step > 0 ? String(member.step) : '\u2014'))));
  return el('article', { class: 'mw-meistro', 'data-meistro': meistro.name },
    el('h3', { class: 'mw-name' }, meistro.name),
    rows.length === 0
      ? el('p', { class: 'mw-note' }, 'No crew yet.')
      : el('table', { class: 'mw-table' },
        el('caption', { class: 'mw-visually-hidden' }, `Crew of ${meistro.name}`),
        el('thead', {}, el('tr', {}, ...['Role', 'Bot', 'Light', 'Step'].map((t) => el('th', { scope: 'col' }, t)))),
        el('tbody', {}, ...rows)));
}

export function mountMeistros(container, client) {
  const { el, getJson, postJson } = client;
  const listBox = el('div', { id: 'meistro-list', 'aria-live': 'polite' });
  const answerBox = el('div', { id: 'meistro-answer', 'aria-live': 'polite' });
  const field = (id, attrs = {}) => el('input', { type: 'text', id, autocomplete: 'off', spellcheck: 'false', ...attrs });
  const name = field('meistro-name', { placeholder: 'a-z, 0-9, - and _' });
  const role = el('select', { id: 'meistro-role' }, ...roles.map((r) => el('option', { value: r }, r)));
  const bot = field('meistro-bot', { placeholder: 'a bot name' });
  const light = el('input', { type: 'number', id: 'meistro-light', min: '0', max: String(lightMax), value: '6' });
  const step = el('input', { type: 'number', id: 'meistro-step', min: '0', placeholder: 'unchanged' });

  const drawList = (meistros) => listBox.replaceChildren(...(meistros.length === 0
    ? [el('p', { class: 'mw-note' }, 'No meistros yet.')] : meistros.map((meistro) => meistroBlock(el, meistro))));
  const reader = latestRead(() => getJson('/meistro/list'), (result) => {
    if (result.ok && Array.isArray(result.data?.meistros)) drawList(result.data.meistros);
    else client.showAnswer(listBox, result);
  });
  const { refresh } = reader;

  // An "orch" event: one meistro's new form (null once deleted) or, after a
  // bot retired, the whole list.
  function apply(event) {
    reader.changed();
    if (event.kind === 'meistros') {
      if (Array.isArray(event.state?.meistros)) drawList(event.state.meistros);
      return;
    }
    const old = [...listBox.children].find((node) => node.dataset.meistro === event.name);
    const shown = () => listBox.querySelector('[data-meistro]') !== null;
    if (!event.state || typeof event.state !== 'object') {
      old?.remove();
      if (!shown()) drawList([]);
    } else if (old) {
      old.replaceWith(meistroBlock(el, event.state));
    } else {
      if (!shown()) listBox.replaceChildren();
      listBox.append(meistroBlock(el, event.state));
    }
  }

  // One change: the route and its parameters, checked here first so that a
  // typing slip is said at once (mw checks them again).
  async function change(route, params, done, needsBot) {
    if (!meistroName.test(name.value)) {
      answerBox.replaceChildren(problemNote('A meistro name is 1 to 40 of a-z, 0-9, - and _.'));
      return;
    }
    if (needsBot && !botName.test(bot.value)) {
      answerBox.replaceChildren(problemNote('A bot name is 1 to 40 letters, digits, - and _.'));
      return;
    }
    const result = await postJson(`${route}?${new URLSearchParams({ name: name.value, ...params })}`, '');
    if (result.ok) {
      answerBox.replaceChildren(el('p', { class: 'mw-note mw-ok', role: 'status' }, done));
    } else {
      client.showAnswer(answerBox, result);
    }
    await refresh();
  }
  const member = () => ({ role: role.value, bot: bot.value });
  const actions = [
    ['Create meistro', () => change('/meistro/new', {}, `Meistro ${name.value} is ready.`, false)],
    ['Add to crew', () => change('/meistro/crew', member(), `${bot.value} is ${name.value}'s ${role.value}.`, true)],
    ['Remove from crew', () => change('/meistro/crew', { ...member(), op: 'remove' },
                                      `${bot.value} left ${name.value}/${role.value}.`, true)],
    ['Set light', () => change('/meistro/status', { ...member(), status: light.value, ...(step.value === '' ? {} : { step: step.value }) },
                               `${bot.value}'s light is ${Math.max(0, Math.min(lightMax, Number(light.value) || 0))}.`, true)],
    ['Delete meistro', () => change('/meistro/delete', {}, `Meistro ${name.value} is torn down.`, false)],
  ];
  container.append(section('Meistros', el('p', { class: 'mw-note mw-route' }, 'GET /meistro/list'), listBox,
    el('form', { class: 'mw-form', 'aria-label': 'Change meistros', onsubmit: (event) => event.preventDefault() },
      el('label', { for: 'meistro-name' }, 'Meistro'), name,
      el('label', { for: 'meistro-role' }, 'Role'), role,
      el('label', { for: 'meistro-bot' }, 'Bot'), bot,
      el('label', { for: 'meistro-light' }, 'Light (0\u20136)'), light,
      el('label', { for: 'meistro-step' }, 'Step'), step,
      el('div', { class: 'mw-actions' },
        ...actions.map(([title, act]) => el('button', { type: 'button', onclick: act }, title)))),
    answerBox));
  refresh();
  return { refresh, apply };
}
