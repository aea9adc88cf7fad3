// The live feed in the shell: store events pushed over the chat connection
// (a folder enrolled, then edited from outside) and the action log of
// /debug/stream. Events only reach joined pages.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { assertClean, launchBrowser, openPage, screenshot, skipReason, startResident, waitUntil } from './harness.mjs';

let resident;
let browser;
before(async () => {
  if (skipReason) return;
  resident = await startResident();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  resident?.stop();
});

test('store events and the action log arrive in the live feed', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/ui/#chat');
  const page = watch.page;
  await page.getByLabel('Name', { exact: true }).fill('ada');
  await page.getByLabel('Name', { exact: true }).press('Enter');
  await waitUntil(async () => (await page.locator('#status').getAttribute('data-state')) === 'joined', 'ada to join');
  await page.getByRole('tab', { name: 'Live feed' }).click();
  const events = page.getByRole('log', { name: 'Live events' });

  // Joined, the feed no longer asks the person to join.
  assert.doesNotMatch(await page.locator('#panel-feed').innerText(), /Events arrive while you are in the chat/);
  const folder = path.join(resident.work, 'notes');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'a.txt'), 'one\n');
  const added = await fetch(`${resident.origin}/vc/add?dir=${encodeURIComponent(folder)}`, { method: 'POST' });
  assert.equal(added.status, 200, await added.text());
  fs.writeFileSync(path.join(folder, 'a.txt'), 'one\ntwo\n');
  await waitUntil(async () => /file_edit|vc_ingest/.test(await events.innerText()), 'a store event in the feed', 30000);
  assert.notEqual((await page.locator('#ticker').innerText()).trim(), '', 'the ticker shows the latest event');

  await page.getByRole('tab', { name: 'Chat' }).click();
  await page.getByLabel('Message', { exact: true }).fill('>help');
  await page.getByLabel('Message', { exact: true }).press('Enter');
  await page.getByRole('tab', { name: 'Live feed' }).click();
  await waitUntil(() => page.getByRole('log', { name: 'Action log' }).locator('li').count(), 'the action log');
  await screenshot(page, 'feed-events');
  assertClean(watch);
});
