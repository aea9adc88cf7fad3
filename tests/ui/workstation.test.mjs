// The workstation as a tool kept open all day, against a real resident in
// Chromium: any file name works, the store's changes show without joining
// the chat (in /ui/ and /panel), large files and folders stay quick (a
// folded diff of a 5 MB file, 2,000 files filtered, a first part of a big
// file), phones get one column and no sideways scroll, an outage under an
// open tab heals by itself, states are honest (busy controls, one-sentence
// errors, memo text in hits, a later issue's route said once, wording that
// names mw, its port and data root), and an approval shows what it will
// write and records who approved it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { assertAccessible, assertClean, launchBrowser, openPage, saveWhole, screenshot, skipReason, startResident,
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

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const text = (page, selector) => page.locator(selector).innerText();
const desktop = { width: 1280, height: 800 };
const phone = { width: 390, height: 844 };
// Routes a later issue brings are asked once and answered "not found".
const unbuilt = /Failed to load resource: the server responded with a status of 404/;

// An enrolled folder holding the files named, each with one line.
async function enrolled(name, files) {
  const folder = path.join(resident.root, name);
  fs.mkdirSync(folder, { recursive: true });
  for (const [file, content] of Object.entries(files)) fs.writeFileSync(path.join(folder, file), content);
  assert.match(await resident.exec(`Marrowin EnrollVersionControl ${folder}`), /^OK: enrolled/);
  return folder;
}

// Waits until the file's version in the store moved past `version` (the
// watcher saw an outside write).
async function versionAfter(file, version) {
  await waitUntil(async () => {
    const log = await (await fetch(`${resident.origin}/vc/log?path=${encodeURIComponent(file)}`)).json();
    return log.current > version;
  }, `a new version of ${file}`, 20000);
}

test('any file name: files, history, diff and content of names with blanks, < >, quotes and UTF-8', { skip: skipReason }, async () => {
  const names = ['a b.txt', 'x<y>.txt', `q"'.txt`, 'é ü ☃.txt', '<img src=x onerror=window.ran=1>.txt'];
  const folder = await enrolled('two words é', Object.fromEntries(names.map((name) => [name, `${name}\n`])));
  const watch = await openPage(browser, resident, '/panel', { viewport: desktop });
  const { page } = watch;
  await page.getByRole('button', { name: `Files of ${folder}` }).click();
  await waitUntil(async () => /5 versioned files in/.test(await text(page, '.mw-vc')), 'the five files');
  for (const name of names) {
    await page.getByRole('button', { name: `History of ${name}`, exact: true }).click();
    await waitUntil(async () => (await text(page, '#vc-history-title')) === `History of ${folder}/${name}`, `the history of ${name}`);
    await page.getByRole('button', { name: `Open v1 of ${folder}/${name}`, exact: true }).click();
    await waitUntil(async () => (await page.locator('.mw-file').innerText()).trim() === name, `the content of ${name}`);
  }
  // A second version of the name with < and >, compared with the first.
  const angled = path.join(folder, 'x<y>.txt');
  fs.appendFileSync(angled, 'more <b>bold</b>\n');
  await versionAfter(angled, 1);
  await page.getByRole('button', { name: 'History of x<y>.txt', exact: true }).click();
  await waitUntil(async () => (await page.locator('#vc-diff-a option').count()) === 2, 'two versions');
  await page.click('#vc-diff');
  await waitUntil(async () => /\[\+\] more <b>bold<\/b>/.test(await text(page, '.mw-diff')), 'the diff');
  assert.equal(await page.locator('.mw-vc img, .mw-vc b').count(), 0);
  assert.equal(await page.evaluate(() => window.ran), undefined);
  await assertAccessible(page, 'files with odd names');
  await screenshot(page, 'vc-any-name');
  assertClean(watch);
  await watch.context.close();
});

