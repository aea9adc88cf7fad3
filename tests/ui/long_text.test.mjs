// One long unbroken string (a terminal command, a task title, a name, a
// chat line, a finding's file) in every table and list of every page, on
// a desktop and a phone: it wraps or is cut inside its own cell, so the
// page is never wider than the window, no table or list scrolls sideways
// in its box, and every button of a row stays in view.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { assertClean, countReads, launchBrowser, openPage, readsQuiet, skipReason, startResident, waitUntil } from './harness.mjs';

let resident;
let browser;
before(async () => {
  if (skipReason) return;
  resident = await startResident();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await resident?.stop();
});

// 4,000 characters without a space or a hyphen.
const long = `L${'unbroken_text.'.repeat(286)}`.slice(0, 4000);
const longName = `n${'x'.repeat(3999)}`;

// Answers the page is fed: path → JSON.
const fed = {
  '/roster': { type: 'roster', channel: 'general', users: [longName], detail: [{ name: longName, live: true, channel: 'general' }] },
  '/channels': { ok: true, channels: [longName] },
  '/chatlog': { ok: true, channel: 'general', records: [
    { seq: 1, ts: 1, kind: 'chat', from: longName, text: long },
    { seq: 2, ts: 2, kind: 'sys', from: 'server', text: `!!! MALWARE MATCH  /w/${long}` },
  ] },
  '/task/list': { ok: true, tasks: [{ name: longName, state: 'draft', paused: false, cur: 0, steps: [{ status: 'todo', title: long }],
                                      coder: longName, reviewer: '', progs: [], revs: [], nprog: 1, nrev: 1 }] },
  '/task/get': { ok: true, task: { name: longName, state: 'draft', paused: false, cur: 0, goal: long, events: [],
                                   steps: [{ status: 'todo', title: long, desc: long, notes: long }],
                                   coder: longName, reviewer: '', progs: [], revs: [], nprog: 1, nrev: 1 } },
  '/otask/list': { ok: true, otasks: [{ owner: longName, title: long, state: 'working', done: 0,
                                        steps: [{ text: long, done: false }], flows: [long], pending: [long] }] },
  '/meistro/list': { ok: true, meistros: [{ name: longName, roles: { coder: [{ name: longName, status: 1, step: 0 }] } }] },
  '/security/last': { ok: true, report: `[scan] complete\nMatches:\n  /w/${long}  ${'0'.repeat(64)}` },
  '/term/list': { ok: true, sessions: [{ id: 't1', cmd: long, alive: true }, { id: 't2', cmd: 'sh', alive: false }] },
  '/bots/list': { ok: true, bots: [{ name: longName, online: true, seeded: true }] },
  '/vc/list': { ok: true, dirs: [`/w/${long} :: all`] },
  '/adapters/list': { ok: true, adapters: [{ type: longName, label: long, description: long }] },
  '/manual/list': { ok: true, pages: [{ name: longName, title: long }] },
};

function memoryAnswer(line) {
  if (/^memory\.contexts [^,]+, /.test(line)) return `OK: 1 topic(s)\n  ${longName}`;
  if (/^memory\.contexts /.test(line)) return `OK: 1 context(s)\n  ${longName} — 1 topic(s), 10 bytes (loaded)`;
  return 'ERROR: not fed';
}

async function feedAnswers(page) {
  await page.addInitScript(countReads);
  await page.route((url) => Object.hasOwn(fed, url.pathname), (route) =>
    route.fulfill({ json: fed[new URL(route.request().url()).pathname] }));
  await page.route((url) => url.pathname === '/console/exec', (route) => {
    const line = route.request().postData() ?? '';
    return line.startsWith('memory.') ? route.fulfill({ json: { ok: true, out: memoryAnswer(line) } }) : route.continue();
  });
}

