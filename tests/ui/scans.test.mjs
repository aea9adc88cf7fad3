// The orchestration page's Scans tab against a real resident: a person
// refreshes the signature list from a local HTTPS feed that holds its answer
// back (the tab shows the scanner busy meanwhile), then scans a folder and
// reads the report with its match. No console error, nothing off the
// origin, axe-core clean.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { httpAnswer, makeCertificates, startFeed } from '../scanner/scan_fixtures.mjs';
import { assertAccessible, assertClean, launchBrowser, openPage, screenshot, skipReason, startResident,
         waitUntil } from './harness.mjs';

let resident;
let browser;
let feed;
before(async () => {
  if (skipReason) return;
  resident = await startResident();
  browser = await launchBrowser();
});
after(async () => {
  await feed?.stop();
  await browser?.close();
  await resident?.stop();
});

test('the Scans tab refreshes the list, shows the scanner busy, scans a folder and shows the report',
     { skip: skipReason }, async () => {
  const certs = makeCertificates(path.join(resident.root, 'certs'));
  const feedDir = path.join(resident.root, 'feed');
  fs.mkdirSync(feedDir);
  assert.equal(spawnSync('mkfifo', [path.join(feedDir, 'slow.txt')]).status, 0);
  feed = await startFeed(feedDir, certs.server);
  const conf = path.join(resident.root, 'conf');
  fs.mkdirSync(path.join(conf, 'config'), { recursive: true });
  fs.writeFileSync(path.join(conf, 'config', 'Marrowin.cfg'), `scan.feedcafile = ${certs.ca}\n`);
  fs.mkdirSync(path.join(conf, '.Marrowin', 'sigs'), { recursive: true });
  fs.writeFileSync(path.join(conf, '.Marrowin', 'sigs', 'feed.url'), `${feed.url('slow.txt')}\n`);
  const fixture = path.join(resident.root, 'work', 'fixture');
  fs.mkdirSync(fixture);
  fs.writeFileSync(path.join(fixture, 'bad'), 'pretend malware <b>bold</b>\n');
  fs.writeFileSync(path.join(fixture, 'good'), 'nothing to see\n');
  const digest = spawnSync('sha256sum', [path.join(fixture, 'bad')], { encoding: 'utf8' }).stdout.slice(0, 64);

  const watch = await openPage(browser, resident, '/orchestration');
  const { page } = watch;
  await page.getByRole('tab', { name: 'Scans', exact: true }).click();
  const text = (selector) => page.locator(selector).innerText();
  await waitUntil(async () => (await text('#scan-count')) === '0 known-malware signatures loaded.', 'the count');
  await waitUntil(async () => (await text('#scan-report')).includes('no scan yet'), 'no report yet');

  await page.getByRole('button', { name: 'Update signatures' }).click();
  await waitUntil(async () => (await text('#scan-status')) === 'A scan is running.', 'the busy scanner');
  await screenshot(page, 'orchestration-scans-busy');
  const writer = await fs.promises.open(path.join(feedDir, 'slow.txt'), 'w');  // the feed's answer, at last
  await writer.writeFile(httpAnswer(`# one\n${digest}\n`));
  await writer.close();
  await waitUntil(async () => (await text('#scan-status')) === 'No scan is running.', 'the scanner free again');
  await waitUntil(async () => (await text('#scan-count')) === '1 known-malware signature loaded.', 'the new count');

  await page.fill('#scan-path', fixture);
  await page.getByRole('button', { name: 'Scan folder' }).click();
  const report = await waitUntil(async () => {
    const shown = await text('#scan-report');
    return shown.includes('[sigscan] complete') && shown;
  }, 'the report');
  assert.ok(report.includes(`!!! MALWARE MATCH  ${fixture}/bad  sha256=${digest}`), report);
  assert.ok(report.includes('complete \u2014 2 files hashed, 1 match(es), 0 unreadable/skipped'), report);
  assert.match(await text('#scan-answer'), /"root": /);
  assert.equal(await page.locator('#scan-report b').count(), 0);  // the report is text, never markup
  // The first tab asks routes of orchestration this build does not have yet.
  assertClean(watch, [/Failed to load resource: the server responded with a status of 404/]);
  await assertAccessible(page, 'the Scans tab');
  await screenshot(page, 'orchestration-scans-report');
});
