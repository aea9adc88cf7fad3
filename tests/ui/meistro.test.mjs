// The Orchestration tab's meistros on a real resident: a meistro is created,
// crewed in two roles, its lights set and shown, a member removed and the
// meistro deleted, each as GET /meistro/list and the state file then say.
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

async function meistros() {
  const answer = await fetch(`http://127.0.0.1:${resident.port}/meistro/list`);
  return (await answer.json()).meistros;
}

test('the Orchestration tab creates, crews and lights a meistro', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/orchestration');
  const { page } = watch;
  await page.getByRole('tab', { name: 'Orchestration' }).click();
  await waitUntil(async () => (await page.locator('#meistro-list').innerText()).includes('No meistros yet.'), 'empty list');
  const act = (button) => page.getByRole('button', { name: button, exact: true }).click();
  const answer = async (text) =>
    waitUntil(async () => (await page.locator('#meistro-answer').innerText()).includes(text), text);

  await page.fill('#meistro-name', 'Big');
  await act('Create meistro');
  await answer('A meistro name is 1 to 40 of a-z, 0-9, - and _.');
  await page.fill('#meistro-name', 'ui-m1');
  await act('Create meistro');
  await answer('Meistro ui-m1 is ready.');
  for (const [role, bot] of [['programmer', 'ada'], ['reviewer', 'bea'], ['validator', 'ada']]) {
    await page.selectOption('#meistro-role', role);
    await page.fill('#meistro-bot', bot);
    await act('Add to crew');
    await answer(`${bot} is ui-m1's ${role}.`);
  }
  await page.selectOption('#meistro-role', 'reviewer');
  await page.fill('#meistro-bot', 'bea');
  await page.fill('#meistro-light', '6');
  await page.fill('#meistro-step', '2');
  await act('Set light');
  await answer("bea's light is 6.");
  const beaLight = page.locator('[data-meistro="ui-m1"] tr[data-role="reviewer"][data-bot="bea"] .mw-light');
  await waitUntil(async () => (await beaLight.getAttribute('data-light')) === '6', 'the green light');
  assert.equal(await beaLight.getAttribute('aria-label'), 'light 6 of 6, green');
  const adaLight = page.locator('[data-meistro="ui-m1"] tr[data-role="programmer"][data-bot="ada"] .mw-light');
  assert.equal(await adaLight.getAttribute('data-light'), '1');
  assert.deepEqual((await meistros())[0].roles.reviewer, [{ name: 'bea', status: 6, step: 2 }]);
  // A light set behind the page's back shows as the resident pushes it.
  await fetch(`http://127.0.0.1:${resident.port}/meistro/status?name=ui-m1&role=programmer&bot=ada&status=4`,
              { method: 'POST' });
  await waitUntil(async () => (await adaLight.getAttribute('data-light')) === '4', 'the polled light');
  await assertAccessible(page, 'meistros');
  await screenshot(page, 'orchestration-meistros');

  await page.selectOption('#meistro-role', 'programmer');
  await page.fill('#meistro-bot', 'nobody');
  await act('Remove from crew');
  await answer('No such meistro/role.');
  await page.fill('#meistro-bot', 'ada');
  await act('Remove from crew');
  await answer('ada left ui-m1/programmer.');
  await waitUntil(async () => (await page.locator('[data-meistro="ui-m1"] tbody tr').count()) === 2, 'two members');
  const state = path.join(resident.root, 'conf', '.Marrowin', 'config', 'meistros.state');
  assert.equal(fs.readFileSync(state, 'utf8'), 'M\tui-m1\nC\t1\tbea\t6\t2\nC\t2\tada\t1\t0\n');

  await act('Delete meistro');
  await answer('Meistro ui-m1 is torn down.');
  await waitUntil(async () => (await page.locator('#meistro-list').innerText()).includes('No meistros yet.'), 'gone');
  assert.deepEqual(await meistros(), []);
  // The task forces' route may not be in this build yet.
  assertClean(watch, [/Failed to load resource: the server responded with a status of (400|404)/]);
  await watch.context.close();
});
