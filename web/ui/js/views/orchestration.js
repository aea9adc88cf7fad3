// Orchestration: teams and task forces, tasks and their steps, work lanes,
// orchestrator tasks, scans, skills and prompts, and the configurator's
// modules. Every list is the resident's own answer; a route this build does
// not have yet shows the resident's reply, never a made-up list.

import { followOrch, latestRead, orchKinds } from '../orch_live.js';
import { findingParts } from '../records.js';
import { makeTabs, problemNote, section, showRoute } from '../view_parts.js';
import { mountMeistros } from './meistro_view.js';
import { mountArena, mountHarnessTasks } from './tasks.js';
import { mountTaskforce } from './taskforce_view.js';

// One section per route, each refreshed by refresh().
function routeSections(container, client, routes) {
  const boxes = routes.map(([title, path]) => {
    const box = client.el('div', { 'data-route': path });
    container.append(section(title, client.el('p', { class: 'mw-note mw-route' }, `GET ${path}`), box));
    return { path, title, box };
  });
  const refresh = async () => {
    for (const { path, title, box } of boxes) showRoute(box, await client.getJson(path), title);
  };
  refresh();
  return refresh;
}

function crewName(el, name) {
  return el('span', { class: 'mw-name' }, String(name ?? ''));
}

function refreshButton(client, refresh) {
  return client.el('button', { type: 'button', class: 'mw-quiet', onclick: refresh }, 'Refresh');
}

// A crew: its state (GET /team/state), and spawning it from a plan,
// retiring it (drain, recall or stasis) and renaming it; the state is read
// again after each change, and when an event says the shown crew's state
// changed (whether it can be resumed depends on its seats, which the read
// counts). Gives {refresh, apply}.
function mountCrew(container, client) {
  const { el, getJson, postJson } = client;
  const crew = el('input', { type: 'text', id: 'team-crew', autocomplete: 'off', spellcheck: 'false',
                             placeholder: 'a-z, 0-9, - and _' });
  const plan = el('input', { type: 'text', id: 'team-plan', autocomplete: 'off', spellcheck: 'false',
                             placeholder: 'empty: o1:opus,s1:sonnet,h1:haiku,h2:haiku' });
  const mode = el('select', { id: 'team-mode' }, ...['drain', 'recall', 'stasis'].map((m) => el('option', { value: m }, m)));
  const newName = el('input', { type: 'text', id: 'team-name', autocomplete: 'off', spellcheck: 'false' });
  const stateBox = el('div', { id: 'team-state', 'aria-live': 'polite' });
  const answerBox = el('div', { id: 'team-answer', 'aria-live': 'polite' });
  const valid = (name) => /^[a-z0-9_-]{1,40}$/.test(name);

  async function refresh() {
    if (!valid(crew.value)) {
      stateBox.replaceChildren(el('p', { class: 'mw-note' }, 'Name a crew to see its state.'));
      return;
    }
    const result = await getJson(`/team/state?${new URLSearchParams({ crew: crew.value })}`);
    if (!result.ok || typeof result.data?.['spawn-state'] !== 'string') {
      client.showAnswer(stateBox, result);
      return;
    }
    const { data } = result;
    stateBox.replaceChildren(el('p', { class: 'mw-note', role: 'status', 'data-state': data['spawn-state'] },
      'Crew ', el('span', { class: 'mw-name' }, String(data.crew)),
      `: ${data['spawn-state']}${data.resumable ? ' (resumable: spawn to resume)' : ''}`));
  }
  async function act(event, route, params) {
    event.preventDefault();
    if (!valid(crew.value)) {
      answerBox.replaceChildren(problemNote('A crew name is 1 to 40 of a-z, 0-9, - and _.'));
      return;
    }
    const result = await postJson(`${route}?${new URLSearchParams({ crew: crew.value, ...params() })}`, '');
    if (result.status === 200 && result.data) {
      const seats = Array.isArray(result.data.seats) ? result.data.seats : [];
      answerBox.replaceChildren(el('p', { class: result.ok ? 'mw-note mw-ok' : 'mw-note mw-error', role: 'status' },
        route === '/team/spawn' ? `${seats.filter((seat) => String(seat.result).startsWith('OK:')).length}/${seats.length} seats started`
          : route === '/team/rename' ? ['Renamed ', crewName(el, result.data.was), ' to ', crewName(el, result.data.crew)]
            : ['Crew ', crewName(el, result.data.crew), `: ${result.data.state}`]),
        el('ul', { class: 'mw-list', 'aria-label': 'Seats' }, ...seats.map((seat) =>
          el('li', {}, el('strong', { class: 'mw-who' }, String(seat.name)), ' ',
             el('span', { class: 'mw-muted' }, 'result' in seat ? String(seat.result) : seat.retired ? 'retired' : 'kept')))));
      if (route === '/team/rename') crew.value = result.data.crew;
    } else {
      client.showAnswer(answerBox, result);
    }
    await refresh();
  }
  const apply = (event) => {
    if (event.kind === 'crew' && event.name === crew.value) refresh();
  };
  container.append(
    section('Crew', el('p', { class: 'mw-note mw-route' }, 'GET /team/state'),
      el('form', { class: 'mw-form', onsubmit: (event) => { event.preventDefault(); refresh(); } },
        el('label', { for: 'team-crew' }, 'Crew'), crew,
        el('button', { type: 'submit' }, 'Show')),
      stateBox),
    section('Spawn',
      el('form', { class: 'mw-form', onsubmit: (event) => act(event, '/team/spawn', () => ({ plan: plan.value })) },
        el('label', { for: 'team-plan' }, 'Plan'), plan,
        el('button', { type: 'submit' }, 'Spawn'))),
    section('Retire',
      el('form', { class: 'mw-form', onsubmit: (event) => act(event, '/team/despawn', () => ({ mode: mode.value })) },
        el('label', { for: 'team-mode' }, 'Mode'), mode,
        el('button', { type: 'submit' }, 'Retire'))),
    section('Rename',
      el('form', { class: 'mw-form', onsubmit: (event) => act(event, '/team/rename', () => ({ name: newName.value })) },
        el('label', { for: 'team-name' }, 'New name'), newName,
        el('button', { type: 'submit' }, 'Rename'))),
    answerBox);
  refresh();
  return { refresh, apply };
}

