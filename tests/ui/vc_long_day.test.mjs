// The Version control tab kept open through a long day: a file that gains
// hundreds of versions while its history and a diff are on show leaves the
// page no bigger (the Compare lists offer a window of versions, the rows of
// older ones are let go), and the lists still reach the oldest and newest;
// Files asked while a restarted resident loads its stores shows the list
// once the load is over, with nothing more from the person.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { assertClean, launchBrowser, openPage, saveWhole, screenshot, skipReason, startResident, waitUntil } from './harness.mjs';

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

const logOf = async (file) => (await fetch(`${resident.origin}/vc/log?path=${encodeURIComponent(file)}`)).json();

// Nodes of the page, detached ones kept alive included, after a collection;
// less the rows of the history table on show (a page of up to 200 rows,
// filled as the first versions come). The least of a few looks: a redraw
// under way holds the nodes it replaces until it ends.
async function leastHeldNodes(page, cdp) {
  let least = Infinity;
  for (let look = 0; look < 5; ++look) least = Math.min(least, await heldNodesNow(page, cdp));
  return least;
}

async function heldNodesNow(page, cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { nodes } = await cdp.send('Memory.getDOMCounters');
  const tableNodes = await page.evaluate(() => {
    const body = document.querySelector('#panel-vc .mw-paged tbody:has(button[aria-label^="Open v"])');
    if (!body) return 0;
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_ALL);
    let n = 0;
    while (walker.nextNode()) ++n;
    return n;
  });
  return nodes - tableNodes;
}

test('a file gaining hundreds of versions leaves the page bounded; Compare still reaches every version', { skip: skipReason }, async () => {
  const folder = path.join(resident.root, 'busy');
  fs.mkdirSync(folder);
  const file = path.join(folder, 'live.txt');
  fs.writeFileSync(file, 'version 1\n');
  assert.match(await resident.exec(`Marrowin EnrollVersionControl ${folder}`), /^OK: enrolled/);
  const watch = await openPage(browser, resident, '/ui/#vc', { viewport: { width: 1280, height: 800 } });
  const { page } = watch;
  const cdp = await watch.context.newCDPSession(page);
  await page.getByRole('button', { name: `Files of ${folder}` }).click();
  await page.getByRole('button', { name: 'History of live.txt' }).click();
  await waitUntil(async () => (await page.locator('#vc-diff-a option').count()) === 1, 'the history');

  let current = 1;
  const writeUntil = async (version) => {
    while (current < version) {
      saveWhole(file, `version ${current + 1}\nof a file that changes all day\n`);
      const seen = current;
      current = await waitUntil(async () => {
        const log = await logOf(file);
        return log.current > seen && log.current;
      }, `a version after v${seen}`);
    }
  };
  // The page has drawn the newest version: the lists hold it and the
  // diff that follows it shows it.
  const caughtUp = () => waitUntil(async () => {
    const newest = (await logOf(file)).current;
    return await page.locator('#vc-diff-b').inputValue() === String(newest) &&
           (await page.locator('#vc-diff-title').innerText()).includes(`→ v${newest} `) && newest;
  }, 'the page to show the newest version');

  await writeUntil(2);
  await waitUntil(async () => (await page.locator('#vc-diff-a option').count()) === 2, 'two versions');
  await page.click('#vc-diff');
  await writeUntil(80);
  await caughtUp();
  const early = await leastHeldNodes(page, cdp);
  await writeUntil(320);
  const newest = await caughtUp();
  // Each version more held two options (four nodes) before the lists were
  // windowed. A redraw under way holds what it replaces until it ends: the
  // page settles back to the count it had.
  let late = 0;
  await waitUntil(async () => {
    late = await heldNodesNow(page, cdp);
    return late - early < 150;
  }, `the page to hold about the ${early} nodes it held at v80`);
  for (const list of ['#vc-diff-a', '#vc-diff-b']) {
    const offered = await page.locator(`${list} option`).count();
    assert.ok(offered <= 53, `${offered} versions in ${list}`);
  }
  assert.match(await page.locator('#panel-vc .mw-pager [role="status"]').last().innerText(),
               new RegExp(`^v${newest - 49}–v${newest} of ${newest} versions$`));

  // The oldest and the newest are offered as they are; Older versions walks
  // the window back to the first ones.
  await page.selectOption('#vc-diff-a', '1');
  await page.selectOption('#vc-diff-b', String(newest));
  await page.click('#vc-diff');
  await waitUntil(async () => (await page.locator('#vc-diff-title').innerText()).startsWith(`v1 → v${newest} `), 'the diff of v1 and the newest');
  const older = page.getByRole('button', { name: 'Older versions' });
  for (let presses = 0; await older.isEnabled(); ++presses) {
    assert.ok(presses < 10, 'the window reaches the oldest versions');
    await older.click();
  }
  assert.equal(await page.locator('#vc-diff-b option[value="2"]').count(), 1);
  assert.equal(await page.locator('#vc-diff-a').inputValue(), '1');
  assert.equal(await page.locator('#vc-diff-b').inputValue(), String(newest));
  await screenshot(page, 'vc-compare-window');
  assertClean(watch);
  await watch.context.close();
});