// What breaks the rule on the page as it stands: the page wider than the
// window, a table or list wider than the window or scrolling sideways in
// its box, a column or a button of a table or list out of view.
function widthProblems() {
  const width = document.documentElement.clientWidth;
  const problems = [];
  const name = (node) => node.getAttribute('aria-label') || node.id || node.className || node.tagName.toLowerCase();
  if (document.documentElement.scrollWidth > width + 1) {
    problems.push(`the page is ${document.documentElement.scrollWidth} px wide in a ${width} px window`);
  }
  const shown = (node) => node.getClientRects().length > 0 && getComputedStyle(node).visibility !== 'hidden';
  for (const node of document.querySelectorAll('table, ul, ol, .mw-table-box')) {
    if (!shown(node) || node.closest('[hidden], .mw-visually-hidden')) continue;
    const box = node.getBoundingClientRect();
    if (box.right > width + 1) problems.push(`${name(node)} reaches ${Math.round(box.right)} px`);
    if (node.scrollWidth > node.clientWidth + 1 && getComputedStyle(node).overflowX !== 'visible') {
      problems.push(`${name(node)} scrolls sideways (${node.scrollWidth} px in ${node.clientWidth} px)`);
    }
  }
  for (const heading of document.querySelectorAll('table th')) {
    if (!shown(heading) || heading.closest('.mw-visually-hidden')) continue;
    const box = heading.getBoundingClientRect();
    if (box.right > width + 1) problems.push(`the column "${heading.textContent.slice(0, 30)}" is at ${Math.round(box.left)} px`);
  }
  for (const button of document.querySelectorAll('table button, li button, table a, li a')) {
    if (!shown(button) || button.closest('.mw-visually-hidden')) continue;
    const box = button.getBoundingClientRect();
    if (box.right > width + 1) problems.push(`the button "${button.textContent.slice(0, 30)}" is at ${Math.round(box.left)} px`);
  }
  return [...new Set(problems)];
}

// Clicks every tab of every tab list the page shows (a tab's panel may
// hold tabs of its own), settling after each, and gives the problems
// found on each.
async function everyTab(page, where) {
  const found = [];
  const clicked = new Set();
  let drawn = 0;
  // A tab mounts its view once the view's module has loaded, and the view
  // asks its reads as it mounts: a panel still empty has asked nothing yet.
  const settle = async () => {
    await waitUntil(() => page.evaluate(() => [...document.querySelectorAll('[role="tabpanel"]')]
      .filter((panel) => !panel.hidden && panel.getClientRects().length > 0)
      .every((panel) => panel.childElementCount > 0)), `${where}: the chosen tabs mounted`);
    await waitUntil(() => readsQuiet(page), `${where}: the answers taken in`);
    await waitUntil(async () => !(await page.locator('main').innerText()).includes('Loading…'), `${where} to settle`);
  };
  await settle();
  for (const problem of await page.evaluate(widthProblems)) found.push(`${where}: ${problem}`);
  drawn += await page.evaluate(() => /unbroken_text\.unbroken_text\.|x{40}/.test(document.body.innerText) ? 1 : 0);
  for (let round = 0; round < 60; ++round) {
    const tabs = await page.getByRole('tab').evaluateAll((nodes) => nodes
      .filter((node) => node.getClientRects().length > 0)
      .map((node) => node.id || node.textContent.trim()));
    const next = tabs.find((key) => !clicked.has(key));
    if (next === undefined) break;
    clicked.add(next);
    const tab = await page.evaluateHandle((key) => [...document.querySelectorAll('[role="tab"]')]
      .find((node) => node.getClientRects().length > 0 && (node.id || node.textContent.trim()) === key), next);
    await tab.asElement().click();
    await settle();
    for (const problem of await page.evaluate(widthProblems)) found.push(`${where}, tab ${next}: ${problem}`);
    drawn += await page.evaluate(() => /unbroken_text\.unbroken_text\.|x{40}/.test(document.body.innerText) ? 1 : 0);
    // A memory context's topics, once a context is chosen.
    const context = page.locator('[data-context]').first();
    if (await context.isVisible().catch(() => false)) {
      await context.click();
      await waitUntil(() => page.locator('[data-topic]').count(), `${where}: the topics`);
      for (const problem of await page.evaluate(widthProblems)) found.push(`${where}, memory topics: ${problem}`);
    }
  }
  // The check holds only where the long text was drawn at all.
  if (drawn === 0) found.push(`${where}: no tab drew the long text`);
  return found;
}

const viewports = [['1280 px', { width: 1280, height: 800 }], ['375 px', { width: 375, height: 740 }]];
const pages = ['/ui/', '/', '/orchestration', '/onboard', '/tasksync', '/panel'];

test('a long unbroken string wraps inside its table or list on every page, at 1280 and 375 px', { skip: skipReason }, async () => {
  const problems = [];
  for (const [label, viewport] of viewports) {
    for (const url of pages) {
      const watch = await openPage(browser, resident, url, { viewport, beforeLoad: feedAnswers });
      problems.push(...await everyTab(watch.page, `${url} at ${label}`));
      assertClean(watch, [/Failed to load resource: the server responded with a status of 404/]);
      await watch.context.close();
    }
  }
  assert.deepEqual(problems, []);
});
