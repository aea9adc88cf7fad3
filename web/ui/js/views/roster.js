// Roster and workforce: who is in the chat, the bots with their homes
// (create, ⚡ spawn, retire, delete), the ⚙ adapter tab that stages a seat,
// the workstyle chosen at onboarding, and the node tree. Names typed here
// follow the bot-name rule and never take a name the resident keeps.

import { pollWhileStreamDown } from '../live.js';
import { reservedNames } from '../names.js';
import { outsideMark } from '../records.js';
import { onResidentEvent } from '../resident.js';
import { makeTabs, problemNote, section, showRoute } from '../view_parts.js';

// The reason a bot or seat name cannot be used, or ''.
export function botNameProblem(name) {
  if (!/^[A-Za-z0-9_-]{1,40}$/.test(name)) return `"${name}" is not a bot name: 1 to 40 of A-Z a-z 0-9 _ -`;
  if (reservedNames.has(name.toLowerCase())) return `"${name}" is reserved for the resident`;
  return '';
}

// A route's JSON answer with a message: the message as a status line, the
// rest as the resident sent it.
function reportInto(client, box, result, okText) {
  if (result.ok) {
    box.replaceChildren(client.el('p', { class: 'mw-note mw-ok', role: 'status' },
      okText ?? String(result.data?.message ?? result.data?.msg ?? 'done')));
  } else {
    client.showAnswer(box, result);
  }
}

// ---- roster and bots ----------------------------------------------------------
function mountRoster(container, client) {
  const { el, getJson, postJson } = client;
  const rosterBox = el('div');
  const consoleBotsBox = el('div');
  const botsBox = el('div');
  const actionBox = el('div', { 'aria-live': 'polite' });
  const newName = el('input', { type: 'text', id: 'roster-new-bot', autocomplete: 'off' });
  const adapterFor = el('input', { type: 'text', id: 'roster-spawn-adapter', autocomplete: 'off',
                                   placeholder: 'from the seat’s adapter.cfg' });

  // A roster (of /roster, or pushed on the event stream): everybody the
  // chat knows, whatever the channel it was sent for.
  function showPeople(roster) {
    rosterBox.replaceChildren(
      el('p', { class: 'mw-note' }, 'Channel ', el('span', { class: 'mw-name' }, String(roster.channel ?? ''))),
      el('ul', { class: 'mw-list', id: 'roster-people' }, ...roster.detail.map((who) =>
        el('li', { 'data-outside': who.outside === true ? 'true' : null },
          el('span', { class: who.live ? 'mw-dot mw-live' : 'mw-dot', 'aria-hidden': 'true' }),
          who.outside === true ? outsideMark(el) : null,
          el('span', { class: 'mw-who' }, String(who.name)),
          ` ${who.live ? 'online' : 'offline'}`, who.channel ? [' in ', el('span', { class: 'mw-name' }, String(who.channel))] : ''))));
  }

  // The chat's bots; a call while one read is under way asks once more after it.
  let botsReading = false;
  let botsAgain = false;
  async function loadConsoleBots() {
    if (botsReading) {
      botsAgain = true;
      return;
    }
    botsReading = true;
    do {
      botsAgain = false;
      showRoute(consoleBotsBox, await getJson('/console/bots'), 'bots in the chat');
    } while (botsAgain);
    botsReading = false;
  }

  // Counts the stream's rosters: a read that one overtook keeps the newer.
  let rostersPushed = 0;
  async function loadRoster() {
    const pushedBefore = rostersPushed;
    const roster = await getJson('/roster');
    if (roster.ok && Array.isArray(roster.data?.detail)) {
      if (rostersPushed === pushedBefore) showPeople(roster.data);
    } else {
      showRoute(rosterBox, roster, 'roster');
    }
    await loadConsoleBots();
    const bots = await getJson('/bots/list');
    if (!bots.ok || !Array.isArray(bots.data?.bots)) {
      client.showAnswer(botsBox, bots);
      return;
    }
    botsBox.replaceChildren(bots.data.bots.length === 0 ? el('p', { class: 'mw-note' }, 'No bot has a home yet.')
      : el('table', { class: 'mw-table' },
        el('caption', { class: 'mw-visually-hidden' }, 'Bots with a home'),
        el('thead', {}, el('tr', {}, ...['Bot', 'State', 'Actions'].map((h) => el('th', { scope: 'col' }, h)))),
        el('tbody', {}, ...bots.data.bots.map((bot) => el('tr', {},
          el('td', { class: 'mw-who' }, String(bot.name)),
          el('td', {}, `${bot.online ? 'online' : 'offline'}${bot.seeded ? ', seeded' : ''}`),
          el('td', { class: 'mw-actions' },
            el('button', { type: 'button', 'aria-label': `Spawn ${bot.name}`, onclick: () => act('spawn', bot.name) },
               '⚡ Spawn'),
            el('button', { type: 'button', class: 'mw-quiet', 'aria-label': `Retire ${bot.name}`,
                           onclick: () => act('despawn', bot.name) }, 'Retire'),
            el('button', { type: 'button', class: 'mw-quiet', 'aria-label': `Delete ${bot.name}`,
                           onclick: () => act('delete', bot.name) }, 'Delete')))))));
  }

  async function act(verb, name) {
    const problem = botNameProblem(name);
    if (problem) {
      actionBox.replaceChildren(problemNote(problem));
      return;
    }
    const query = new URLSearchParams({ name });
    if (verb === 'spawn' && adapterFor.value.trim() !== '') query.set('adapter', adapterFor.value.trim());
    const result = await postJson(`/bots/${verb}?${query}`, '');
    reportInto(client, actionBox, result, result.ok ? `${verb}: ${name} — ${result.data?.result ?? 'done'}` : undefined);
    loadRoster();
  }

  container.append(el('div', { class: 'mw-columns' },
    el('div', {},
      section('People and bots in the chat', rosterBox),
      section('Bots the chat knows', consoleBotsBox)),
    el('div', {},
      section('Bots with a home', botsBox,
        el('div', { class: 'mw-form' },
          el('label', { for: 'roster-spawn-adapter' }, 'Adapter for ⚡'), adapterFor),
        actionBox),
      section('New bot',
        el('form', { class: 'mw-form', onsubmit: (event) => { event.preventDefault(); act('create', newName.value.trim()); } },
          el('label', { for: 'roster-new-bot' }, 'Name'), newName,
          el('button', { type: 'submit' }, 'Create home'))),
      el('button', { type: 'button', class: 'mw-quiet', onclick: loadRoster }, 'Refresh'))));
  loadRoster();

  // Joins, leaves and retirements come as rosters on the event stream.
  const stopEvents = onResidentEvent((event) => {
    if (event?.type !== 'roster' || !Array.isArray(event.detail)) return;
    ++rostersPushed;
    showPeople(event);
    loadConsoleBots();
  });
  const stopPolling = pollWhileStreamDown(loadRoster);
  return {
    reload: loadRoster,
    unmount() {
      stopEvents();
      stopPolling();
    },
  };
}