// Meistros, task forces and a crew, following the resident's events, so a
// step lit green by a worker or a crew sent into stasis shows without a
// click (polled only while the event stream is down).
function mountTeams(container, client, { pollMs = 3000 } = {}) {
  const parts = [mountMeistros(container, client), mountTaskforce(container, client), mountCrew(container, client)];
  const refresh = () => Promise.all(parts.map((part) => part.refresh()));
  container.append(refreshButton(client, refresh));
  const stop = followOrch(orchKinds('meistro', 'meistros', 'taskforce', 'crew'),
                          (event) => parts.forEach((part) => part.apply(event)), refresh, pollMs);
  return { unmount: stop };
}

// Pair-programming tasks (create, fill the slots, start, pause, delete, one
// task with its steps and events), who can fill a slot, the task steps, and
// the arena lanes script. Tasks and task steps follow the resident's
// events, so a task's turns show as the bots take them; who can fill a slot
// and the lanes script are read again by the Refresh button (and polled
// with the rest while the event stream is down).
export function mountTasks(container, client, { pollMs = 3000 } = {}) {
  const tasks = mountHarnessTasks(container, client);
  const refreshRoutes = routeSections(container, client, [['Who can fill a slot', '/task/roster']]);
  const steps = mountTaskSteps(container, client);
  const refreshArena = mountArena(container, client);
  const refresh = () => Promise.all([tasks.refresh(), refreshRoutes(), steps.refresh(), refreshArena()]);
  container.append(refreshButton(client, refresh));
  const isTask = orchKinds('task');
  const stop = followOrch((event) => isTask(event) || event.type === 'task_step',
                          (event) => (event.type === 'task_step' ? steps.add(event) : tasks.apply(event)), refresh, pollMs);
  return { unmount: stop };
}