test('an edit on disk shows in /ui/ without joining the chat and in /panel', { skip: skipReason }, async () => {
  const folder = await enrolled('live', { 'b.txt': 'one\n' });
  const file = path.join(folder, 'b.txt');
  const pages = [];
  for (const address of ['/ui/#vc', '/panel']) {
    const watch = await openPage(browser, resident, address, { viewport: desktop });
    const { page } = watch;
    await page.getByRole('button', { name: `Files of ${folder}` }).click();
    await page.getByRole('button', { name: 'History of b.txt' }).click();
    await waitUntil(async () => (await page.locator('#vc-diff-a option').count()) === 1, 'one version');
    pages.push(watch);
  }
  // The shell never joined: nobody chose a name.
  assert.equal(await pages[0].page.locator('#status').innerText(), 'not joined');
  fs.appendFileSync(file, 'two\n');
  for (const { page } of pages) {
    await waitUntil(async () => (await page.locator('#vc-diff-a option').count()) === 2, 'the new version in the history', 10000);
    await waitUntil(async () => /b\.txt\s+v2\s+live/.test(await page.locator('.mw-paged').first().innerText()), 'v2 among the files');
    await waitUntil(async () => /live : b\.txt v2/.test(await text(page, '#vc-recent')), 'the edit among the newest changes');
  }
  await screenshot(pages[0].page, 'shell-vc-live-unjoined');
  for (const watch of pages) {
    assertClean(watch);
    await watch.context.close();
  }
});