// ---- ⚙ adapters ---------------------------------------------------------------------
export function mountAdapters(container, client) {
  const { el, getJson, postJson } = client;
  const listBox = el('div');
  const formBox = el('div', {}, el('p', { class: 'mw-note' }, 'Choose an adapter to see and stage its settings.'));
  const dockBox = el('div', { 'aria-live': 'polite' });

  async function openSchema(type) {
    const result = await getJson(`/adapters/schema?type=${encodeURIComponent(type)}`);
    if (!result.ok || !Array.isArray(result.data?.fields)) {
      client.showAnswer(formBox, result);
      return;
    }
    const seat = el('input', { type: 'text', id: 'adapter-seat', autocomplete: 'off', value: type });
    const inputs = result.data.fields.map((field, i) => {
      const id = `adapter-field-${i}`;
      const options = Array.isArray(field.options) ? field.options : null;
      const input = options
        ? el('select', { id }, ...options.map((o) => el('option', { value: String(o), selected: o === field.default }, String(o))))
        : el('input', { type: field.type === 'password' || /key|token|secret|pass/i.test(field.key) ? 'password' : 'text',
                        id, value: String(field.default ?? ''), autocomplete: 'off', required: Boolean(field.required) });
      return { field, input, row: el('div', { class: 'mw-field' },
        el('label', { for: id }, `${field.label || field.key}${field.required ? ' *' : ''}`), input) };
    });
    formBox.replaceChildren(el('form', { class: 'mw-stack', onsubmit: (event) => {
      event.preventDefault();
      dock(type, seat.value.trim(), inputs);
    } },
      el('p', {}, `Settings of ${result.data.label || type}`),
      el('div', { class: 'mw-field' }, el('label', { for: 'adapter-seat' }, 'Seat name'), seat),
      ...inputs.map((entry) => entry.row),
      el('button', { type: 'submit', id: 'adapter-dock' }, 'Stage this seat')));
  }

  async function dock(type, name, inputs) {
    const problem = botNameProblem(name);
    if (problem) {
      dockBox.replaceChildren(problemNote(problem));
      return;
    }
    const pieces = [];
    for (const { field, input } of inputs) {
      const value = input.value;
      // Settings travel as key=value pieces joined by "|", one line.
      if (/[|\r\n\0]/.test(value) || /[|=\r\n\0]/.test(field.key)) {
        dockBox.replaceChildren(problemNote(`The setting ${field.key} holds "|" or a line break, which the seat file cannot carry.`));
        return;
      }
      if (value !== '') pieces.push(`${field.key}=${value}`);
    }
    const result = await postJson(`/adapters/dock?${new URLSearchParams({ type, name })}`, pieces.join('|'));
    reportInto(client, dockBox, result);
  }

  container.append(el('div', { class: 'mw-columns' },
    section('Adapters on offer', listBox),
    section('Seat settings', formBox, dockBox)));

  (async () => {
    const result = await getJson('/adapters/list');
    if (!result.ok || !Array.isArray(result.data?.adapters)) {
      client.showAnswer(listBox, result);
      return;
    }
    listBox.replaceChildren(result.data.adapters.length === 0 ? el('p', { class: 'mw-note' }, 'No adapter spec is installed.')
      : el('ul', { class: 'mw-list' }, ...result.data.adapters.map((a) => el('li', {},
        el('button', { type: 'button', class: 'mw-quiet mw-link', onclick: () => openSchema(String(a.type)) },
           `⚙ ${a.label || a.type}`),
        a.description ? el('span', { class: 'mw-muted' }, ` ${a.description}`) : null))));
  })();
}