// The task-step log (GET /task_step/backfill, one JSON record a line) as
// rows, newest first: crew task starts, advances, completions, overruns and
// escalations. A line that is not a record is left out; a step pushed by
// the resident is added as it comes. Gives {refresh, add(step event)}.
function mountTaskSteps(container, client) {
  const { el } = client;
  const box = el('div', { id: 'task-steps', 'aria-live': 'polite' });
  container.append(section('Task steps', el('p', { class: 'mw-note mw-route' }, 'GET /task_step/backfill'), box));
  let rows = [];
  const draw = () => {
    if (rows.length === 0) {
      box.replaceChildren(el('p', { class: 'mw-note' }, 'No task steps yet.'));
      return;
    }
    const cell = (value, kind = '') => el('td', { class: kind }, value === undefined || value === null ? '' : String(value));
    box.replaceChildren(el('table', { class: 'mw-table' },
      el('caption', {}, `${rows.length} task step${rows.length === 1 ? '' : 's'}`),
      el('thead', {}, el('tr', {}, ...['Time', 'Task', 'Leaf', 'Step', 'Seat', 'Phase', 'Verdict'].map((h) => el('th', { scope: 'col' }, h)))),
      el('tbody', {}, ...rows.slice(-200).reverse().map((row) => el('tr', { 'data-phase': String(row.phase ?? '') },
        cell(typeof row.ts === 'number' ? new Date(row.ts).toLocaleTimeString() : ''), cell(row.taskId, 'mw-name'),
        cell(row.leafId, 'mw-name'), cell(row.step), cell(row.seat, 'mw-who'), cell(row.phase), cell(row.verdict, 'mw-free'))))));
  };
  const reader = latestRead(() => client.getJson('/task_step/backfill'), (result) => {
    if (result.status !== 200) {
      client.showAnswer(box, result);
      return;
    }
    rows = [];
    for (const line of String(result.text).split('\n')) {
      try {
        const record = JSON.parse(line);
        if (record && typeof record === 'object') rows.push(record);
      } catch {
        // not a record
      }
    }
    draw();
  });
  const add = (event) => {
    reader.changed();
    const { type, ...record } = event;
    rows.push(record);
    draw();
  };
  reader.refresh();
  return { refresh: reader.refresh, add };
}

// The state words of a lane's steps, in the order work.status marks them.
const kStepWords = { x: 'done', '>': 'active', '!': 'failed' };

// One lane of GET /work: free, or its job with status, worker and steps.
function laneItem(el, lane) {
  const head = el('div', { class: 'mw-row' }, el('strong', {}, `Lane ${lane.id}`));
  if (!lane.title) {
    head.append(el('span', { class: 'mw-muted' }, 'free'));
    return el('li', { 'data-lane': String(lane.id), 'data-status': 'free' }, head);
  }
  const steps = Array.isArray(lane.steps) ? lane.steps : [];
  const done = steps.filter((step) => step.st === 'x').length;
  const status = !lane.busy ? 'done' : lane.failed ? 'failed' : 'running';
  head.append(el('span', { class: { done: 'mw-ok', failed: 'mw-error' }[status] ?? 'mw-muted' }, `${status} ${done}/${steps.length}`),
              el('span', { class: 'mw-free' }, String(lane.title)),
              lane.worker ? el('span', { class: 'mw-muted' }, 'claimed by ', el('span', { class: 'mw-who' }, String(lane.worker))) : null);
  return el('li', { 'data-lane': String(lane.id), 'data-status': status }, head,
    el('ol', { 'aria-label': `Steps of lane ${lane.id}` }, ...steps.map((step) => {
      const word = kStepWords[step.st] ?? 'waiting';
      return el('li', { 'data-state': word }, el('span', { class: 'mw-muted' }, `${word}: `),
                el('span', { class: 'mw-free' }, String(step.text ?? '')),
                step.note ? el('span', { class: 'mw-muted' }, ' \u2014 ', el('span', { class: 'mw-free' }, String(step.note))) : null);
    })));
}

function showLanes(client, box, result) {
  const { el } = client;
  const lanes = result.ok ? result.data?.lanes : null;
  if (!Array.isArray(lanes)) {
    client.showAnswer(box, result);
    return;
  }
  const busy = lanes.filter((lane) => lane.busy).length;
  box.replaceChildren(el('p', { class: 'mw-note', role: 'status' }, `${busy}/${result.data.max ?? lanes.length} lanes busy`),
                      el('ul', { class: 'mw-list', 'aria-label': 'Work lanes' }, ...lanes.map((lane) => laneItem(el, lane))));
}

