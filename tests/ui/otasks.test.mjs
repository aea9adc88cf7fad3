// The Orchestrator tasks tab and the task-sync page on a real resident: an
// npm "ws" bot plans a task of two flows, opens the gate with nobody else on
// the forum and works it; the tab shows the task, its flows and its steps
// as they move, and /tasksync follows the "[KF]" lines.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { assertAccessible, assertClean, harnessBot, launchBrowser, openPage, screenshot, skipReason, startResident,
         waitUntil } from './harness.mjs';

let resident;
let browser;
let bot;
before(async () => {
  if (skipReason) return;
  resident = await startResident();
  browser = await launchBrowser();
});
after(async () => {
  bot?.terminate();
  await browser?.close();
  await resident?.stop();
});

const stepStatuses = (page) => page.locator('#otask-list li[data-owner="uibot"] ol > li')
  .evaluateAll((items) => items.map((item) => item.dataset.status));

test('the Orchestrator tasks tab shows a task\'s steps as its flows run; /tasksync shows the [KF] lines',
     { skip: skipReason }, async () => {
  bot = await harnessBot(resident, 'uibot');
  for (const line of ['otask:new Ship the page', 'otask:intent one page, two parts', 'otask:steps Draw it | Wire it',
                      'otask:flows 1 | 2', 'otask:post']) {
    await bot.say(line);
  }

  const watch = await openPage(browser, resident, '/orchestration');
  const { page } = watch;
  await page.getByRole('tab', { name: 'Orchestrator tasks' }).click();
  const item = page.locator('#otask-list li[data-owner="uibot"]');
  await waitUntil(async () => (await item.getAttribute('data-state')) === 'clear', 'the cleared task');
  assert.match(await item.innerText(), /uibot\s+“Ship the page”\s+clear 0\/2/);
  assert.match(await item.innerText(), /Intent: one page, two parts/);
  assert.deepEqual(await stepStatuses(page), ['pending', 'pending']);

  assert.match(await bot.say('otask:begin'), /^underway/);
  await waitUntil(async () => (await stepStatuses(page)).join() === 'active,active', 'both steps engaged');
  assert.match(await item.locator('[data-flow="1"]').innerText(), /Flow 1: anyone codes, anyone reviews — on step 1/);
  await bot.say('otask:coded uibot 1');
  await bot.say('otask:reviewed uibot 1');
  await waitUntil(async () => (await stepStatuses(page)).join() === 'reviewed,active', 'step 1 reviewed');
  assert.equal(await bot.say('otask:accept 1'), 'flow 1 COMPLETE');
  await waitUntil(async () => (await item.locator('[data-flow="1"]').getAttribute('data-complete')) === 'true', 'flow 1 complete');
  assert.match(await item.innerText(), /working 1\/2/);
  await assertAccessible(page, 'orchestrator tasks');
  await screenshot(page, 'orchestration-otasks');
  assertClean(watch, [/Failed to load resource: the server responded with a status of 404/]);
  await watch.context.close();

  const sync = await openPage(browser, resident, '/tasksync');
  const lines = sync.page.locator('#tasksync-lines li');
  await waitUntil(async () => (await lines.count()) === 8, 'eight [KF] lines');
  const texts = await lines.allInnerTexts();
  assert.match(texts[0], /^\[KF\] \d\d:\d\d:\d\d \| UIBOT \| OP "Ship the page" \| PLAN POSTED :: 2 steps, 2 flows \| T\+00:00$/);
  assert.match(texts[7], /\| FLOW 1 COMPLETE \| T\+\d\d:\d\d$/);
  // A line that comes while the page is open is followed.
  await bot.say('otask:coded uibot 2');
  await waitUntil(async () => (await lines.count()) === 9, 'the ninth line');
  assert.match(await lines.nth(8).innerText(), /\| STEP 02\/02 F2 CODED by uibot :: Wire it \| T\+/);
  await assertAccessible(sync.page, 'tasksync');
  await screenshot(sync.page, 'tasksync-kf-lines');
  assertClean(sync, [/Failed to load resource: the server responded with a status of 404/]);
  await sync.context.close();
});
