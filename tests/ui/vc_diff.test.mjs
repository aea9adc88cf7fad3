// Diffs of any size in the Version control tab: a 5 MB file changed on
// every line is drawn from the route's capped answer as windowed rows, so
// the page holds only the rows around the view, scrolling draws the rows
// it reaches, and a tab switch brings back that window and nothing more.
// Two versions too unlike to pair up say so.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { assertAccessible, assertClean, launchBrowser, openPage, screenshot, skipReason, startResident, waitUntil } from './harness.mjs';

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

// One request on a connection of its own, its answer read as JSON. Making
// the big files blocks this process for seconds on a loaded machine, past
// the resident's keep-alive: a pooled connection the resident closed
// meanwhile would fail the request that comes next.
const requestJson = (method, url) => new Promise((resolve, reject) => {
  const request = http.request(url, { method, agent: false }, (response) => {
    let body = '';
    response.setEncoding('utf8');
    response.on('data', (chunk) => { body += chunk; });
    response.on('end', () => {
      try { resolve(JSON.parse(body)); } catch (error) { reject(error); }
    });
  });
  request.on('error', reject);
  request.end();
});

const lineCount = (page) => page.locator('.mw-diff-rows').evaluate((rows) =>
  [...rows.querySelectorAll('pre')].reduce((n, pre) => n + pre.textContent.split('\n').length, 0));

test('a 5 MB diff changed on every line is drawn as a window of rows', { skip: skipReason }, async () => {
  const store = path.join(resident.root, 'work', 'big store');
  const staging = path.join(resident.root, 'work', 'staging');
  fs.mkdirSync(store, { recursive: true });
  fs.mkdirSync(staging, { recursive: true });
  const every = (word) => {
    const lines = [];
    for (let i = 0, size = 0; size < 5 << 20; ++i) {
      lines.push(`line ${i} ${word} `.padEnd(72, '.'));
      size += 73;
    }
    return `${lines.join('\n')}\n`;
  };
  const letters = (seed) => {
    let s = seed;
    const out = [];
    for (let i = 0; i < 1 << 20; ++i) {
      s = (s * 1103515245 + 12345) >>> 0;
      out.push(s & 0x10000 ? 'a' : 'b');
    }
    return `${out.join('\n')}\n`;
  };
  fs.writeFileSync(path.join(store, 'big.txt'), every('of the big file'));
  fs.writeFileSync(path.join(store, 'unlike.txt'), letters(1));
  const added = await requestJson('POST', `${resident.origin}/vc/add?dir=${encodeURIComponent(store)}`);
  assert.ok(added.ok, added.report);
  // Whole files moved in, so the watcher never versions a half-written one.
  for (const [name, bytes] of [['big.txt', every('CHANGED')], ['unlike.txt', letters(2)]]) {
    fs.writeFileSync(path.join(staging, name), bytes);
    fs.renameSync(path.join(staging, name), path.join(store, name));
    const file = path.join(store, name);
    await waitUntil(async () => (await requestJson('GET', `${resident.origin}/vc/log?path=${encodeURIComponent(file)}`)).current === 2,
                    `v2 of ${name}`);
  }

  const watch = await openPage(browser, resident, '/ui/#vc', { viewport: { width: 1280, height: 800 } });
  const { page } = watch;
  await page.getByRole('button', { name: `Files of ${store}` }).click();
  await page.getByRole('button', { name: 'History of big.txt' }).click();
  await waitUntil(async () => (await page.locator('#vc-diff-a option').count()) === 2, 'two versions');
  await page.click('#vc-diff');
  await waitUntil(async () => (await page.locator('.mw-diff .mw-del').count()) > 0, 'the diff');
  assert.match(await page.locator('#panel-vc').innerText(), /Only the first changes are shown/);
  assert.match(await page.locator('.mw-diff').innerText(), /^@@ v1 line 1, v2 line 1 @@\n\[-\] line 0 of the big file/);
  // Thousands of lines came; a screenful and the rows around it are drawn.
  const drawn = await lineCount(page);
  assert.ok(drawn > 30 && drawn < 150, `${drawn} rows in the page`);
  const total = await page.locator('.mw-diff').evaluate((box) => box.scrollHeight / 18);
  assert.ok(total > 10000, `${total} rows in all`);

  // Scrolled far down, the rows there are drawn in place of the first.
  await page.locator('.mw-diff').evaluate((box) => { box.scrollTop = 5001 * 18; });
  await waitUntil(async () => /\[-\] line 5000 of the big file/.test(await page.locator('.mw-diff').innerText()), 'line 5000');
  assert.doesNotMatch(await page.locator('.mw-diff').innerText(), /line 0 of the big file/);
  assert.ok((await lineCount(page)) < 150);

  // Away and back: the same window, still small.
  await page.click('#tab-chat');
  await waitUntil(() => page.locator('#panel-vc').isHidden(), 'the chat tab');
  await page.click('#tab-vc');
  await waitUntil(() => page.locator('#panel-vc').isVisible(), 'the version control tab');
  assert.match(await page.locator('.mw-diff').innerText(), /\[-\] line 5000 of the big file/);
  assert.ok((await lineCount(page)) < 150);
  await assertAccessible(page, 'a windowed diff');
  await screenshot(page, 'vc-diff-windowed');

  // Versions too unlike to pair up in bounded time are told as such.
  await page.getByRole('button', { name: 'History of unlike.txt' }).click();
  await waitUntil(async () => /unlike\.txt/.test(await page.locator('#vc-history-title').innerText()) &&
                              (await page.locator('#vc-diff-a option').count()) === 2, 'two versions of unlike.txt');
  await page.click('#vc-diff');
  await waitUntil(async () => /too unlike to pair their lines up/.test(await page.locator('#panel-vc').innerText()), 'the coarse note');
  assertClean(watch);
  await watch.context.close();
});