test('large data: a 5 MB diff folded, 2,000 files paged and filtered by the resident, a big file read as it scrolls', { skip: skipReason }, async () => {
  const lines = Array.from({ length: 60000 }, (_, i) => `line ${i} of a long file, padded out to ninety bytes `.padEnd(89, '.'));
  const files = { 'big.txt': `${lines.join('\n')}\n` };
  for (let i = 0; i < 2000; ++i) files[`f${String(i).padStart(4, '0')}.txt`] = `${i}\n`;
  const folder = await enrolled('large', files);
  const big = path.join(folder, 'big.txt');
  assert.ok(fs.statSync(big).size > 5000000);
  lines[30000] = 'line 30000 CHANGED';
  // Saved as an editor saves, whole at once: five megabytes written in
  // place on a busy machine may be seen half written, a version of its own.
  const saved = path.join(resident.root, 'big.txt.new');
  fs.writeFileSync(saved, `${lines.join('\n')}\n`);
  fs.renameSync(saved, big);
  await versionAfter(big, 1);

  const watch = await openPage(browser, resident, '/ui/#vc', { viewport: desktop });
  const { page } = watch;
  // The page asks for what it shows, never for the whole list or file.
  const asked = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname === '/vc/files' || url.pathname === '/vc/open') asked.push(url);
  });
  await page.getByRole('button', { name: `Files of ${folder}` }).click();
  const table = page.locator('.mw-paged').first();
  const status = table.locator('[role="status"]');
  await waitUntil(async () => (await table.locator('tbody tr').count()) === 200, 'the first page of files');
  assert.match(await status.innerText(), /^1–200 of 2,001$/);
  assert.match(await text(page, '.mw-vc'), /2,001 versioned files in/);
  await table.getByRole('button', { name: 'Next page' }).click();
  await waitUntil(async () => (await status.innerText()) === '201–400 of 2,001', 'the second page');
  assert.equal(await table.locator('tbody tr').first().locator('td').first().innerText(), 'f0199.txt');
  await table.getByLabel('Filter files').fill('F1999');
  await waitUntil(async () => (await table.locator('tbody tr').count()) === 1, 'the filtered file');
  assert.match(await status.innerText(), /^1–1 of 1 matching of 2,001$/);
  await table.getByLabel('Filter files').fill('<no "such" file>');
  await waitUntil(async () => (await status.innerText()) === 'none of 2,001 match', 'no match');
  await table.getByLabel('Filter files').fill('big');
  // Opening a history brings it into view and gives it the focus.
  await page.getByRole('button', { name: 'History of big.txt' }).click();
  await waitUntil(async () => (await page.evaluate(() => document.activeElement?.id)) === 'vc-history-title', 'the focused history');
  assert.ok(await page.locator('#vc-history-title').isVisible());
  const inView = await page.locator('#vc-history-title').evaluate((node) => {
    const box = node.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= window.innerHeight;
  });
  assert.ok(inView, 'the history is scrolled into view');

  await page.click('#vc-diff');
  await waitUntil(async () => (await page.locator('.mw-hunk').count()) === 1, 'one hunk');
  const diff = await text(page, '.mw-diff');
  assert.match(diff, /\[-\] line 30000 of a long file/);
  assert.match(diff, /\[\+\] line 30000 CHANGED/);
  assert.equal((await page.locator('.mw-hunk').innerText()).split('\n').filter(Boolean).length, 9, 'a header, 3 + 2 + 3 lines');
  const folds = page.locator('button.mw-fold');
  assert.equal(await folds.count(), 2);
  assert.match(await folds.first().innerText(), /29,997 unchanged lines/);
  await assertAccessible(page, 'a folded diff');
  await screenshot(page, 'vc-diff-folded');
  await folds.first().click();
  await waitUntil(async () => (await page.locator('.mw-unfolded').count()) === 1, 'a thousand lines unfolded');
  assert.match(await page.locator('.mw-unfolded').innerText(), /^\[ \] line 0 of a long file/);
  // The rest stays folded below the thousand lines (drawn once scrolled to).
  await page.locator('.mw-diff').evaluate((box) => { box.scrollTop = box.scrollHeight; });
  await waitUntil(async () => /28,997 unchanged lines/.test(await page.locator('.mw-diff').innerText()), 'the fold, smaller');

  // The big version opens at its first lines; the rest is fetched as it
  // comes into view, and what is scrolled past unseen is never asked for.
  await page.getByRole('button', { name: `Open v2 of ${big}` }).click();
  const content = page.locator('.mw-file');
  await waitUntil(async () => (await content.count()) === 1, 'the first lines');
  // A block is laid out (and has an inner text) once it was first drawn.
  await waitUntil(async () => /^line 0 of a long file/.test(await content.locator('pre').first().innerText()),
                  'the first block laid out');
  assert.equal(await content.locator('pre').count(), 151, 'a block per 400 lines');
  await content.evaluate((node) => { node.scrollTop = node.scrollHeight; });
  await waitUntil(async () => /line 59999 of a long file/.test(await content.textContent()), 'the last lines');
  assert.equal(await content.locator('pre[data-from="20001"]').getAttribute('aria-busy'), 'true');
  await screenshot(page, 'vc-big-file');
  for (const url of asked) {
    assert.ok(url.pathname === '/vc/files' ? url.searchParams.get('limit') === '200' : url.searchParams.has('from'),
              `a whole list or file was asked for: ${url}`);
  }
  assertClean(watch);
  await watch.context.close();
});

