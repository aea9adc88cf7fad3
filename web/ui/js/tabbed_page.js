// The pages that are views in tabs: the panel, onboarding, orchestration and
// the task-sync monitor. The page names itself in <body data-page>; this
// module puts its views in #main. A view that fails to load shows why in
// its own tab.

import * as client from './client.js';
import { chosenName } from './names.js';
import { showResidentStatus } from './page_status.js';
import { makeTabs } from './view_parts.js';

showResidentStatus(document.getElementById('resident'));

const ctx = () => ({ client, chat: null, name: chosenName() });

// A view module by id, mounted into panel.
async function viewTab(id, panel, extra = {}) {
  const module = await import(`./views/${id}.js`);
  return module.mount(panel, { ...ctx(), ...extra });
}

const pages = {
  panel: {
    label: 'Panel',
    tabs: [
      { id: 'vc', title: 'Version control', mount: (panel) => viewTab('vc', panel) },
      { id: 'manual', title: 'Manual', mount: (panel) => viewTab('manual', panel) },
      { id: 'memory', title: 'Memory', mount: (panel) => viewTab('memory', panel) },
      { id: 'terminals', title: 'Terminals', mount: (panel) => viewTab('terminals', panel) },
    ],
  },
  onboard: {
    label: 'Onboarding',
    tabs: [
      { id: 'workstyle', title: 'Workstyle',
        mount: async (panel) => (await import('./views/roster.js')).mountWorkstyle(panel, client) },
      { id: 'adapters', title: '⚙ Adapters',
        mount: async (panel) => (await import('./views/roster.js')).mountAdapters(panel, client) },
      { id: 'modules', title: 'Configurator state',
        mount: async (panel) => (await import('./views/orchestration.js')).mountModules(panel, client) },
    ],
  },
  orchestration: { single: (main) => viewTab('orchestration', main) },
  tasksync: {
    single: async (main) => {
      const box = client.el('div', { class: 'mw-view' });
      main.append(box);
      const views = await import('./views/orchestration.js');
      const lines = views.mountTasksyncLines(box, client);
      const tasks = views.mountTasks(box, client, { pollMs: 5000 });
      return { unmount() { lines?.unmount(); tasks?.unmount(); } };
    },
  },
};

// The link to this page in the header says it is the current one.
const here = { panel: '/panel', onboard: '/onboard', orchestration: '/orchestration', tasksync: '/tasksync' };
for (const link of document.querySelectorAll('.mw-header nav a')) {
  if (link.getAttribute('href') === here[document.body.dataset.page]) link.setAttribute('aria-current', 'page');
}

const main = document.getElementById('main');
const page = pages[document.body.dataset.page];
if (main && page) {
  if (page.single) {
    Promise.resolve().then(() => page.single(main)).catch((error) => {
      main.replaceChildren(client.el('p', { class: 'mw-note mw-error', role: 'alert' },
                                     `This page could not start: ${error?.message ?? error}`));
    });
  } else {
    const wanted = location.hash.slice(1);
    const tabs = makeTabs(main, page.tabs, { label: page.label, initial: wanted });
    window.addEventListener('hashchange', () => {
      const id = location.hash.slice(1);
      if (page.tabs.some((tab) => tab.id === id)) tabs.select(id);
    });
  }
}