// The five work lanes with their steps, states and notes, and a form that
// runs one lane operation; the lanes are read again after every change.
function mountLanes(container, client) {
  const { el, postJson } = client;
  const lanesBox = el('div', { id: 'lanes-list', 'aria-live': 'polite' });
  const report = el('div', { id: 'lanes-report', 'aria-live': 'polite' });
  const op = el('select', { id: 'lanes-op' }, ...['add', 'take', 'note', 'done', 'fail', 'drop'].map((o) =>
    el('option', { value: o }, o)));
  const lane = el('input', { type: 'number', id: 'lanes-lane', min: '0', value: '0' });
  const text = el('input', { type: 'text', id: 'lanes-text', autocomplete: 'off' });
  container.append(section('Work lanes', el('p', { class: 'mw-note mw-route' }, 'GET /work'), lanesBox));
  const refresh = async () => showLanes(client, lanesBox, await client.getJson('/work'));
  async function submit(event) {
    event.preventDefault();
    if (/[\r\n\0]/.test(text.value)) {
      report.replaceChildren(problemNote('A lane text is one line.'));
      return;
    }
    const query = new URLSearchParams({ op: op.value, text: text.value, lane: String(Number(lane.value) || 0) });
    const result = await postJson(`/work?${query}`, '');
    // A refused operation still carries the reply ({"ok":false,"msg":...}).
    if (result.status === 200 && typeof result.data?.msg === 'string') {
      report.replaceChildren(el('p', { class: result.ok ? 'mw-note mw-ok' : 'mw-note mw-error', role: 'status' },
                                result.data.msg));
    } else {
      client.showAnswer(report, result);
    }
    await refresh();
  }
  container.append(section('Change a lane',
    el('form', { class: 'mw-form', onsubmit: submit },
      el('label', { for: 'lanes-op' }, 'Do'), op,
      el('label', { for: 'lanes-lane' }, 'Lane'), lane,
      el('label', { for: 'lanes-text' }, 'Text'), text,
      el('button', { type: 'submit' }, 'Send')),
    report), refreshButton(client, refresh));
  refresh();
}

// One otask of GET /otask/list: owner, title, state, intent, the bots whose
// sign-off is awaited, the flows with their pairs and the steps with their
// statuses.
function otaskItem(el, task) {
  const steps = Array.isArray(task.steps) ? task.steps : [];
  const flows = Array.isArray(task.flows) ? task.flows : [];
  const pending = Array.isArray(task.pending) ? task.pending : [];
  const state = String(task.state ?? '');
  const tone = { done: 'mw-ok', working: 'mw-note' }[state] ?? 'mw-muted';
  return el('li', { 'data-owner': String(task.owner ?? ''), 'data-state': state },
    el('div', { class: 'mw-row' }, el('strong', { class: 'mw-who' }, String(task.owner ?? '')),
       el('span', {}, '\u201c', el('span', { class: 'mw-free mw-title' }, String(task.title ?? '')), '\u201d'),
       el('span', { class: tone }, `${state} ${task.done ?? 0}/${steps.length}`)),
    task.intent ? el('p', { class: 'mw-note' }, 'Intent: ', el('span', { class: 'mw-free' }, String(task.intent))) : null,
    pending.length > 0 ? el('p', { class: 'mw-note', 'data-pending': pending.join(' ') },
                            'Awaiting sign-off: ', pending.flatMap((name, i) =>
                              [i === 0 ? '' : ', ', el('span', { class: 'mw-who' }, String(name))])) : null,
    flows.length > 0 ? el('ul', { 'aria-label': `Flows of ${task.owner}` }, ...flows.map((flow, i) =>
      el('li', { 'data-flow': String(i + 1), 'data-complete': flow.complete ? 'true' : 'false' },
         `Flow ${i + 1}: `, flow.prog ? el('span', { class: 'mw-who' }, String(flow.prog)) : 'anyone', ' codes, ',
         flow.rev ? el('span', { class: 'mw-who' }, String(flow.rev)) : 'anyone', ' reviews \u2014 ',
         flow.complete ? 'complete' : state === 'working' ? `on step ${Number(flow.cur) + 1}` : 'not begun'))) : null,
    el('ol', { 'aria-label': `Steps of ${task.owner}` }, ...steps.map((step) => {
      const status = String(step.status ?? '');
      return el('li', { 'data-status': status },
        step.flow > 0 ? el('span', { class: 'mw-muted' }, `[F${step.flow}] `) : null,
        el('span', { class: 'mw-free' }, String(step.text ?? '')),
        el('span', { class: status === 'done' ? 'mw-ok' : 'mw-muted' }, ` ${status}`));
    })));
}

