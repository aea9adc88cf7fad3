// The Orchestration tab's task force view on a real resident: a goal is
// prepared for a meistro, its piece split in the page, the crew's
// agreement comes by the route the bots use, the plan is approved and
// every light of every step lit in the page, each as GET
// /taskforce/status and the state file then say.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { assertAccessible, assertClean, launchBrowser, openPage, screenshot, skipReason, startResident,
         waitUntil } from './harness.mjs';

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

const post = (target) => fetch(`http://127.0.0.1:${resident.port}${target}`, { method: 'POST' });

test('the Orchestration tab prepares, decomposes, approves and lights a task force', { skip: skipReason }, async () => {
  assert.equal((await post('/meistro/new?name=ui-m')).status, 200);
  assert.equal((await post('/meistro/crew?name=ui-m&role=reviewer&bot=ui-c')).status, 200);
  const watch = await openPage(browser, resident, '/orchestration');
  const { page } = watch;
  await page.getByRole('tab', { name: 'Orchestration' }).click();
  const act = (button) => page.getByRole('button', { name: button, exact: true }).click();
  const shows = async (text) => waitUntil(async () => (await page.locator('#tf-status').innerText()).includes(text), text);

  await act('Approve');
  await waitUntil(async () => (await page.locator('#tf-answer').innerText()).includes('Name the task force first.'), 'a name');
  await page.fill('#tf-task', 'ui goal');
  await page.fill('#tf-meistro', 'ui-m');
  await page.fill('#tf-depth', '1');
  await page.fill('#tf-goal', 'ship the page');
  await act('Prepare');
  await shows('Task force ui goal (meistro ui-m): decomposing: 1 piece pending');

  await page.fill('#tf-piece', '1');
  await page.fill('#tf-a', 'draw the lights');
  await page.fill('#tf-b', 'wire the forms');
  await act('Split');
  await shows('in review: 0 of 1 agreed');
  await act('Approve');
  await waitUntil(async () => (await page.locator('#tf-answer').innerText()).includes('Team still reviewing.'), 'refused');
  assert.equal((await post('/taskforce/agree?task=ui%20goal&bot=ui-c')).status, 200);
  await act('Read plan');
  await shows('green light: awaiting your approval');
  await act('Approve');
  await shows('approved: the bots are working');

  for (const step of ['1', '2'])
    for (const role of ['programmer', 'reviewer', 'validator']) {
      await page.fill('#tf-step', step);
      await page.selectOption('#tf-role', role);
      await page.fill('#tf-worker', role === 'reviewer' ? 'ui-c' : '');
      await act('Light');
      const cell = page.locator(`#tf-steps tbody tr:nth-child(${step}) td[data-light]`).nth(['programmer', 'reviewer', 'validator'].indexOf(role));
      await waitUntil(async () => (await cell.getAttribute('data-light')) === 'on', `step ${step} ${role}`);
    }
  await shows('done: every light of every step is on');
  assert.equal(await page.locator('#tf-steps tbody tr[data-done="true"]').count(), 2);
  assert.deepEqual((await page.locator('#tf-steps tbody tr').allInnerTexts()).map((row) => row.split('\t').slice(0, 2)),
                   [['1', 'draw the lights'], ['2', 'wire the forms']]);
  const status = await (await fetch(`http://127.0.0.1:${resident.port}/taskforce/status?task=ui%20goal`)).json();
  assert.equal(status.light, 'done');
  const state = path.join(resident.root, 'conf', '.Marrowin', 'config', 'taskforce.state');
  assert.equal(fs.readFileSync(state, 'utf8'),
               'T\tui goal\tui-m\t1\t5\t1001\t2\nG\tship the page\nA\tui-c\nS\t111\tdraw the lights\nS\t111\twire the forms\n');
  await assertAccessible(page, 'task force');
  await screenshot(page, 'orchestration-taskforce');
  // The refused approval (409) is the one failed request.
  assertClean(watch, [/Failed to load resource: the server responded with a status of 409/]);
  await watch.context.close();
});