// ---- workstyle --------------------------------------------------------------------------
const workstyleModes = [
  ['a', 'Bots by name only'],
  ['b', 'The first bot is my personal assistant'],
  ['c', 'The first bot is my foreman, the second leads a team minding my wants'],
  ['provision', 'Persistent bots, each with its own memory and personality'],
];

export function mountWorkstyle(container, client) {
  const { el, getJson, postJson } = client;
  const currentBox = el('div', { 'aria-live': 'polite' });
  const reportBox = el('div', { 'aria-live': 'polite' });
  const radios = workstyleModes.map(([mode, text], i) => {
    const input = el('input', { type: 'radio', name: 'workstyle-mode', id: `workstyle-${mode}`, value: mode, checked: i === 0 });
    return el('div', { class: 'mw-choice' }, input, el('label', { for: `workstyle-${mode}` }, text));
  });
  const names = el('input', { type: 'text', id: 'workstyle-names', autocomplete: 'off', placeholder: 'ada, grace' });
  const bots = el('textarea', { id: 'workstyle-bots', rows: '3',
                                placeholder: 'one bot a line: name | personality (no commas)' });

  async function loadCurrent() {
    const result = await getJson('/workstyle');
    if (result.ok && result.data && 'mode' in result.data) {
      currentBox.replaceChildren(el('p', {}, result.data.done
        ? `Chosen: mode ${result.data.mode}${result.data.names ? `, names ${result.data.names}` : ''}${result.data.bots ? `, bots ${result.data.bots}` : ''}`
        : 'No workstyle chosen yet.'));
    } else {
      client.showAnswer(currentBox, result);
    }
  }

  async function submit(event) {
    event.preventDefault();
    const mode = container.querySelector('input[name="workstyle-mode"]:checked')?.value ?? 'a';
    const query = new URLSearchParams({ mode });
    if (mode === 'provision') {
      const entries = [];
      for (const line of bots.value.split('\n').map((l) => l.trim()).filter(Boolean)) {
        const bar = line.indexOf('|');
        const name = (bar < 0 ? line : line.slice(0, bar)).trim();
        const personality = bar < 0 ? '' : line.slice(bar + 1).trim();
        const problem = botNameProblem(name) || (/[,\0]/.test(personality) ? `the personality of ${name} holds a comma` : '');
        if (problem) {
          reportBox.replaceChildren(problemNote(problem));
          return;
        }
        entries.push(personality ? `${name}|${personality}` : name);
      }
      query.set('bots', entries.join(','));
    } else {
      const list = names.value.split(',').map((n) => n.trim()).filter(Boolean);
      for (const name of list) {
        const problem = botNameProblem(name);
        if (problem) {
          reportBox.replaceChildren(problemNote(problem));
          return;
        }
      }
      query.set('names', list.join(','));
    }
    const result = await postJson(`/workstyle?${query}`, '');
    reportInto(client, reportBox, result,
      result.data?.provisioned !== undefined ? `Provisioned ${result.data.provisioned} bot(s).` : 'Workstyle recorded.');
    loadCurrent();
  }

  container.append(section('How you want to work with bots', currentBox,
    el('form', { class: 'mw-stack', onsubmit: submit },
      el('fieldset', {}, el('legend', {}, 'Mode'), ...radios),
      el('div', { class: 'mw-field' }, el('label', { for: 'workstyle-names' }, 'Bot names (modes a, b, c; comma-separated)'), names),
      el('div', { class: 'mw-field' }, el('label', { for: 'workstyle-bots' }, 'Persistent bots (provision)'), bots),
      el('button', { type: 'submit', id: 'workstyle-save' }, 'Save workstyle')),
    reportBox));
  loadCurrent();
}