test('a long line opens as its first piece and brings the rest on request; Files says when the stores still load', { skip: skipReason }, async () => {
  const wide = 'one long line of words, \u00e9 and all; '.repeat(5000);
  const folder = await enrolled('wide', { 'wide.txt': `head\n${wide}\ntail\n` });
  const watch = await openPage(browser, resident, '/ui/#vc', { viewport: desktop });
  const { page } = watch;
  // The first list comes while the stores still load (as just after a
  // start): empty and saying so; the page asks again until they are in.
  let loadingAnswers = 1;
  await page.route('**/vc/files?*', async (route) => {
    if (loadingAnswers-- <= 0) return route.continue();
    const answer = await (await route.fetch()).json();
    return route.fulfill({ json: { ...answer, loading: true, files: [], total: 0, matched: 0 } });
  });
  await page.getByRole('button', { name: `Files of ${folder}` }).click();
  await waitUntil(async () => /0 versioned files so far \(mw is still loading its stores\)/.test(await text(page, '.mw-vc')), 'the loading note');
  await waitUntil(async () => /\b1 versioned file in /.test(await text(page, '.mw-vc')), 'the list once loaded');

  await page.getByRole('button', { name: 'History of wide.txt' }).click();
  await page.getByRole('button', { name: `Open v1 of ${path.join(folder, 'wide.txt')}` }).click();
  const block = page.locator('.mw-file pre').first();
  await waitUntil(async () => (await block.count()) === 1 && /^head\n/.test(await block.textContent()), 'the first piece');
  const more = page.getByRole('button', { name: 'More of line 2' });
  assert.match(await more.innerText(), /^… [\d,]+ more bytes of line 2$/);
  // The line after the cut one is there already; the cut line is not whole.
  assert.match(await block.textContent(), /\ntail\n?$/);
  assert.ok((await block.textContent()).length < 70000, 'only the first piece of the line');
  await screenshot(page, 'vc-long-line-cut');
  for (let presses = 0; await more.count(); ++presses) {
    assert.ok(presses < 10, 'the rest comes in a few pieces');
    const before = (await block.textContent()).length;
    await more.click();
    await waitUntil(async () => (await more.count()) === 0 || (await block.textContent()).length > before, 'the next piece');
  }
  assert.equal(await block.textContent(), `head\n${wide}\ntail\n`);
  assertClean(watch);
  await watch.context.close();
});

test('a window of many long lines and a diff of a long line hold only pieces; the rest comes on request', { skip: skipReason }, async () => {
  const long = (i) => `line ${i}: ${String.fromCharCode(97 + i % 26).repeat(70000)}`;
  const many = Array.from({ length: 30 }, (_, i) => long(i)).join('\n');
  const wide = 'a single line of words, \u00e9 and all; '.repeat(8000);
  const folder = await enrolled('pieces', { 'many.txt': many, 'one.txt': wide });
  const one = path.join(folder, 'one.txt');
  saveWhole(one, `${wide}and a new end`);
  await versionAfter(one, 1);
  const watch = await openPage(browser, resident, '/ui/#vc', { viewport: desktop });
  const { page } = watch;
  await page.getByRole('button', { name: `Files of ${folder}` }).click();

  // 30 lines of 70 KB: a piece of each, a megabyte at most in all.
  await page.getByRole('button', { name: 'History of many.txt' }).click();
  await page.getByRole('button', { name: `Open v1 of ${path.join(folder, 'many.txt')}` }).click();
  const block = page.locator('.mw-file pre').first();
  await waitUntil(async () => (await page.locator('.mw-file .mw-cut').count()) === 30, 'a piece of every line');
  const shown = await block.textContent();
  assert.ok(shown.length < 1100000, `a megabyte at most, not ${shown.length} bytes`);
  assert.match(shown, /^line 0: a+/);
  assert.match(shown, /\nline 29: d+/);

  // The diff of a line of 300 KB that grew: both sides as pieces, the new
  // one brought whole on request.
  await page.getByRole('button', { name: 'History of one.txt' }).click();
  await waitUntil(async () => (await page.locator('#vc-diff-a option').count()) === 2, 'two versions');
  await page.locator('#vc-diff').click();
  const hunk = page.locator('.mw-hunk').first();
  await waitUntil(async () => (await hunk.count()) === 1 && /\[\+\] a single line/.test(await hunk.textContent()), 'the hunk');
  assert.ok((await hunk.textContent()).length < 140000, 'only the first pieces of both sides');
  assert.equal(await page.getByRole('button', { name: 'More of line 1 of v1' }).count(), 1);
  const more = page.getByRole('button', { name: 'More of line 1 of v2' });
  assert.match(await more.innerText(), /^… [\d,]+ more bytes$/);
  await screenshot(page, 'vc-diff-long-line-cut');
  for (let presses = 0; await more.count(); ++presses) {
    assert.ok(presses < 10, 'the rest comes in a few pieces');
    const before = (await hunk.textContent()).length;
    await more.click();
    await waitUntil(async () => (await more.count()) === 0 || (await hunk.textContent()).length > before, 'the next piece');
  }
  assert.ok((await hunk.textContent()).includes(`[+] ${wide}and a new end`), 'the new line whole');
  assertClean(watch);
  await watch.context.close();
});

