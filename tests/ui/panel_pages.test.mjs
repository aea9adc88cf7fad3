// The panel, onboarding, orchestration, task-sync, screensaver and
// background pages on a real resident: each loads without an error and asks
// nothing of another origin, passes axe-core, is reachable by keyboard with
// visible focus, and is photographed in its main states. Routes this build
// does not have yet show the resident's own answer; from another machine the
// views say they need this one instead of showing empty lists.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { assertAccessible, assertClean, launchBrowser, openPage, remoteDoor, screenshot, skipReason, startResident,
         tabWalk, waitUntil } from './harness.mjs';

let resident;
let remoteResident;
let browser;
before(async () => {
  if (skipReason) return;
  resident = await startResident();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  resident?.stop();
  remoteResident?.stop();
});

const unbuilt = /Failed to load resource: the server responded with a status of 404/;

// Opens a page and records every 404 with its body: a 404 is allowed only
// as the route table's own "not found" for a route this build lacks.
async function openWatched(urlPath, options) {
  const watch = await openPage(browser, options?.on ?? resident, urlPath, options);
  watch.missing = [];
  watch.page.on('response', async (response) => {
    if (response.status() === 404) watch.missing.push({ url: response.url(), body: await response.text().catch(() => '') });
  });
  return watch;
}

function assertOnlyUnbuiltMissing(watch) {
  for (const { url, body } of watch.missing) assert.equal(body, 'not found', `404 from ${url}`);
  assertClean(watch, [unbuilt]);
}

async function settle(page) {
  await page.waitForLoadState('networkidle').catch(() => {});
  await page.waitForTimeout(300);
}

async function walkAndCheck(page, label) {
  const stops = await tabWalk(page, 60);
  assert.ok(stops.length > 3, `${label}: only ${stops.length} stops`);
  const hidden = stops.filter((stop) => !stop.visible);
  assert.deepEqual(hidden, [], `${label}: focus not visible`);
}

// Every tab of a page's (or a view's) tab list, each shown and photographed.
async function eachTab(page, listLabel, name) {
  const tabs = page.getByRole('tablist', { name: listLabel }).getByRole('tab');
  const count = await tabs.count();
  for (let i = 0; i < count; ++i) {
    await tabs.nth(i).focus();
    await page.keyboard.press('Enter');
    await settle(page);
    const id = await tabs.nth(i).getAttribute('data-tab');
    assert.equal(await tabs.nth(i).getAttribute('aria-selected'), 'true');
    await assertAccessible(page, `${name} ${id}`);
    await screenshot(page, `${name}-${id}`);
  }
  return count;
}

test('every page loads clean, passes axe-core and is reachable by keyboard', { skip: skipReason }, async () => {
  const pages = [
    ['/panel', 'panel', 'Panel'],
    ['/onboard', 'onboard', 'Onboarding'],
    ['/orchestration', 'orchestration', 'Orchestration sections'],
    ['/tasksync', 'tasksync', null],
    ['/screensaver-drift.html', 'screensaver', null],
    ['/backgrounds/background-001.html', 'background', null],
  ];
  for (const [urlPath, name, tabList] of pages) {
    const watch = await openWatched(urlPath);
    await settle(watch.page);
    await assertAccessible(watch.page, name);
    await screenshot(watch.page, `page-${name}`);
    if (tabList) assert.ok(await eachTab(watch.page, tabList, name) >= 3);
    if (name !== 'background' && name !== 'screensaver') await walkAndCheck(watch.page, name);
    assertOnlyUnbuiltMissing(watch);
    await watch.context.close();
  }
  const list = await (await fetch(`${resident.origin}/backgrounds/backgrounds.json`)).json();
  assert.equal(list.backgrounds[0].file, 'background-001.html');
});

test('the tabs follow the arrow keys; the manual opens a page by keyboard', { skip: skipReason }, async () => {
  const watch = await openWatched('/panel');
  const { page } = watch;
  await page.getByRole('tab', { name: 'Version control' }).focus();
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Manual');
  assert.equal(await page.getByRole('tab', { name: 'Manual' }).getAttribute('aria-selected'), 'true');
  await page.keyboard.press('End');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Terminals');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowRight');
  await page.focus('#manual-filter');
  await page.keyboard.type('fsvctl');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await waitUntil(async () => /check out, check in/.test(await page.locator('.mw-manual-page').innerText()), 'the page');
  await screenshot(page, 'panel-manual-page');
  assertOnlyUnbuiltMissing(watch);
  await watch.context.close();
});

test('roster and its ⚙ adapter tab, ⚡ spawn and workstyle show what the resident answers', { skip: skipReason }, async () => {
  const watch = await openWatched('/panel');
  const { page } = watch;
  await page.evaluate(async () => {
    const client = await import('/ui/js/client.js');
    const view = await import('/ui/js/views/roster.js');
    const box = client.el('div', { id: 'roster-host', class: 'mw-tabpanel' });
    document.getElementById('main').replaceChildren(box);
    view.mount(box, { client, chat: null, name: 'ada' });
  });
  await waitUntil(async () => (await page.locator('#roster-people li').count()) >= 1, 'the roster');
  assert.match(await page.locator('#roster-people').innerText(), /operator/);
  assert.ok(await eachTab(page, 'Roster sections', 'roster') === 4);
  // A reserved or malformed name never leaves the page.
  await page.getByRole('tab', { name: 'Roster and bots' }).click();
  for (const name of ['operator', 'a b', '../x']) {
    await page.fill('#roster-new-bot', name);
    await page.press('#roster-new-bot', 'Enter');
    await waitUntil(async () => (await page.locator('#roster-host [role="alert"]').allInnerTexts()).some(
      (t) => /reserved|not a bot name/.test(t)), `the refusal of ${name}`);
  }
  assert.equal(watch.missing.filter(({ url }) => url.includes('/bots/create')).length, 0);
  assertOnlyUnbuiltMissing(watch);
  await watch.context.close();
});

test('from another machine the views say they need this one', { skip: skipReason }, async (t) => {
  remoteResident = await startResident({ narrowLoopback: true });
  const door = await remoteDoor(remoteResident);
  t.after(() => door.close());
  const watch = await openPage(browser, remoteResident, '/panel', { door });
  const { page } = watch;
  await waitUntil(async () => (await page.locator('.mw-vc [role="alert"]').count()) >= 2, 'the refusals');
  const vcText = await page.locator('.mw-vc').innerText();
  assert.match(vcText, /needs this machine/);
  assert.doesNotMatch(vcText, /No folder is enrolled yet|No emit waits/);
  await page.getByRole('tab', { name: 'Memory' }).click();
  await waitUntil(async () => /needs this machine/.test(await page.locator('.mw-memory').innerText()), 'memory refusal');
  await screenshot(page, 'panel-remote');
  await watch.context.close();
});
