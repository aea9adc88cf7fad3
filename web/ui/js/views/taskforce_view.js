// One task force by name (GET /taskforce/status): where it stands and the
// three role lights of every step; and the forms that move it: prepare a
// goal for a meistro, answer a pending piece (split in two or atomic),
// approve the plan, light a step's role. Every answer is the resident's;
// the status is read again after each change made here, and a change made
// anywhere else arrives as an event (orch_live.js).

import { latestRead } from '../orch_live.js';
import { problemNote, section } from '../view_parts.js';

const roles = ['programmer', 'reviewer', 'validator'];

// What the flags say, in the words of the procedure.
function stage(data) {
  if (data.light === 'done') return 'done: every light of every step is on';
  if (data.approved) return 'approved: the bots are working';
  if (data.decomposing) return `decomposing: ${data.pending} piece${data.pending === 1 ? '' : 's'} pending`;
  if (data.reviewing) return `in review: ${data.agreed} of ${data.crew} agreed`;
  if (data.greenlit) return 'green light: awaiting your approval';
  return 'waiting';
}

export function mountTaskforce(container, client) {
  const { el, getJson, postJson } = client;
  const input = (id, attrs = {}) => el('input', { type: 'text', id, autocomplete: 'off', spellcheck: 'false', ...attrs });
  const task = input('tf-task', { placeholder: 'the task force\u2019s name' });
  const meistro = input('tf-meistro', { placeholder: 'a-z, 0-9, - and _' });
  const depth = input('tf-depth', { type: 'number', min: '1', max: '12', placeholder: '4' });
  const difficulty = input('tf-difficulty', { type: 'number', min: '1', max: '10', placeholder: '5' });
  const goal = el('textarea', { id: 'tf-goal', rows: '3', spellcheck: 'true' });
  const piece = input('tf-piece', { type: 'number', min: '1' });
  const halfA = input('tf-a');
  const halfB = input('tf-b');
  const step = input('tf-step', { type: 'number', min: '1' });
  const role = el('select', { id: 'tf-role' }, ...roles.map((r) => el('option', { value: r }, r)));
  const worker = input('tf-worker', { placeholder: 'the bot that did it (optional)' });
  const statusBox = el('div', { id: 'tf-status', 'aria-live': 'polite' });
  const answerBox = el('div', { id: 'tf-answer', 'aria-live': 'polite' });

  const light = (on, label) => el('td', { 'data-light': on ? 'on' : 'off' },
    el('span', { class: on ? 'mw-ok' : 'mw-muted', 'aria-label': `${label} ${on ? 'green' : 'not yet'}` }, on ? '\u25cf' : '\u25cb'));

  let shown = null;  // the status drawn last: {task, meistro}
  function draw(data) {
    shown = { task: data.task, meistro: data.meistro };
    statusBox.replaceChildren(
      el('p', { class: 'mw-note', role: 'status', 'data-light': data.light },
        'Task force ', el('span', { class: 'mw-name' }, String(data.task)), ' (meistro ',
        el('span', { class: 'mw-name' }, String(data.meistro)), `): ${stage(data)}`),
      data.steps.length === 0 ? el('p', { class: 'mw-note' }, 'No steps yet.')
        : el('table', { class: 'mw-table', id: 'tf-steps' },
          el('caption', {}, `${data.steps.length} step${data.steps.length === 1 ? '' : 's'}`),
          el('thead', {}, el('tr', {}, ...['#', 'Step', ...roles].map((h) => el('th', { scope: 'col' }, h)))),
          el('tbody', {}, ...data.steps.map((s) => el('tr', { 'data-done': String(s.done) },
            el('td', {}, String(s.n)), el('td', { class: 'mw-free' }, s.title), ...roles.map((r) => light(s[r], `${r} of step ${s.n}`)))))));
  }
  const reader = latestRead(() => getJson(`/taskforce/status?${new URLSearchParams({ task: task.value })}`), (result) => {
    if (result.ok && Array.isArray(result.data?.steps)) {
      draw(result.data);
    } else {
      shown = null;
      client.showAnswer(statusBox, result);
    }
  });

  async function refresh() {
    if (task.value === '') {
      shown = null;
      statusBox.replaceChildren(el('p', { class: 'mw-note' }, 'Name a task force to see its plan and lights.'));
      return;
    }
    await reader.refresh();
  }

  // An "orch" event: the shown task force's new status is drawn as it
  // comes; a change of its meistro's crew (the "crew" count) is read.
  function apply(event) {
    if (event.kind === 'taskforce' && event.name === task.value) {
      reader.changed();
      if (Array.isArray(event.state?.steps)) draw(event.state);
      else refresh();
    } else if (shown && (event.kind === 'meistros' || (event.kind === 'meistro' && event.name === shown.meistro))) {
      reader.changed();
      refresh();
    }
  }

  async function act(event, route, params, body = '') {
    event.preventDefault();
    if (task.value === '') {
      answerBox.replaceChildren(problemNote('Name the task force first.'));
      return;
    }
    const result = await postJson(`${route}?${new URLSearchParams({ task: task.value, ...params })}`, body);
    if (result.ok) answerBox.replaceChildren(el('p', { class: 'mw-note mw-ok', role: 'status' }, `${route.slice(11)}: done`));
    else client.showAnswer(answerBox, result);
    await refresh();
  }

  const form = (handler, ...children) => el('form', { class: 'mw-form', onsubmit: handler }, ...children);
  const label = (id, text) => el('label', { for: id }, text);
  container.append(
    section('Task force', el('p', { class: 'mw-note mw-route' }, 'GET /taskforce/status'),
      form((event) => { event.preventDefault(); refresh(); }, label('tf-task', 'Task force'), task,
        el('button', { type: 'submit' }, 'Read plan')),
      statusBox),
    section('Prepare a goal',
      form((event) => act(event, '/taskforce/prepare', { meistro: meistro.value, maxdepth: depth.value, difficulty: difficulty.value },
        goal.value),
      label('tf-meistro', 'Meistro'), meistro, label('tf-depth', 'Max subdivides'), depth,
      label('tf-difficulty', 'Difficulty'), difficulty, label('tf-goal', 'Goal'), goal,
      el('button', { type: 'submit' }, 'Prepare'))),
    section('Answer a piece',
      form((event) => act(event, event.submitter?.value === 'atomic' ? '/taskforce/atomic' : '/taskforce/split',
        event.submitter?.value === 'atomic' ? { piece: piece.value } : { piece: piece.value, a: halfA.value, b: halfB.value }),
      label('tf-piece', 'Piece'), piece, label('tf-a', 'Half A'), halfA, label('tf-b', 'Half B'), halfB,
      el('button', { type: 'submit', value: 'split' }, 'Split'),
      el('button', { type: 'submit', value: 'atomic' }, 'Atomic'))),
    section('Approve',
      form((event) => act(event, '/taskforce/approve', {}),
        el('p', { class: 'mw-note' }, 'Once the crew agreed, approving lets every bot go.'),
        el('button', { type: 'submit' }, 'Approve'))),
    section('Light a step',
      form((event) => act(event, '/taskforce/green', { step: step.value, role: role.value, worker: worker.value }),
        label('tf-step', 'Step'), step, label('tf-role', 'Role'), role, label('tf-worker', 'Worker'), worker,
        el('button', { type: 'submit' }, 'Light'))),
    answerBox);
  refresh();
  return { refresh, apply };
}