// Every page, and every tab of the pages made of tabs.
const everyView = [
  ['/', null], ['/ui/term.html', null],
  ...['chat', 'feed', 'terminals', 'vc', 'manual', 'memory', 'roster', 'orchestration'].map((id) => [`/ui/#${id}`, null]),
  ['/panel', 'Panel'], ['/onboard', 'Onboarding'], ['/orchestration', 'Orchestration sections'], ['/tasksync', null],
];

test('phones: below 600 px every page is one column and nothing scrolls sideways', { skip: skipReason }, async () => {
  for (const viewport of [desktop, phone]) {
    for (const [address, tabList] of everyView) {
      const watch = await openPage(browser, resident, address, { viewport });
      const { page } = watch;
      const views = tabList ? await page.getByRole('tablist', { name: tabList }).getByRole('tab').all() : [null];
      for (const tab of views) {
        if (tab) await tab.click();
        await page.waitForLoadState('networkidle').catch(() => {});
        const place = address === '/' ? 'index' : address.replace(/[^a-z]+/g, '-').replace(/^-|-$/g, '');
        const name = `${viewport.width}-${place}${tab ? `-${await tab.getAttribute('data-tab')}` : ''}`;
        await screenshot(page, name);
        if (viewport === phone) {
          const [scrollWidth, width] = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
          assert.ok(scrollWidth <= width, `${name}: the page is ${scrollWidth} px wide on a ${width} px screen`);
        }
      }
      if (viewport === phone && address === '/ui/#chat') {
        const chatWidth = await page.locator('.mw-chat').evaluate((node) => node.getBoundingClientRect().width);
        assert.ok(chatWidth > phone.width * 0.9, `the chat column is ${chatWidth} px wide`);
        await assertAccessible(page, 'the chat on a phone');
      }
      assertClean(watch, [unbuilt]);
      await watch.context.close();
    }
  }
});

test('outage: mw stopped and started again under an open tab', { skip: skipReason }, async () => {
  const folder = await enrolled('outage', { 'c.txt': 'one\n' });
  const watch = await openPage(browser, resident, '/ui/#vc', { viewport: desktop });
  const { page } = watch;
  await page.getByRole('button', { name: `Files of ${folder}` }).click();
  await page.getByRole('button', { name: 'History of c.txt' }).click();
  await waitUntil(async () => (await page.locator('#vc-diff-a option').count()) === 1, 'the history');

  await resident.halt();
  await waitUntil(async () => /is not answering/.test(await text(page, '#resident')), 'the page to say mw is down');
  assert.equal(await page.locator('#resident [role="alert"]').count(), 1);
  // A tab first opened while mw is down cannot load yet, and says so.
  await page.getByRole('tab', { name: 'Memory' }).click();
  await waitUntil(async () => /could not be loaded|not answering/.test(await text(page, '#panel-memory')), 'the memory tab to fail');
  await screenshot(page, 'outage-down');
  // Edited while mw is down: the next start takes the change in.
  fs.appendFileSync(path.join(folder, 'c.txt'), 'two\n');

  // A new start refuses the page key of the one before: the page reloads
  // itself, once, on the tab it showed, and says why.
  await resident.resume();
  await waitUntil(async () => /answers again after a restart/.test(await text(page, '#resident')), 'the page to see mw back', 20000);
  await waitUntil(async () => (await page.locator('#memory-search-words').count()) === 1, 'the memory tab to load by itself');
  await page.getByRole('tab', { name: 'Version control' }).click();
  await page.getByRole('button', { name: `Files of ${folder}` }).click();
  await page.getByRole('button', { name: 'History of c.txt' }).click();
  await waitUntil(async () => (await page.locator('#vc-diff-a option').count()) === 2, 'the history with the new version');
  assert.equal(await page.locator('#resident [role="alert"]').count(), 0);
  await screenshot(page, 'outage-back');
  // The page's only errors are its tries to reach mw while it was down and
  // the refusal of its old key.
  assertClean(watch, [/ERR_CONNECTION_REFUSED|WebSocket connection to .* failed|Failed to fetch|net::ERR/, /could not be loaded/,
                      /status of 403 \(Forbidden\)/]);
  await watch.context.close();
});