// The orchestrator tasks (GET /otask/list); an event redraws the one otask
// that changed, in owner order, so the flows show as they run.
function mountOtasks(container, client, { pollMs = 2000 } = {}) {
  const { el } = client;
  const box = el('div', { id: 'otask-list', 'aria-live': 'polite' });
  container.append(section('Orchestrator tasks', el('p', { class: 'mw-note mw-route' }, 'GET /otask/list'), box));
  const list = () => box.querySelector('ul[aria-label="Orchestrator tasks"]');
  const draw = (tasks) => box.replaceChildren(tasks.length === 0 ? el('p', { class: 'mw-note' }, 'No orchestrator tasks.')
    : el('ul', { class: 'mw-list', 'aria-label': 'Orchestrator tasks' }, ...tasks.map((task) => otaskItem(el, task))));
  const reader = latestRead(() => client.getJson('/otask/list'), (result) => {
    const tasks = result.ok ? result.data?.otasks : null;
    if (Array.isArray(tasks)) draw(tasks);
    else client.showAnswer(box, result);
  });
  const apply = (event) => {
    reader.changed();
    const items = list() ? [...list().children] : [];
    const old = items.find((item) => item.dataset.owner === event.name);
    if (!event.state || typeof event.state !== 'object') {
      old?.remove();
      if (list() && list().childElementCount === 0) draw([]);
    } else if (old) {
      old.replaceWith(otaskItem(el, event.state));
    } else if (!list()) {
      draw([event.state]);
    } else {
      // The resident lists otasks in byte order of their owners.
      list().insertBefore(otaskItem(el, event.state), items.find((item) => item.dataset.owner > event.name) ?? null);
    }
  };
  container.append(refreshButton(client, reader.refresh));
  reader.refresh();
  return { unmount: followOrch(orchKinds('otask'), apply, reader.refresh, pollMs) };
}

// The "[KF]" lines of the "tasksync" channel (its newest 200 records), oldest
// first, each new one added as its event comes: every planning and
// execution event of every otask.
export function mountTasksyncLines(container, client, { pollMs = 2000 } = {}) {
  const { el } = client;
  const box = el('div', { id: 'tasksync-lines', 'aria-live': 'polite' });
  container.append(section('Tasksync', el('p', { class: 'mw-note mw-route' }, 'GET /chatlog?channel=tasksync'), box));
  const isLine = (r) => r?.from === 'tasksync' && String(r.text ?? '').startsWith('[KF] ');
  const line = (r) => el('li', { 'data-seq': String(r.seq ?? '') }, el('span', { class: 'mw-free' }, String(r.text)));
  const reader = latestRead(() => client.getJson('/chatlog?channel=tasksync&tail=200'), (result) => {
    const records = result.ok ? result.data?.records : null;
    if (!Array.isArray(records)) {
      client.showAnswer(box, result);
      return;
    }
    const lines = records.filter(isLine);
    box.replaceChildren(lines.length === 0 ? el('p', { class: 'mw-note' }, 'No tasksync lines yet.')
      : el('ol', { class: 'mw-list', 'aria-label': 'Tasksync lines' }, ...lines.map(line)));
  });
  const apply = (event) => {
    reader.changed();
    const record = event.state;
    if (!isLine(record)) return;
    let list = box.querySelector('ol');
    if (!list) {
      list = el('ol', { class: 'mw-list', 'aria-label': 'Tasksync lines' });
      box.replaceChildren(list);
    }
    const seq = String(record.seq ?? '');
    if ([...list.children].some((item) => item.dataset.seq === seq)) return;
    list.append(line(record));
    // The oldest go first, as the 200 newest records would show them.
    while (list.childElementCount > 200) list.firstElementChild.remove();
  };
  reader.refresh();
  return { unmount: followOrch(orchKinds('tasksync'), apply, reader.refresh, pollMs) };
}

