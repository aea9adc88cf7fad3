// The orchestration page's Team section on a real resident: a crew is
// spawned from a plan, shown up, recalled and shown down, each as GET
// /team/state says; the task-sync page shows the crew's task steps as rows.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { assertAccessible, assertClean, launchBrowser, mwBinary, openPage, screenshot, skipReason, startResident,
         waitUntil } from './harness.mjs';

let resident;
let browser;
let standInBin;
before(async () => {
  if (skipReason) return;
  // The crew's seats run claude: a spawn looks it up on the resident's PATH,
  // so a stand-in stands there (no seat is prompted here).
  standInBin = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_ui_bin_'));
  fs.writeFileSync(path.join(standInBin, 'claude'), '#!/bin/sh\necho stand-in\n', { mode: 0o755 });
  process.env.PATH = `${standInBin}:${process.env.PATH}`;
  resident = await startResident();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await resident?.stop();
  if (standInBin) fs.rmSync(standInBin, { recursive: true, force: true });
});

function mw(line) {
  const run = spawnSync(mwBinary, ['--port', String(resident.port), '--conf', path.join(resident.root, 'conf'), line], {
    encoding: 'utf8', cwd: resident.work,
    env: { PATH: process.env.PATH, HOME: path.join(resident.root, 'home'), XDG_RUNTIME_DIR: path.join(resident.root, 'run') },
  });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
}

async function teamState(crew) {
  const answer = await fetch(`http://127.0.0.1:${resident.port}/team/state?crew=${crew}`);
  return (await answer.json())['spawn-state'];
}

test('the Team section spawns, shows and recalls a crew; task steps show as rows', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/orchestration');
  const { page } = watch;
  await page.getByRole('tab', { name: 'Orchestration' }).click();
  await page.fill('#team-crew', 'ui-crew');
  await page.getByRole('button', { name: 'Show' }).click();
  await waitUntil(async () => (await page.locator('#team-state').innerText()).includes('Crew ui-crew: none'), 'state none');

  await page.fill('#team-plan', 'h1:haiku');
  await page.getByRole('button', { name: 'Spawn' }).click();
  await waitUntil(async () => (await page.locator('#team-answer').innerText()).includes('1/1 seats started'), 'spawned');
  assert.equal(await teamState('ui-crew'), 'up');
  await waitUntil(async () => (await page.locator('#team-state').innerText()).startsWith('Crew ui-crew: up'), 'state up');
  await assertAccessible(page, 'team');
  await screenshot(page, 'orchestration-team-up');

  await page.selectOption('#team-mode', 'recall');
  await page.getByRole('button', { name: 'Retire' }).click();
  await waitUntil(async () => (await page.locator('#team-state').innerText()).startsWith('Crew ui-crew: down'), 'state down');
  assert.equal(await teamState('ui-crew'), 'down');
  assert.match(await page.locator('#team-answer').innerText(), /ui-crew-h1\s+retired/);
  // The orchestrators' and task forces' routes are not in this build yet.
  assertClean(watch, [/Failed to load resource: the server responded with a status of 404/]);
  await watch.context.close();

  // A crew task's steps, as the task-sync page lists them.
  assert.match(mw('task.create ui-crew, Show the steps'), /ui-crew-1/);
  assert.match(mw('task.leaf ui-crew, ui-crew-1, B, {5}, none, none, One step'), /^OK/);
  assert.match(mw('task.assign ui-crew, ui-crew-1, 1, ui-crew-h1'), /^OK/);
  assert.match(mw('task.advance ui-crew, ui-crew-1, 1, ui-crew-h1'), /^OK/);
  const sync = await openPage(browser, resident, '/tasksync');
  await waitUntil(async () => (await sync.page.locator('#task-steps tbody tr').count()) >= 1, 'a task step row');
  const row = await sync.page.locator('#task-steps tbody tr').first().innerText();
  assert.match(row, /ui-crew-1\s+ui-crew-1\/leaf1\s+\d+\s+ui-crew-h1\s+start/);
  await assertAccessible(sync.page, 'task sync');
  await screenshot(sync.page, 'tasksync-steps');
  assertClean(sync, [/Failed to load resource: the server responded with a status of 404/]);
  await sync.context.close();
});
