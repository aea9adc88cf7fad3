// The pair-programming harness (the /task routes) and the arena lanes
// script (/arena/lanes), for the Tasks tab and the task-sync monitor.
// Everything shown is the resident's own answer; names, goals, plans and
// records reach the page as text only (client.el).

import { latestRead } from '../orch_live.js';
import { answerTable, problemNote, section } from '../view_parts.js';

const controlBytes = /[\u0000-\u001f\u007f]/;

function when(ts) {
  const date = new Date(Number(ts));
  return Number.isFinite(date.getTime()) && Number(ts) > 0 ? date.toLocaleString() : '';
}

function table(el, caption, columns, rows) {
  return el('table', { class: 'mw-table mw-answer-table' },
    el('caption', { class: 'mw-visually-hidden' }, caption),
    el('thead', {}, el('tr', {}, ...columns.map((column) => el('th', { scope: 'col' }, column)))),
    el('tbody', {}, ...rows.map((cells) => el('tr', {}, ...cells.map((cell) => el('td', {}, cell))))));
}

// A name (a bot's) and free text (a title, a goal, a note) of a task.
function who(el, name) {
  return name ? el('span', { class: 'mw-who' }, String(name)) : '';
}

function whoList(el, names) {
  return names.flatMap((name, i) => (i === 0 ? [who(el, name)] : [', ', who(el, name)]));
}

function free(el, text) {
  return el('span', { class: 'mw-free' }, String(text ?? ''));
}

function field(el, id, label, control) {
  return [el('label', { for: id }, label), control];
}