// Scans: whether one runs, how many known-malware signatures are loaded and
// the last report; a signature scan of a folder, a ClamAV scan (quick or
// full), an nmap scan of the local network and a refresh of the signature
// list. The resident runs one at a time; while one runs the tab asks every
// pollMs and shows the new report when it ends.
function mountScans(container, client, { pollMs = 500 } = {}) {
  const { el, getJson, postJson } = client;
  const statusBox = el('p', { class: 'mw-note', id: 'scan-status', role: 'status' }, 'Asking the resident…');
  const countBox = el('p', { class: 'mw-note', id: 'scan-count' });
  const reportBox = el('div', { id: 'scan-report', 'aria-live': 'polite' });
  const answerBox = el('div', { id: 'scan-answer', 'aria-live': 'polite' });
  const path = el('input', { type: 'text', id: 'scan-path', autocomplete: 'off', spellcheck: 'false',
                             placeholder: 'empty: the data folder' });
  const bot = el('input', { type: 'text', id: 'scan-bot', autocomplete: 'off', spellcheck: 'false',
                            placeholder: 'optional' });
  let timer = null;
  let stopped = false;

  async function refresh() {
    clearTimeout(timer);
    // The status first: work writes its report and count before it frees the
    // scanner, so once the scanner reads free, what is read next is final.
    // Asked side by side, a stale report could arrive with "free" and never
    // be asked for again.
    const status = await getJson('/scan/status');
    const [count, report] = await Promise.all([getJson('/scan/sigcount'), getJson('/security/last')]);
    if (stopped) return;
    const busy = status.ok && status.data?.busy === true;
    if (status.ok) statusBox.textContent = busy ? 'A scan is running.' : 'No scan is running.';
    else client.showAnswer(statusBox, status);
    container.setAttribute('aria-busy', busy ? 'true' : 'false');
    if (count.ok && typeof count.data?.signatures === 'number') {
      const n = count.data.signatures;
      countBox.textContent = `${n} known-malware signature${n === 1 ? '' : 's'} loaded.`;
    } else {
      client.showAnswer(countBox, count);
    }
    if (report.ok && typeof report.data?.report === 'string') {
      reportBox.replaceChildren(el('pre', { class: 'mw-answer mw-prose', tabindex: '0' }, findingParts(el, report.data.report)));
    } else if (typeof report.data?.error === 'string' && report.status === 200) {
      reportBox.replaceChildren(el('p', { class: 'mw-note' }, report.data.error));
    } else {
      client.showAnswer(reportBox, report);
    }
    if (busy) timer = setTimeout(refresh, pollMs);
  }

  async function start(route) {
    client.showAnswer(answerBox, await postJson(route, ''));
    refresh();
  }
  function scanFolder(event) {
    event.preventDefault();
    if (/[\r\n\0]/.test(path.value) || /[\r\n\0]/.test(bot.value)) {
      answerBox.replaceChildren(problemNote('A folder and a bot name are one line each.'));
      return;
    }
    const query = new URLSearchParams({ path: path.value });
    if (bot.value !== '') query.set('bot', bot.value);
    start(`/scan/sig?${query}`);
  }
  const button = (label, route) => el('button', { type: 'button', onclick: () => start(route) }, label);

  container.append(
    section('Scanner', statusBox, countBox),
    section('Scan a folder for known malware',
      el('form', { class: 'mw-form', onsubmit: scanFolder },
        el('label', { for: 'scan-path' }, 'Folder'), path,
        el('label', { for: 'scan-bot' }, 'Overseer bot'), bot,
        el('button', { type: 'submit' }, 'Scan folder'))),
    section('Other scans',
      el('div', { class: 'mw-actions' },
        button('Quick ClamAV scan', '/scan/av'),
        button('Full ClamAV scan', '/scan/av?full=1'),
        button('nmap scan of the local network', '/scan/nmap'),
        button('Update signatures', '/scan/sigupdate')),
      answerBox),
    section('Last scan report', reportBox),
    refreshButton(client, refresh));
  refresh();
  return {
    unmount() {
      stopped = true;
      clearTimeout(timer);
    },
  };
}