// ---- nodes --------------------------------------------------------------------------------
function mountNodes(container, client) {
  const { el, getJson } = client;
  const treeBox = el('div');
  const specsBox = el('div');
  const templateBox = el('div', { 'aria-live': 'polite' });

  const drawNode = (node) => el('li', {},
    el('span', { class: 'mw-kind' }, String(node.type ?? '')), el('span', { class: 'mw-who' }, String(node.name ?? '')),
    Array.isArray(node.kids) && node.kids.length > 0 ? el('ul', {}, ...node.kids.map(drawNode)) : null);

  async function template(type) {
    const result = await getJson(`/nodes/template?type=${encodeURIComponent(type)}`);
    if (result.ok) templateBox.replaceChildren(el('pre', { class: 'mw-answer' }, result.text));
    else client.showAnswer(templateBox, result);
  }

  (async () => {
    const tree = await getJson('/nodes/list');
    if (tree.ok && Array.isArray(tree.data?.nodes)) {
      treeBox.replaceChildren(el('ul', { class: 'mw-tree' }, ...tree.data.nodes.map(drawNode)));
    } else {
      client.showAnswer(treeBox, tree);
    }
    const specs = await getJson('/nodes/specs');
    if (specs.ok && Array.isArray(specs.data?.specs)) {
      specsBox.replaceChildren(el('ul', { class: 'mw-list' }, ...specs.data.specs.map((spec) => el('li', {},
        el('strong', {}, String(spec.label || spec.type)),
        ` (${Array.isArray(spec.fields) ? spec.fields.length : 0} settings) `,
        el('button', { type: 'button', class: 'mw-quiet', 'aria-label': `Template of ${spec.type}`,
                       onclick: () => template(String(spec.type)) }, 'Template')))));
    } else {
      client.showAnswer(specsBox, specs);
    }
  })();

  container.append(el('div', { class: 'mw-columns' },
    el('div', {}, section('Running nodes', treeBox), section('Node kinds', specsBox)),
    section('Template', templateBox)));
}

export function mount(container, ctx) {
  const wrapper = ctx.client.el('div', { class: 'mw-view mw-roster' });
  container.append(wrapper);
  return makeTabs(wrapper, [
    { id: 'roster', title: 'Roster and bots', mount: (panel) => mountRoster(panel, ctx.client) },
    { id: 'adapters', title: '⚙ Adapters', mount: (panel) => mountAdapters(panel, ctx.client) },
    { id: 'workstyle', title: 'Workstyle', mount: (panel) => mountWorkstyle(panel, ctx.client) },
    { id: 'nodes', title: 'Nodes', mount: (panel) => mountNodes(panel, ctx.client) },
  ], { label: 'Roster sections', initial: ctx.initial });
}