// The harness: the task list, a form for a new task, and the chosen task
// with its slots, steps, events and buttons. Gives {refresh, apply}: apply
// takes an "orch" event of a task, redraws the list from it and reads the
// chosen task again when it is the one that changed.
export function mountHarnessTasks(container, client) {
  const { el, getJson, postJson } = client;
  const report = el('div', { 'aria-live': 'polite' });
  const listBox = el('div', { id: 'tasks-list' });
  const taskBox = el('div', { id: 'task-detail' }, el('p', { class: 'mw-note' }, 'Choose a task to see its steps and events.'));
  let chosen = '';
  // The tab is polled: a redraw of the chosen task must not take away what
  // the person typed into its slot fields and has not sent, nor the focus.
  let shown = '';         // the task as last drawn, to skip redraws of the same
  let typedSlots = null;  // { task, progs, revs } once the person edited the slot fields

  const said = (result, text) => {
    if (result.ok) report.replaceChildren(el('p', { class: 'mw-note mw-ok', role: 'status' }, text));
    else client.showAnswer(report, result);
    return result.ok;
  };
  const refused = (text) => {
    report.replaceChildren(problemNote(text));
    return false;
  };
  const post = (route, params, body = '') => postJson(`/task/${route}?${new URLSearchParams(params)}`, body);

  let listed = [];  // the tasks as last drawn, by name
  function drawList(tasks) {
    listed = tasks;
    if (tasks.length === 0) {
      listBox.replaceChildren(el('p', { class: 'mw-note' }, 'No tasks yet.'));
      return;
    }
    listBox.replaceChildren(table(el, 'Tasks', ['Task', 'State', 'Step', 'Coder', 'Reviewer', 'Programmers', 'Reviewers'],
      tasks.map((task) => [
        el('button', { type: 'button', class: 'mw-quiet mw-link mw-name', 'data-task': task.name, onclick: () => choose(task.name) },
           task.name),
        task.paused ? `${task.state} (paused)` : task.state,
        task.steps.length ? `${Math.min(task.cur + 1, task.steps.length)}/${task.steps.length}` : '',
        who(el, task.coder), who(el, task.reviewer), whoList(el, task.progs), whoList(el, task.revs),
      ])));
  }
  const listReader = latestRead(() => getJson('/task/list'), (result) => {
    const tasks = result.data?.tasks;
    if (result.ok && Array.isArray(tasks)) drawList(tasks);
    else client.showAnswer(listBox, result);
  });
  const refreshList = listReader.refresh;

  function apply(event) {
    listReader.changed();
    const rest = listed.filter((task) => task.name !== event.name);
    const task = event.state;
    if (task && typeof task === 'object' && Array.isArray(task.steps)) rest.push(task);
    // The resident lists tasks in byte order of their names.
    drawList(rest.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0)));
    if (event.name === chosen) refreshTask();
  }

  function slotsForm(task) {
    const typed = typedSlots?.task === task.name ? typedSlots : null;
    const keep = () => { typedSlots = { task: task.name, progs: progs.value, revs: revs.value }; };
    const progs = el('input', { type: 'text', id: 'task-progs', autocomplete: 'off', oninput: keep,
                                value: typed ? typed.progs : task.progs.join(', ') });
    const revs = el('input', { type: 'text', id: 'task-revs', autocomplete: 'off', oninput: keep,
                               value: typed ? typed.revs : task.revs.join(', ') });
    const fill = async (event) => {
      event.preventDefault();
      if (controlBytes.test(progs.value + revs.value)) return refused('A name is one line of printable text.');
      if (said(await post('assign', { name: task.name, progs: progs.value, revs: revs.value }), `Slots of ${task.name} filled.`)) {
        typedSlots = null;
        refresh();
      }
      return true;
    };
    return el('form', { class: 'mw-grid-form', onsubmit: fill, 'aria-label': 'Slots' },
      ...field(el, 'task-progs', `Programmers (${task.nprog}, comma-separated)`, progs),
      ...field(el, 'task-revs', `Reviewers (${task.nrev}, comma-separated)`, revs),
      el('div', { class: 'mw-buttons' }, el('button', { type: 'submit', disabled: task.state !== 'draft' }, 'Fill slots')));
  }

  function actions(task) {
    const act = (route, text) => async () => {
      if (said(await post(route, { name: task.name }), text)) refresh();
    };
    const remove = async () => {
      if (!said(await post('delete', { name: task.name }), `${task.name} deleted.`)) return;
      chosen = '';
      shown = '';
      taskBox.replaceChildren(el('p', { class: 'mw-note' }, 'Choose a task to see its steps and events.'));
      refreshList();
    };
    return el('div', { class: 'mw-buttons' },
      el('button', { type: 'button', id: 'task-start', onclick: act('start', `${task.name} started.`) },
         task.state === 'draft' ? 'Start' : task.paused ? 'Resume' : 'Re-issue instructions'),
      el('button', { type: 'button', id: 'task-pause', onclick: act('pause', `${task.name} paused.`) }, 'Pause'),
      el('button', { type: 'button', id: 'task-delete', class: 'mw-quiet', onclick: remove }, 'Delete'));
  }

  function showTask(task) {
    const drawn = JSON.stringify(task);
    if (drawn === shown) return;
    shown = drawn;
    // The focus (and the caret in a field) moves to the same control drawn anew.
    const active = taskBox.contains(document.activeElement) ? document.activeElement : null;
    const caret = active && typeof active.selectionStart === 'number' ? [active.selectionStart, active.selectionEnd] : null;
    const steps = task.steps.length === 0 ? el('p', { class: 'mw-note' }, 'No steps yet.')
      : table(el, `Steps of ${task.name}`, ['#', 'Status', 'Title', 'Description', 'Notes'],
              task.steps.map((step, i) => [String(i + 1), step.status, free(el, step.title), free(el, step.desc),
                                           free(el, step.notes)]));
    const events = task.events.length === 0 ? el('p', { class: 'mw-note' }, 'No events.')
      : el('ol', { class: 'mw-list mw-log', id: 'task-events', tabindex: '0', 'aria-label': `Events of ${task.name}` },
           ...task.events.slice().reverse().map((event) =>
             el('li', {}, el('span', { class: 'mw-time' }, when(event.ts)), ' ', free(el, event.text))));
    taskBox.replaceChildren(
      el('h3', { class: 'mw-name' }, task.name),
      el('p', {}, 'Goal: ', free(el, task.goal)),
      el('p', { class: 'mw-note', id: 'task-state' }, `State: ${task.state}${task.paused ? ', paused' : ''}` +
         (task.meistro ? `; meistro ${task.meistro}` : '') + (task.coder ? `; coding ${task.coder}, reviewing ${task.reviewer}` : '')),
      actions(task), slotsForm(task), steps, el('h3', {}, 'Events'), events);
    const again = active?.id ? taskBox.querySelector(`#${CSS.escape(active.id)}`) : null;
    if (!again) return;
    again.focus();
    if (caret) again.setSelectionRange(...caret);
  }

  // The chosen task is read one read at a time, like the list: while a
  // task runs its events come fast, and an older answer landing after a
  // newer one would draw a state the task has left, for good. A read
  // asked meanwhile (an event, another task chosen) makes the one out be
  // made again; an answer about a task no longer chosen is not drawn.
  const taskReader = latestRead(async () => {
    const name = chosen;
    return { name, result: name ? await getJson(`/task/get?${new URLSearchParams({ name })}`) : null };
  }, ({ name, result }) => {
    if (!name || name !== chosen) return;
    if (result.ok && result.data?.task) {
      showTask(result.data.task);
    } else {
      shown = '';
      client.showAnswer(taskBox, result);
    }
  });
  const refreshTask = taskReader.refresh;

  function choose(name) {
    chosen = name;
    refreshTask();
  }

  async function refresh() {
    await refreshList();
    await refreshTask();
  }

  const name = el('input', { type: 'text', id: 'task-name', autocomplete: 'off', required: true });
  const goal = el('input', { type: 'text', id: 'task-goal', autocomplete: 'off', required: true });
  const seeds = el('textarea', { id: 'task-seeds', rows: '3', placeholder: '1. Title :: description :: keywords' });
  const nprog = el('input', { type: 'number', id: 'task-nprog', min: '1', value: '1' });
  const nrev = el('input', { type: 'number', id: 'task-nrev', min: '1', value: '1' });
  const meistro = el('input', { type: 'text', id: 'task-meistro', autocomplete: 'off' });
  async function create(event) {
    event.preventDefault();
    if (!name.value.trim() || !goal.value.trim()) return refused('A task needs a name and a goal.');
    if (controlBytes.test(goal.value + meistro.value)) return refused('The goal and the meistro are one line each.');
    const params = { name: name.value, nprog: nprog.value, nrev: nrev.value, meistro: meistro.value };
    const result = await post('create', params, `${goal.value}\n${seeds.value}`);
    if (!said(result, `Task ${result.data?.task?.name ?? ''} created.`)) return false;
    chosen = result.data.task.name;
    name.value = '';
    goal.value = '';
    seeds.value = '';
    refresh();
    return true;
  }

  container.append(
    section('Tasks', el('p', { class: 'mw-note mw-route' }, 'GET /task/list'), listBox),
    section('New task', el('form', { class: 'mw-grid-form', onsubmit: create },
      ...field(el, 'task-name', 'Name', name),
      ...field(el, 'task-goal', 'Goal', goal),
      ...field(el, 'task-seeds', 'Seed steps (one per line)', seeds),
      ...field(el, 'task-nprog', 'Programmer slots', nprog),
      ...field(el, 'task-nrev', 'Reviewer slots', nrev),
      ...field(el, 'task-meistro', 'Meistro (optional)', meistro),
      el('div', { class: 'mw-buttons' }, el('button', { type: 'submit' }, 'Create')))),
    report,
    section('Task', taskBox));
  refresh();
  return { refresh, apply };
}