// Skills and prompts: the catalogue and one entry's text.
function mountCatalogue(container, client) {
  const { el, getJson } = client;
  const textBox = el('div', { 'aria-live': 'polite' }, el('p', { class: 'mw-note' }, 'Choose a skill or a prompt to read it.'));
  async function open(kind, name) {
    if (!/^[A-Za-z0-9._-]+$/.test(name)) {
      textBox.replaceChildren(problemNote(`The name ${JSON.stringify(name)} cannot be asked for by path.`));
      return;
    }
    const result = await getJson(`/${kind}/${name}`);
    if (result.ok) textBox.replaceChildren(el('pre', { class: 'mw-answer mw-prose', tabindex: '0' }, result.text));
    else client.showAnswer(textBox, result);
  }
  const lists = ['skills', 'prompts'].map((kind) => {
    const box = el('div');
    (async () => {
      const result = await getJson(`/${kind}`);
      const rows = result.data?.[kind];
      if (!result.ok || !Array.isArray(rows)) {
        client.showAnswer(box, result);
        return;
      }
      box.replaceChildren(rows.length === 0 ? el('p', { class: 'mw-note' }, `No ${kind}.`)
        : el('ul', { class: 'mw-list' }, ...rows.map((row) => el('li', {},
          el('button', { type: 'button', class: 'mw-quiet mw-link', onclick: () => open(kind, String(row.name)) },
             String(row.name)),
          row.description ? el('span', { class: 'mw-muted mw-clip' }, ` ${row.description}`) : null))));
    })();
    return section(kind === 'skills' ? 'Skills' : 'Prompts', box);
  });
  container.append(el('div', { class: 'mw-columns' }, el('div', {}, ...lists), section('Text', textBox)));
}

// The configurator's modules: `config.modules --json`.
export function mountModules(container, client) {
  const { el, execLine } = client;
  const box = el('div', { 'aria-live': 'polite' });
  const refresh = async () => {
    const result = await execLine('config.modules --json');
    let data = null;
    try {
      data = JSON.parse(result.text);
    } catch {
      data = null;
    }
    if (result.ok && data) showRoute(box, { ok: true, status: 200, data, text: result.text }, 'configurator modules');
    else client.showAnswer(box, result);
  };
  // Claude Code's configuration as the configurator sees it: read-only
  // verbs only (the doctor without --fix), so the tab never changes a file.
  const views = ['claude.status', 'claude.doctor', 'claude.show'].map((line) => {
    const view = el('div', { 'aria-live': 'polite', 'data-line': line });
    container.append(section(line, el('p', { class: 'mw-note mw-route' }, line), view));
    return { line, view };
  });
  const refreshClaude = async () => {
    for (const { line, view } of views) {
      client.showAnswer(view, await execLine(line));
      view.querySelector('pre')?.setAttribute('tabindex', '0');
    }
  };
  container.append(section('Configurator modules', el('p', { class: 'mw-note mw-route' }, 'config.modules --json'), box),
                   refreshButton(client, () => Promise.all([refresh(), refreshClaude()])));
  refresh();
  refreshClaude();
}

export function mount(container, ctx) {
  const { client } = ctx;
  const wrapper = client.el('div', { class: 'mw-view mw-orchestration' });
  container.append(wrapper);
  return makeTabs(wrapper, [
    { id: 'teams', title: 'Orchestration', mount: (panel) => mountTeams(panel, client) },
    { id: 'tasks', title: 'Tasks', mount: (panel) => mountTasks(panel, client) },
    { id: 'lanes', title: 'Work lanes', mount: (panel) => mountLanes(panel, client) },
    { id: 'otasks', title: 'Orchestrator tasks', mount: (panel) => mountOtasks(panel, client) },
    { id: 'scans', title: 'Scans', mount: (panel) => mountScans(panel, client) },
    { id: 'skills', title: 'Skills and prompts', mount: (panel) => mountCatalogue(panel, client) },
    { id: 'modules', title: 'Config modules', mount: (panel) => mountModules(panel, client) },
  ], { label: 'Orchestration sections', initial: ctx.initial });
}
