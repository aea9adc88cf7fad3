// Every page and tab of the workstation that this suite owns: loads without
// an error or a request off the origin, passes axe-core, can be walked by
// keyboard with the focus always visible, and is photographed. From another
// machine the chat asks for the password and the other views say they need
// this machine.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { assertAccessible, assertClean, launchBrowser, openPage, remoteDoor, screenshot, skipReason, startResident,
         tabWalk, waitUntil } from './harness.mjs';

let resident;
let browser;
before(async () => {
  if (skipReason) return;
  resident = await startResident({ narrowLoopback: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await resident?.stop();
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
    await page.waitForLoadState('networkidle').catch(() => {});
    await screenshot(page, `shell-${view}`);
  }
  await watch.context.close();
});

test('from another machine: the chat asks for the password, the rest needs this machine', { skip: skipReason }, async (t) => {
  // The resident counts only 127.0.0.1 as this machine; the browser comes
  // through a door that talks to it from 127.0.0.2.
  const passwordFile = path.join(resident.root, 'conf', '.Marrowin', 'config', 'chat.pw');
  fs.mkdirSync(path.dirname(passwordFile), { recursive: true, mode: 0o700 });
  fs.writeFileSync(passwordFile, 'heron-7\n', { mode: 0o600 });
  const door = await remoteDoor(resident);
  t.after(() => door.close());
  const chatPage = await openPage(browser, resident, '/', { door });
  const { page } = chatPage;
  await page.getByLabel('Chat password').waitFor();
  assert.match(await page.locator('main').innerText(), /asks for the chat password/);
  await screenshot(page, 'remote-chat');
  const status = () => page.locator('#status').getAttribute('data-state');

  await page.getByLabel('Name', { exact: true }).fill('guest');
  await page.getByLabel('Chat password').fill('wrong');
  await page.getByLabel('Chat password').press('Enter');
  await waitUntil(async () => (await status()) === 'refused', 'the wrong password to be refused', 5000);
  assert.match(await page.getByRole('alert').first().innerText(), /password required/);
  assert.match(await page.locator('#status').innerText(), /password required/);
  await screenshot(page, 'remote-chat-wrong-password');

  await page.getByLabel('Chat password').fill('heron-7');
  await page.getByRole('button', { name: 'Join', exact: true }).click();
  await waitUntil(async () => (await status()) === 'joined', 'the right password to join');
  const message = page.getByLabel('Message', { exact: true });
  for (const line of ['hello from afar', '>help']) {
    await message.fill(line);
    await message.press('Enter');
  }
  const rows = page.getByRole('log', { name: 'Messages' });
  await waitUntil(async () => (await rows.innerText()).includes('>help'), 'the >help line in the chat');
  await page.waitForTimeout(800);
  assert.match(await rows.innerText(), /hello from afar/);
  // Nothing came from the engine, not even its greeting (which offers a
  // terminal a peer from elsewhere never gets): ">help" ran nothing.
  assert.equal(await page.locator('.mw-rec-interp').count(), 0);
  assert.equal(await page.locator('.mw-queued').count(), 0);
  await screenshot(page, 'remote-chat-joined');
  // The side's channel list and roster are this machine's: refused with 403.
  assertClean(chatPage, [/status of 403 \(Forbidden\)/]);
  await chatPage.context.close();

  const terminals = await openPage(browser, resident, '/ui/#terminals', { door });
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