test('Files asked while a restarted resident loads its stores shows the list once the load is over', { skip: skipReason }, async (t) => {
  // Big enough that its load outlasts the page's return after a restart.
  const store = path.join(resident.root, 'many');
  const folders = 1500;
  for (let d = 0; d < folders; ++d) {
    fs.mkdirSync(path.join(store, `d${d}`), { recursive: true });
    for (let f = 0; f < 100; ++f) fs.writeFileSync(path.join(store, `d${d}`, `f${f}.txt`), `file ${f} of folder ${d}\n`);
  }
  const count = (folders * 100).toLocaleString('en');
  assert.match(await resident.exec(`Marrowin EnrollVersionControl ${store} max=0`), /^OK: enrolled/);
  await resident.halt();
  await resident.resume();
  const watch = await openPage(browser, resident, '/ui/#vc');
  const { page } = watch;
  // The resident holds some asks until the load is over, then answers them
  // one at a time: the page keeps at most one ask of each view in flight,
  // so the Files ask after the load waits behind no pile of them.
  const inFlight = new Map();
  const most = new Map();
  const viewOf = (request) => new URL(request.url()).pathname;
  page.on('request', (request) => {
    const view = viewOf(request);
    inFlight.set(view, (inFlight.get(view) ?? 0) + 1);
    most.set(view, Math.max(most.get(view) ?? 0, inFlight.get(view)));
  });
  for (const end of ['requestfinished', 'requestfailed']) {
    page.on(end, (request) => inFlight.set(viewOf(request), inFlight.get(viewOf(request)) - 1));
  }
  let loadingAnswers = 0;
  let filesAsked = 0;
  let askedByTheLoadsEnd = null;
  page.on('request', (request) => { if (request.url().includes('/vc/files?')) ++filesAsked; });
  page.on('response', async (response) => {
    if (!response.url().includes('/vc/files?')) return;
    const asked = filesAsked;
    const loading = (await response.json().catch(() => ({}))).loading;
    if (loading === true) ++loadingAnswers;
    if (loading === false) askedByTheLoadsEnd ??= asked;
  });
  await page.getByRole('button', { name: `Files of ${store}` }).click();
  await waitUntil(async () => (await page.locator('.mw-vc').innerText()).includes(`${count} versioned files in ${store}`),
                  'the whole list');
  assert.ok((await page.locator('.mw-vc tbody tr').count()) > 0);
  // Drawn from the first answer after the load, or at worst the next ask.
  assert.ok(askedByTheLoadsEnd !== null && filesAsked <= askedByTheLoadsEnd + 1,
            `${filesAsked} asks for Files, ${askedByTheLoadsEnd} of them when the first after the load was answered`);
  for (const [view, n] of most) if (view.startsWith('/vc/')) assert.equal(n, 1, `${n} asks of ${view} at once`);
  if (loadingAnswers === 0) t.diagnostic('the load ended before the page first asked');
  assertClean(watch);
  await watch.context.close();
});
