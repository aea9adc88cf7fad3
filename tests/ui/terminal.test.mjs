// A terminal driven from the browser by keyboard alone: the shell computes,
// a smaller window changes what stty sees, a reload attaches to the same
// session, and the documented key leaves the terminal.
import assert from 'node:assert/strict';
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

const screenText = (page) => page.locator('.xterm-rows').innerText();

async function typeLine(page, line) {
  await page.keyboard.type(line, { delay: 5 });
  await page.keyboard.press('Enter');
}

// The last "rows cols" line that stty printed after a marker.
async function sttySize(page, marker) {
  await typeLine(page, `echo ${marker}; stty size`);
  const text = await waitUntil(async () => {
    const screen = await screenText(page);
    return new RegExp(`^${marker}\\s*\\n(\\d+) (\\d+)`, 'm').test(screen) && screen;
  }, `stty size after ${marker}`);
  const [, rows, cols] = new RegExp(`^${marker}\\s*\\n(\\d+) (\\d+)`, 'm').exec(text);
  return `${rows} ${cols}`;
}

test('the terminal page: keys, resize, reload and leaving by keyboard', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/ui/term.html');
  const page = watch.page;
  await page.waitForURL(/\?id=t\d+/);
  const id = new URL(page.url()).searchParams.get('id');
  await page.locator('.xterm-helper-textarea').waitFor({ state: 'attached' });
  await waitUntil(async () => (await page.evaluate(() => document.activeElement?.className ?? '')).includes('xterm'),
                  'the terminal to have the focus');

  await typeLine(page, 'echo $((6*7))');
  await waitUntil(async () => /^42\s*$/m.test(await screenText(page)), '42 on the screen');
  await screenshot(page, 'term-42');

  const before = await sttySize(page, 'SIZE-A');
  await page.setViewportSize({ width: 640, height: 420 });
  let after = '';
  await waitUntil(async () => {
    after = await sttySize(page, `SIZE-B${Date.now() % 100000}`);
    return after !== before;
  }, 'stty size to change after the window shrank', 15000);
  assert.notEqual(after, before);

  await page.reload();
  await page.locator('.xterm-rows').waitFor();
  assert.equal(new URL(page.url()).searchParams.get('id'), id);
  await waitUntil(async () => /^42\s*$/m.test(await screenText(page)), 'the old output after the reload');
  const sessions = await (await fetch(`${resident.origin}/term/list`)).json();
  assert.equal(sessions.sessions.length, 1, 'a reload attaches instead of opening a new session');

  // Tab belongs to the shell inside; Ctrl+] hands the focus back to the page.
  await page.locator('.xterm-helper-textarea').focus();
  await page.keyboard.press('Control+BracketRight');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Close session');

  await page.getByLabel('Screen-reader mode').check();
  await waitUntil(() => page.locator('.xterm-accessibility').count(), 'the screen-reader tree');
  await assertAccessible(page, 'term.html');
  await screenshot(page, 'term-reattached');
  assertClean(watch);
});

test('the terminals view opens a session by keyboard and lists it', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/ui/#terminals');
  const page = watch.page;
  await page.getByRole('button', { name: 'New terminal' }).focus();
  await page.keyboard.press('Enter');
  await page.locator('.xterm-helper-textarea').waitFor({ state: 'attached' });
  await waitUntil(async () => (await page.evaluate(() => document.activeElement?.className ?? '')).includes('xterm'),
                  'the new terminal to have the focus');
  await typeLine(page, 'echo view-$((40+2))');
  await waitUntil(async () => /^view-42\s*$/m.test(await screenText(page)), 'view-42 on the screen');
  await waitUntil(() => page.getByRole('button', { name: /^Attach to t/ }).count(), 'the session in the list');
  await screenshot(page, 'shell-terminals');
  await assertAccessible(page, 'terminals view');
  assertClean(watch);
});

test('a read of the old session that lands after a new one opened reads the new one: its prompt shows untyped',
     { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/ui/term.html');
  const { page } = watch;
  await page.waitForURL(/\?id=t\d+/);
  const old = new URL(page.url()).searchParams.get('id');
  await waitUntil(async () => /\S/.test(await screenText(page)), 'the first session\'s prompt');
  // The old session's reads are held on their way until it is over and a
  // new session has opened.
  const held = [];
  const isOldRead = (url) => url.pathname === '/term/read' && url.searchParams.get('id') === old;
  await page.route(isOldRead, (route) => held.push(route));
  await waitUntil(() => held.length > 0, 'a read of the old session on its way');
  await fetch(`${resident.origin}/term/close?id=${old}`, { method: 'POST' });
  await page.locator('.xterm-helper-textarea').focus();
  await page.keyboard.type('x');
  await page.getByRole('button', { name: 'Open a new session' }).waitFor();
  await page.keyboard.press('Enter');
  await page.waitForURL((url) => /^t\d+$/.test(url.searchParams.get('id') ?? '') && url.searchParams.get('id') !== old);
  const fresh = new URL(page.url()).searchParams.get('id');
  assert.equal(await page.locator('.xterm-rows').evaluate((rows) => rows.textContent.trim()), '', 'the old screen was kept');
  for (const route of held) await route.continue();
  await waitUntil(async () => /\S/.test(await screenText(page)), `the prompt of ${fresh} without a key pressed`);
  assertClean(watch, [/404 \(Not Found\)/]);
  await watch.context.close();
});
