// The onboarding page's "Configurator state" tab on a real resident: it
// shows claude.status, claude.doctor and claude.show as the resident
// answers them (read-only: the doctor runs without --fix and nothing is
// written), with no console error and no axe-core finding.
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

test('the configurator tab shows status, doctor and show, read-only', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/onboard');
  const { page } = watch;
  await page.getByRole('tab', { name: 'Configurator state' }).click();
  const text = (line) => page.locator(`[data-line="${line}"]`).innerText();
  await waitUntil(async () => /^claude: .* · resident /.test(await text('claude.status')), 'the status line');
  await waitUntil(async () => /system check[\s\S]*── ENGINE[\s\S]*prereqs/.test(await text('claude.doctor')), 'the doctor');
  await waitUntil(async () => /WHAT CLAUDE ACTUALLY SEES[\s\S]*── CONTEXT LOADOUT ──/.test(await text('claude.show')),
                  'the show');
  assert.doesNotMatch(await text('claude.doctor'), /applied green-safe fixes/);
  await page.getByRole('button', { name: 'Refresh' }).click();
  await waitUntil(async () => /^claude: /.test(await text('claude.status')), 'the refreshed status');
  assertClean(watch);
  await assertAccessible(page, 'configurator tab');
  await screenshot(page, 'onboard-configurator');
  // Nothing under the resident's root was written by the views: no backup
  // set, no journal, no Claude folder.
  const conf = path.join(resident.root, 'conf');
  assert.ok(!fs.existsSync(path.join(conf, 'claude-backups')));
  assert.ok(!fs.existsSync(path.join(conf, 'claude-journal.jsonl')));
  assert.ok(!fs.existsSync(path.join(resident.root, 'home', '.claude', 'hooks', 'last_load.json')));
  await watch.context.close();
});

test('the orchestration page and the onboarding page list the eight modules', { skip: skipReason }, async () => {
  const ids = ['claude', 'callsigns', 'Marrowin-memory', 'openclaw', 'hermes', 'mem0', 'letta', 'langmem'];
  for (const [where, tab] of [['/orchestration', 'Config modules'], ['/onboard', 'Configurator state']]) {
    const watch = await openPage(browser, resident, where);
    const { page } = watch;
    await page.getByRole('tab', { name: tab }).click();
    const table = page.getByRole('table', { name: 'configurator modules' });
    await waitUntil(async () => (await table.count()) === 1, `the module table on ${where}`);
    const text = await table.innerText();
    for (const id of ids) assert.ok(text.includes(id), `${where}: ${id}\n${text}`);
    // The orchestration page's first tab asks routes this build does not have yet.
    assertClean(watch, where === '/orchestration' ? [/Failed to load resource: the server responded with a status of 404/] : []);
    await assertAccessible(page, `${where} modules`);
    await watch.context.close();
  }
});