test('approval: a preview of what it writes, and the approver named beside the new version', { skip: skipReason }, async () => {
  const folder = await enrolled('emit', { 'd.txt': 'first\n', 'e.txt': 'same\n' });
  const file = path.join(folder, 'd.txt');
  const v1Time = /v1\s+\S+\s+(\S+ \S+)/.exec(await resident.exec(`fsvctl:log <path>${file}</path>`))[1];
  await sleep(1100);
  saveWhole(file, 'second\n');
  await versionAfter(file, 1);
  assert.match(await resident.exec(`Marrowin EnrollVersionControl ${folder}`), /now the active/);
  assert.match(await resident.exec(`fsvctl:emit <asof>${v1Time}</asof>`, 'bob'), /^PENDING #\d+/);

  const watch = await openPage(browser, resident, '/panel', { viewport: desktop });
  const { page } = watch;
  await page.getByRole('button', { name: /^Review A: over current files \(#\d+\)$/ }).click();
  await waitUntil(async () => (await page.locator('#vc-preview tbody tr').count()) === 2, 'the preview');
  const preview = await text(page, '#vc-preview');
  assert.match(preview, /puts 1 file back as new versions/);
  assert.match(preview, /already matches/);
  assert.match(preview, /d\.txt\s+write\s+v1 over v2/);
  assert.match(preview, /e\.txt\s+unchanged/);
  assert.equal(fs.readFileSync(file, 'utf8'), 'second\n', 'nothing is written before the approval');
  await assertAccessible(page, 'the approval preview');
  await screenshot(page, 'vc-approval-preview');
  await page.fill('#vc-approver', 'ada');
  await page.click('#vc-approve');
  await waitUntil(async () => /APPROVED: emit restore-in-place[\s\S]*recorded as ada/.test(await text(page, '.mw-vc')), 'the approval');
  assert.equal(fs.readFileSync(file, 'utf8'), 'first\n');
  const log = await (await fetch(`${resident.origin}/vc/log?path=${encodeURIComponent(file)}`)).json();
  assert.deepEqual(log.versions.map((v) => [v.v, v.author]).slice(-1), [[3, 'ada']]);
  assertClean(watch);
  await watch.context.close();
});

test('honest states: busy controls, one-sentence errors, memo text, unbuilt routes said once, real names', { skip: skipReason }, async () => {
  const folder = await enrolled('states', { 'f.txt': 'x\n' });
  const watch = await openPage(browser, resident, '/panel', { viewport: desktop });
  const { page } = watch;
  // A request that takes a while: its button reads busy until the answer.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const isLog = (url) => url.pathname === '/vc/log';
  await page.route(isLog, async (route) => {
    await held;
    await route.continue();
  });
  await page.getByRole('button', { name: `Files of ${folder}` }).click();
  const history = page.getByRole('button', { name: 'History of f.txt' });
  await history.click();
  await waitUntil(async () => (await history.getAttribute('aria-busy')) === 'true', 'the busy button');
  assert.equal(await history.getAttribute('aria-disabled'), 'true');
  assert.match(await text(page, '.mw-vc'), /Reading the history of/);
  release();
  await waitUntil(async () => (await history.getAttribute('aria-busy')) === null, 'the button to be free again');
  await page.unroute(isLog);

  // Memory: hits show their memo's text; a meaning search without
  // embeddings says why in one sentence.
  assert.match(await resident.exec('memory.add me, birds, heron, , The heron waits by the reeds'), /^OK/);
  await page.getByRole('tab', { name: 'Memory' }).click();
  await page.selectOption('#memory-search-context', 'birds');
  await page.fill('#memory-search-words', 'heron');
  await page.press('#memory-search-words', 'Enter');
  await waitUntil(async () => /heron#1 \[untyped\]\s*The heron waits by the reeds/.test(await text(page, '#memory-search-result')),
                  'the hit with its text');
  await page.selectOption('#memory-search-how', 'semantic');
  await page.press('#memory-search-words', 'Enter');
  await waitUntil(async () => /embeddings/.test(await text(page, '.mw-memory [role="alert"]')), 'the meaning search refusal');
  const refusal = await text(page, '.mw-memory [role="alert"]');
  assert.doesNotMatch(refusal, /ERROR|answered 200|\{/);
  assert.match(refusal, /^Context 'birds' has no embeddings/);
  await screenshot(page, 'memory-states');
  assertClean(watch);
  await watch.context.close();

  // A later issue's routes are asked once each, however often the view
  // polls or is refreshed. Every route of this page is built now, so a
  // resident without the meistro list is played: the page is answered as
  // the route table answers a path it does not hold. The play and the
  // counts start before the page is first asked for, so no poll of an
  // earlier load is counted.
  const asked = new Map();
  const notFound = new Set();
  const orchestration = await openPage(browser, resident, '/orchestration', {
    viewport: desktop,
    beforeLoad: async (loading) => {
      await loading.route('**/meistro/list', (route) =>
        route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' }));
      loading.on('request', (request) => {
        const route = new URL(request.url()).pathname;
        asked.set(route, (asked.get(route) ?? 0) + 1);
      });
      loading.on('response', (response) => {
        if (response.status() === 404) notFound.add(new URL(response.url()).pathname);
      });
    },
  });
  await orchestration.page.waitForLoadState('networkidle');
  assert.ok(notFound.has('/meistro/list'), JSON.stringify([...asked]));
  await waitUntil(async () => (await orchestration.page.locator('.mw-unavailable').count()) >= 1, 'the unbuilt note');
  for (let i = 0; i < 3; ++i) await orchestration.page.getByRole('button', { name: 'Refresh' }).first().click();
  await sleep(500);
  for (const route of notFound) assert.ok(asked.get(route) <= 1, `${route} was asked ${asked.get(route)} times`);
  assertClean(orchestration, [unbuilt]);
  await orchestration.context.close();

  // The chat and the help name mw, its real port, and the data root.
  const shell = await openPage(browser, resident, '/ui/#chat', { viewport: desktop });
  const sp = shell.page;
  assert.match(await text(sp, '#resident'), new RegExp(`^mw [\\d.]+ on port ${resident.port} · data in ${resident.root}/conf`));
  await sp.getByLabel('Name', { exact: true }).fill('ada');
  await sp.getByLabel('Name', { exact: true }).press('Enter');
  await waitUntil(async () => (await sp.locator('#status').getAttribute('data-state')) === 'joined', 'ada to join');
  await sp.getByLabel('Message', { exact: true }).fill('>help');
  await sp.getByLabel('Message', { exact: true }).press('Enter');
  const rows = sp.getByRole('log', { name: 'Messages' });
  await waitUntil(async () => (await rows.innerText()).includes(`http://127.0.0.1:${resident.port}/ui/`), 'help naming the port');
  assert.doesNotMatch(await rows.innerText(), /mw\.exe|:9999/);
  assertClean(shell);
  await shell.context.close();
});

test('the engine terminal of the chat is attached by typing mw', { skip: skipReason }, async () => {
  const socket = new WebSocket(`ws://127.0.0.1:${resident.port}/chat`);
  const seen = [];
  socket.on('message', (data) => seen.push(JSON.parse(String(data))));
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  try {
    socket.send('join\ncarl\ngeneral\ncarl-key');
    const greeting = await waitUntil(() => seen.find((m) => /terminal services/.test(m.msg?.text ?? '')), 'the greeting');
    assert.match(greeting.msg.text, /Type mw \(alone, no operands\)/);
    assert.doesNotMatch(greeting.msg.text, /mw\.exe/);
  } finally {
    socket.close();
  }
});
