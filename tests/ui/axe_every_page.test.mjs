// axe-core over every page the resident serves and every tab of each (the
// tabs inside a tab too), at a desk's 1280x800 and a phone's 375x812: no
// serious or critical finding once the tab has drawn. The resident holds a
// little of everything a view draws (an enrolled folder, a chat line, a
// meistro, a terminal session), so tables and logs are checked, not only
// empty states.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { axeFindings, launchBrowser, openPage, skipReason, startResident, waitUntil } from './harness.mjs';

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

// [address, what shows once the page has started]
const axePages = [
  ['/', '#chat-name'],
  ['/ui/', '#tabs [role="tab"]'],
  ['/ui/term.html', '.xterm-rows'],
  ['/panel', '[role="tablist"]'],
  ['/onboard', '[role="tablist"]'],
  ['/orchestration', '[role="tablist"]'],
  ['/tasksync', '#tasksync-lines'],
  ['/screensaver-drift.html', 'body'],
  ['/backgrounds/background-001.html', 'body'],
];
const axeWidths = [{ width: 1280, height: 800 }, { width: 375, height: 812 }];

// The page's requests under way (those it made since it was watched), so
// a tab counts as drawn once its reads are answered.
function axeTrackRequests(page) {
  const track = { open: new Set(), lastChange: Date.now() };
  const start = (request) => {
    track.open.add(request);
    track.lastChange = Date.now();
  };
  const end = (request) => {
    track.open.delete(request);
    track.lastChange = Date.now();
  };
  page.on('request', start);
  page.on('requestfinished', end);
  page.on('requestfailed', end);
  return track;
}

// Drawn: no request under way for a moment, no "Loading…" or "Searching…"
// note, and two frames painted since.
async function axeDrawn(page, track, what) {
  await waitUntil(async () => track.open.size === 0 && Date.now() - track.lastChange > 250 &&
                              (await page.locator('.mw-busy:visible').count()) === 0, `${what} to draw`);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// The tab list of that label, matched whole (a label inside another's
// would match too otherwise). A tab list must be labelled: one without is
// both unreachable here and a list a screen reader cannot name.
function axeTabList(page, label, where) {
  assert.ok(label && label.trim() !== '', `${where}: a tab list without aria-label`);
  return page.getByRole('tablist', { name: label, exact: true });
}

// Each tab of the tab list: chosen, drawn and checked, then the tab lists
// inside its panel the same way. Gives the findings, each with where;
// tally.checked counts the tabs.
async function axeEveryTab(page, track, list, where, tally) {
  const found = [];
  const tabs = list.getByRole('tab');
  const count = await tabs.count();
  assert.ok(count >= 2, `${where}: a tab list of ${count}`);
  for (let i = 0; i < count; ++i) {
    const tab = tabs.nth(i);
    const name = (await tab.innerText()).trim();
    await tab.click();
    assert.equal(await tab.getAttribute('aria-selected'), 'true');
    const label = `${where} › ${name}`;
    await axeDrawn(page, track, label);
    for (const finding of await axeFindings(page)) found.push({ where: label, ...finding });
    tally.checked += 1;
    const panelId = await tab.getAttribute('aria-controls');
    const inner = await page.evaluate((id) => [...document.getElementById(id).querySelectorAll('[role="tablist"]')]
      .filter((nested) => nested.parentElement.closest('[role="tabpanel"]')?.id === id)
      .map((nested) => nested.getAttribute('aria-label')), panelId);
    for (const innerLabel of inner) {
      found.push(...await axeEveryTab(page, track, axeTabList(page, innerLabel, label), label, tally));
    }
  }
  return found;
}

// A chat line, a folder of two files and a meistro with a crew member for
// the views to draw (the terminal page opens a session of its own).
async function axeFixture() {
  const folder = path.join(resident.root, 'axe-store');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'notes.txt'), 'one\ntwo\n');
  fs.writeFileSync(path.join(folder, 'plan.md'), '# plan\n');
  assert.match(await resident.exec(`Marrowin EnrollVersionControl ${folder}`), /^OK: enrolled/);
  const peer = new WebSocket(`ws://127.0.0.1:${resident.port}/chat`);
  const seen = [];
  peer.on('message', (data) => seen.push(String(data)));
  await new Promise((resolve, reject) => {
    peer.once('open', resolve);
    peer.once('error', reject);
  });
  peer.send('join\naxe-peer\ngeneral\naxe-peer-key');
  await waitUntil(() => seen.some((m) => m.includes('"type":"joined"')), 'the peer to join');
  peer.send('msg\na line for the log');
  await waitUntil(async () => (await (await fetch(`${resident.origin}/chatlog?channel=general&tail=5`)).json())
    .records?.some((r) => r.text === 'a line for the log'), 'the peer\'s line in the log');
  for (const route of ['/meistro/new?name=axe-m', '/meistro/crew?name=axe-m&role=reviewer&bot=ada']) {
    assert.equal((await fetch(`${resident.origin}${route}`, { method: 'POST' })).status, 200, route);
  }
  return peer;
}

test('no serious or critical axe-core finding on any page or tab, on a desk and on a phone', { skip: skipReason },
     async (t) => {
  const peer = await axeFixture();
  t.after(() => peer.terminate());
  const found = [];
  const tally = { checked: 0 };
  for (const viewport of axeWidths) {
    for (const [address, ready] of axePages) {
      const where = `${address} at ${viewport.width} px`;
      // Watched from before the load: a read the page starts while it loads
      // keeps it from counting as drawn.
      let track;
      const watch = await openPage(browser, resident, address, {
        viewport,
        beforeLoad: (loading) => {
          track = axeTrackRequests(loading);
        },
      });
      const { page } = watch;
      await page.locator(ready).first().waitFor({ state: 'attached' });
      await axeDrawn(page, track, where);
      for (const finding of await axeFindings(page)) found.push({ where, ...finding });
      // The page's own tab lists: those not inside another tab's panel.
      const lists = await page.evaluate(() => [...document.querySelectorAll('[role="tablist"]')]
        .filter((list) => !list.parentElement.closest('[role="tabpanel"]'))
        .map((list) => list.getAttribute('aria-label')));
      for (const label of lists) {
        found.push(...await axeEveryTab(page, track, axeTabList(page, label, where), where, tally));
      }
      tally.checked += 1;
      await watch.context.close();
    }
  }
  t.diagnostic(`${tally.checked} pages and tabs checked`);
  assert.deepEqual(found, [], 'axe-core findings');
});