// The arena lanes script: whether it runs, start and stop, and the newest
// telemetry and QA records it wrote. Gives refresh().
export function mountArena(container, client) {
  const { el, getJson, postJson } = client;
  const state = el('p', { class: 'mw-note', id: 'arena-state', role: 'status' }, 'Asking the resident\u2026');
  const report = el('div', { 'aria-live': 'polite' });
  const records = el('div', { id: 'arena-records' });
  const qa = el('div', { id: 'arena-qa' });

  async function refresh() {
    const result = await getJson('/arena/lanes?tail=20&qa=5');
    if (!result.ok || !result.data) {
      client.showAnswer(records, result);
      state.textContent = 'The lanes status is not available.';
      qa.replaceChildren();
      return;
    }
    const { running, pid, startedAt } = result.data;
    state.textContent = running ? `Running (process ${pid}, started ${when(startedAt)}).` : 'Not running.';
    for (const [box, list, caption] of [[records, result.data.records, 'Telemetry records'], [qa, result.data.qa, 'QA records']]) {
      box.replaceChildren(answerTable({ [caption]: Array.isArray(list) ? list : [] }, caption));
    }
  }
  const control = (action) => async () => {
    const result = await postJson(`/arena/lanes?action=${action}`, '');
    if (result.ok) report.replaceChildren(el('p', { class: 'mw-note mw-ok' }, result.data?.note ?? `Lanes ${action === 'start' ? 'started' : 'stopped'}.`));
    else client.showAnswer(report, result);
    refresh();
  };
  container.append(section('Arena lanes', el('p', { class: 'mw-note mw-route' }, 'GET /arena/lanes'), state,
    el('div', { class: 'mw-buttons' },
      el('button', { type: 'button', id: 'arena-start', onclick: control('start') }, 'Start lanes'),
      el('button', { type: 'button', id: 'arena-stop', onclick: control('stop') }, 'Stop lanes')),
    report, el('h3', {}, 'Telemetry'), records, el('h3', {}, 'QA'), qa));
  refresh();
  return refresh;
}
