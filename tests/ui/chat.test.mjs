// The chat page against a real resident and a real "ws" peer: a person
// joins by keyboard, a peer's markup arrives as letters and runs nothing,
// an engine command's reply goes to its sender only, and direct messages
// travel both ways.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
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
  resident?.stop();
});

// A peer on its own WebSocket that keeps every message it is sent.
async function peer(name) {
  const ws = new WebSocket(`ws://127.0.0.1:${resident.port}/chat`);
  const seen = [];
  ws.on('message', (data) => {
    try {
      seen.push(JSON.parse(String(data)));
    } catch {
      seen.push({ raw: String(data) });
    }
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  ws.send(`join\n${name}\ngeneral\n${name}-key`);
  await waitUntil(() => seen.find((m) => m.type === 'joined' || m.type === 'error'), `${name} to be answered`);
  return { ws, seen, say: (text) => ws.send(`msg\n${text}`) };
}

async function joinByKeyboard(page, name) {
  await page.getByLabel('Name', { exact: true }).focus();
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
}

const rowsText = (page) => page.getByRole('log', { name: 'Messages' }).innerText();

test('ada joins, bob\'s markup stays text, ">help" answers ada alone, direct messages', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/');
  const page = watch.page;
  const dialogs = [];
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.dismiss();
  });
  await joinByKeyboard(page, 'ada');
  await waitUntil(async () => (await page.locator('#status').getAttribute('data-state')) === 'joined', 'ada to join');

  const bob = await peer('bob');
  assert.equal(bob.seen.find((m) => m.type === 'joined')?.name, 'bob');
  await waitUntil(async () => /bob/.test(await page.getByRole('list', { name: 'People and bots' }).innerText()),
                  'bob on ada\'s roster');
  bob.say('<img src=x onerror=alert(1)>');
  await waitUntil(async () => (await rowsText(page)).includes('<img src=x onerror=alert(1)>'), 'bob\'s line as text');
  assert.equal(await page.locator('.mw-chat-rows img').count(), 0);
  await page.waitForTimeout(300);
  assert.deepEqual(dialogs, []);

  const bobInterpBefore = bob.seen.filter((m) => m.type === 'msg' && m.msg?.kind === 'interp').length;
  await page.getByLabel('Message', { exact: true }).focus();
  await page.keyboard.type('>help');
  await page.keyboard.press('Enter');
  await waitUntil(() => page.locator('.mw-rec-interp').count().then((n) => n >= 2), 'the engine\'s reply to ada');
  await waitUntil(() => bob.seen.some((m) => m.type === 'interpq'), 'bob to see the command queued');
  await page.waitForTimeout(500);
  assert.equal(bob.seen.filter((m) => m.type === 'msg' && m.msg?.kind === 'interp').length, bobInterpBefore,
               'the reply went to ada alone');

  // A bot's draft shows while it writes, as text, and goes when its line comes.
  await fetch(`${resident.origin}/chat/draft?bot=bob&channel=general`, { method: 'POST', body: 'thinking <b>hard</b>' });
  await waitUntil(async () => /bob\s*is writing: thinking <b>hard<\/b>/.test(await page.locator('.mw-drafts').innerText()),
                  'bob\'s draft');
  bob.say('done thinking');
  await waitUntil(async () => (await page.locator('.mw-drafts').innerText()).trim() === '', 'the draft to go');

  await page.getByLabel('To', { exact: true }).fill('bob');
  await page.getByLabel('Message', { exact: true }).fill('a word for bob');
  await page.getByRole('button', { name: 'Send' }).click();
  await waitUntil(() => bob.seen.some((m) => m.msg?.kind === 'dm' && m.msg?.text === 'a word for bob'), 'bob\'s dm');
  bob.ws.send('dm\nada\nand one for ada');
  await waitUntil(async () => (await rowsText(page)).includes('and one for ada'), 'ada\'s dm');

  await screenshot(page, 'chat-joined');
  await assertAccessible(page, 'chat page');
  bob.ws.close();
  assertClean(watch);
});

test('a duplicated tab takes its own client key instead of evicting the original', { skip: skipReason }, async () => {
  const first = await openPage(browser, resident, '/');
  await joinByKeyboard(first.page, 'eve');
  await waitUntil(async () => (await first.page.locator('#status').getAttribute('data-state')) === 'joined', 'eve to join');
  // A duplicated tab starts with a copy of the original's session storage.
  const key = await first.page.evaluate(() => sessionStorage.getItem('mw.clientKey'));
  const copy = await first.context.newPage();
  await copy.addInitScript((value) => sessionStorage.setItem('mw.clientKey', value), key);
  await copy.goto(`${resident.origin}/`);
  await waitUntil(async () => (await copy.locator('#status').getAttribute('data-state')) === 'joined', 'the copy to join');
  await first.page.waitForTimeout(3000);
  assert.equal(await first.page.locator('#status').getAttribute('data-state'), 'joined');
  assert.doesNotMatch(await rowsText(first.page), /\beve(-2)? left\b/, 'neither tab evicted the other');
  assert.notEqual(await copy.evaluate(() => sessionStorage.getItem('mw.clientKey')), key);
  assertClean(first);
  await first.context.close();
});
