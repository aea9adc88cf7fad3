// Every page and tab of the workstation that this suite owns: loads without
// an error or a request off the origin, passes axe-core, can be walked by
// keyboard with the focus always visible, and is photographed. From another
// machine the chat asks for the password and the other views say they need
// this machine.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { assertAccessible, assertClean, launchBrowser, openPage, screenshot, skipReason, startResident, tabWalk,
         waitUntil } from './harness.mjs';

let resident;
let browser;
before(async () => {
  if (skipReason) return;
  resident = await startResident({ narrowLoopback: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  resident?.stop();
});

// [address, what must be on it once it has settled, the controls a keyboard must reach]
const pages = [
  ['/', 'chat', '#chat-name', ['Join', 'Send', 'Refresh', 'Bind channel']],
  ['/ui/#chat', 'shell-chat', '#chat-name', ['Chat', 'Join', 'Send']],
  ['/ui/#feed', 'shell-feed', '#feed-pause', ['Live feed', 'Pause the inbox and action log']],
  ['/ui/#terminals', 'shell-terminals', 'text=No terminal sessions yet.', ['Terminals', 'New terminal', 'Refresh list']],
];

test('each page is clean, accessible and keyboard-walkable', { skip: skipReason }, async () => {
  for (const [address, name, ready, mustReach] of pages) {
    const watch = await openPage(browser, resident, address);
    const page = watch.page;
    await page.locator(ready).first().waitFor();
    await page.waitForTimeout(300);
    await screenshot(page, name);
    await assertAccessible(page, address);
    const stops = await tabWalk(page);
    const hidden = stops.filter((stop) => !stop.visible).map((stop) => stop.label);
    assert.deepEqual(hidden, [], `focus not visible on ${address}`);
    const labels = stops.map((stop) => stop.label);
    for (const control of mustReach) {
      assert.ok(labels.some((label) => label === control || label.startsWith(control)),
                `${address}: the keyboard never reaches "${control}" (reached: ${labels.join(' | ')})`);
    }
    assertClean(watch);
    await watch.context.close();
  }
});

test('the shell\'s tabs follow the arrow keys and a view that cannot load says why', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/ui/');
  const page = watch.page;
  await page.getByRole('tab', { name: 'Chat' }).focus();
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => location.hash), '#feed');
  assert.equal(await page.getByRole('tab', { name: 'Live feed' }).getAttribute('aria-selected'), 'true');
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => location.hash), '#chat');
  // Every view is a tab; the ones this build lacks show their failure.
  for (const view of ['vc', 'manual', 'memory', 'roster', 'orchestration']) {
    await page.evaluate((id) => { location.hash = id; }, view);
    const panel = page.locator(`#panel-${view}`);
    await waitUntil(async () => !/Loading/.test(await panel.innerText()), `the ${view} view to settle`);
    const failed = /could not be loaded/.test(await panel.innerText());
    if (failed) assert.equal(await panel.getByRole('alert').count(), 1);
  }
  await watch.context.close();
});

test('from another machine: the chat asks for the password, the rest needs this machine', { skip: skipReason }, async () => {
  // The resident counts only 127.0.0.1 as this machine; the page is opened
  // under another loopback address, as a browser elsewhere would name it.
  const chatPage = await openPage(browser, resident, '/', { host: '127.0.0.2' });
  await chatPage.page.getByLabel('Chat password').waitFor();
  assert.match(await chatPage.page.locator('main').innerText(), /asks for the chat password/);
  await screenshot(chatPage.page, 'remote-chat');
  await chatPage.context.close();

  const terminals = await openPage(browser, resident, '/ui/#terminals', { host: '127.0.0.2' });
  await waitUntil(async () => /needs this machine/.test(await terminals.page.locator('#panel-terminals').innerText()),
                  'the terminals view to say it needs this machine');
  assert.equal(await terminals.page.locator('#panel-terminals table tr').count(), 0, 'no empty list');
  await terminals.page.evaluate(() => { location.hash = 'feed'; });
  await waitUntil(async () => /needs this machine/.test(await terminals.page.locator('#panel-feed').innerText()),
                  'the feed to say it needs this machine');
  await screenshot(terminals.page, 'remote-feed');
  await terminals.context.close();
  assert.deepEqual(terminals.offOrigin, []);
});
