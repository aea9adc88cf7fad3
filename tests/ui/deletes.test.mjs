// Deletes and restores of a file show in an open version-control view that
// never joined the chat: the delete and restore verbs, and a delete and a
// return on disk, each change the file's row in Files and the newest row of
// its History in place, with no reload.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { assertClean, launchBrowser, openPage, saveWhole, screenshot, skipReason, startResident,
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

test('deletes and restores show in Files and History of an unjoined page', { skip: skipReason }, async () => {
  const folder = path.join(resident.root, 'gone');
  fs.mkdirSync(folder);
  const file = path.join(folder, 'b.txt');
  fs.writeFileSync(file, 'one\n');
  fs.writeFileSync(path.join(folder, 'stays.txt'), 'kept\n');
  assert.match(await resident.exec(`Marrowin EnrollVersionControl ${folder}`), /^OK: enrolled/);

  const watch = await openPage(browser, resident, '/ui/#vc', { viewport: { width: 1280, height: 800 } });
  const { page } = watch;
  await page.getByRole('button', { name: `Files of ${folder}` }).click();
  await page.getByRole('button', { name: 'History of b.txt' }).click();
  const fileRow = page.getByRole('table', { name: `Files of ${folder}` }).locator('tbody tr', { hasText: 'b.txt' });
  const newestVersion = page.getByRole('table', { name: `Versions of ${file}` }).locator('tbody tr').first();
  await waitUntil(async () => /^v1\b/.test(await newestVersion.innerText()), 'the history of b.txt');
  assert.equal(await page.locator('#status').innerText(), 'not joined');

  const steps = [
    { what: 'fs:rm', act: async () => assert.match(await resident.exec('fs:rm b.txt'), /^OK: tombstoned/),
      row: /b\.txt\s+v2\s+deleted/, newest: /^v2\b[\s\S]*\bdeleted\b/ },
    { what: 'fs:undelete', act: async () => assert.match(await resident.exec('fs:undelete b.txt'), /^OK: restored/),
      row: /b\.txt\s+v3\s+live/, newest: /^v3\b[\s\S]*\bOpen\b/ },
    { what: 'rm on disk', act: () => fs.unlinkSync(file),
      row: /b\.txt\s+v4\s+deleted/, newest: /^v4\b[\s\S]*\bdeleted\b/ },
    { what: 'the file back on disk', act: () => saveWhole(file, 'back\n'),
      row: /b\.txt\s+v5\s+live/, newest: /^v5\b[\s\S]*\bOpen\b/ },
  ];
  for (const step of steps) {
    await step.act();
    await waitUntil(async () => step.row.test(await fileRow.innerText()), `the Files row after ${step.what}`);
    await waitUntil(async () => step.newest.test(await newestVersion.innerText()), `the History after ${step.what}`);
  }
  // The other file's row was never touched by the redraws.
  assert.match(await page.getByRole('table', { name: `Files of ${folder}` }).innerText(), /stays\.txt\s+v1\s+live/);
  await screenshot(page, 'vc-deletes-live');
  assertClean(watch);
  await watch.context.close();
});
