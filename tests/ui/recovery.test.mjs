// The workstation against hostile names and a restarting resident: a name
// with right-to-left letters reorders only itself, and one holding an
// override or a zero-width character shows it; the terminal page
// notices a restart and opens a new session on request; chat lines said
// while mw is down, or while the rejoin waits for its "joined", go out
// after it in the order said, and the header says so (the composer says
// when the queue is full); the Terminals tab keeps its pane over a reload,
// and keys typed while a terminal opens reach it;
// the Config modules tab passes axe-core on a phone and its inputs keep a
// usable width.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { assertAccessible, assertClean, launchBrowser, openPage, outageErrors, screenshot, skipReason, startResident,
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

const rlo = '\u202E';
const phone = { width: 375, height: 740 };
const statusText = (page) => page.locator('#status').innerText();
// A page that reloaded for a new start carries that start's key; the
// browser's own error page (a reload into an outage) carries none.
const newKeyOnPage = (key, oldKey) => Boolean(key) && key !== oldKey;
const chatLog = async () => (await (await fetch(`${resident.origin}/chatlog?channel=general&tail=50`)).json()).records ?? [];

// Asserts that the nodes a selector list names inside one row stand left
// to right in the order given; a text node is named by {text: 'words'} and
// measured by a range around its words. The row is measured as it stands
// in the page: one the page drew anew meanwhile (a read of the log, a
// roster change) is looked up again and measured whole, never a detached
// node whose edges would all be 0.
async function assertLeftToRight(row, parts, what) {
  const edges = await waitUntil(() => row.evaluate((node, wanted) => {
    if (!node.isConnected) return null;
    return wanted.map((part) => {
      if (typeof part === 'string') return node.querySelector(part).getBoundingClientRect().left;
      const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        const at = text.data.indexOf(part.text);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(text, at);
        range.setEnd(text, at + 1);
        return range.getBoundingClientRect().left;
      }
      throw new Error(`no text "${part.text}" in the row`);
    });
  }, parts), `${what} to be measured in the page`);
  for (let i = 1; i < edges.length; ++i) {
    assert.ok(edges[i] > edges[i - 1], `${what}: part ${i} stands left of part ${i - 1} (${edges.join(', ')})`);
  }
}

test('a right-to-left override in a file name or chat line reorders nothing around it', { skip: skipReason }, async () => {
  const folder = path.join(resident.root, 'bidi');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, `${rlo}evil.txt`), 'x\n');
  // A Hebrew comment first: each line keeps its own direction.
  fs.writeFileSync(path.join(folder, 'heb.js'), '// \u05e9\u05dc\u05d5\u05dd\nfoo();\n');
  assert.match(await resident.exec(`Marrowin EnrollVersionControl ${folder}`), /^OK: enrolled/);
  const peer = new WebSocket(`ws://127.0.0.1:${resident.port}/chat`);
  await new Promise((resolve, reject) => {
    peer.once('open', resolve);
    peer.once('error', reject);
  });
  try {
    // A name holding the override itself is refused (it would draw as
    // another name); right-to-left letters are a name's own.
    const answers = [];
    peer.on('message', (data) => answers.push(String(data)));
    peer.send(`join\n${rlo}bidipeer\ngeneral\nbidipeer-key`);
    await waitUntil(() => answers.some((a) => /holds a direction character \(U\+202E\)/.test(a)), 'the refusal');
    peer.send(`join\n\u05e9\u05dcbidipeer\ngeneral\nbidipeer-key`);
    peer.send(`msg\nplain words here`);
    await waitUntil(async () => (await chatLog()).some((r) => r.text === 'plain words here'), 'the peer\'s line in the log');

    const watch = await openPage(browser, resident, '/ui/#vc');
    const { page } = watch;
    const row = page.locator('#vc-recent li', { hasText: 'evil.txt' }).first();
    await row.waitFor();
    // "<path> v1 by <seat>": the words after the path still read forwards.
    await assertLeftToRight(row, ['.mw-kind', '.mw-path', { text: 'v1' }, { text: 'by' }, '.mw-who'], 'the newest-changes row');
    await page.getByRole('button', { name: `Files of ${folder}` }).click();
    await page.getByRole('button', { name: 'History of heb.js' }).click();
    await page.getByRole('button', { name: `Open v1 of ${folder}/heb.js` }).click();
    const file = page.locator('.mw-file pre').first();
    await waitUntil(async () => /foo\(\);/.test(await file.innerText()), 'the file\'s lines');
    assert.equal(await page.locator('.mw-file bdi').count(), 0, 'file text was isolated');
    await assertLeftToRight(file, [{ text: 'foo' }, { text: '();' }], 'the line after the Hebrew comment');

    // The member's name reverses neither its lines nor the roster's words.
    await page.getByRole('tab', { name: 'Chat' }).click();
    await page.getByRole('button', { name: 'Read log' }).click();
    const line = page.locator('.mw-chat-rows li', { hasText: 'plain words here' });
    await line.waitFor();
    await assertLeftToRight(line, ['.mw-time', { text: 'peer' }, { text: 'plain' }, { text: 'words' }], 'the member\'s line');
    const joined = page.locator('.mw-chat-rows li[data-kind="join"]', { hasText: 'bidipeer' });
    await assertLeftToRight(joined, ['.mw-who', { text: 'joined' }, { text: 'ined' }], 'the member\'s join line');
    const present = page.getByRole('list', { name: 'People and bots' }).locator('li', { hasText: 'bidipeer' });
    await present.waitFor();
    await assertLeftToRight(present, [{ text: 'peer' }, { text: '(#' }], 'the roster row');
    await screenshot(page, 'bidi-chat');
    assertClean(watch);
    await watch.context.close();
  } finally {
    peer.close();
  }
});

// Direction and zero-width characters in a file's or a member's name are
// drawn as <U+XXXX>: "ev\u202Eil.txt" never shows as "eviltxt." turned
// round, and "zero\u200Bwidth.txt" never looks like "zerowidth.txt".
test('a name shows its direction and zero-width characters', { skip: skipReason }, async () => {
  const folder = path.join(resident.root, 'unseen');
  fs.mkdirSync(folder);
  for (const name of [`ev${rlo}il.txt`, 'zero\u200Bwidth.txt', 'zerowidth.txt']) fs.writeFileSync(path.join(folder, name), 'x\n');
  assert.match(await resident.exec(`Marrowin EnrollVersionControl ${folder}`), /^OK: enrolled/);
  const watch = await openPage(browser, resident, '/ui/#vc');
  const { page } = watch;
  await page.getByRole('button', { name: `Files of ${folder}` }).click();
  const cells = page.locator('table .mw-path');
  const drawn = await waitUntil(async () => {
    const texts = await cells.allInnerTexts();
    return texts.length === 3 ? texts.sort() : null;
  }, 'the three files');
  assert.deepEqual(drawn, ['ev<U+202E>il.txt', 'zero<U+200B>width.txt', 'zerowidth.txt']);
  const recent = await page.locator('#vc-recent .mw-path').allInnerTexts();
  assert.ok(recent.some((text) => text.endsWith('ev<U+202E>il.txt')), recent.join(' | '));
  // Member names: a roster row, a chat record's sender and the line that
  // names it, drawn by the page's own modules (a member can no longer join
  // under such a name, but records written before keep theirs).
  const member = await page.evaluate(async () => {
    const { el } = await import('/ui/js/client.js');
    const { renderRecord } = await import('/ui/js/views/chat.js');
    const row = renderRecord(el, { ts: 1, kind: 'join', from: 'ev\u202Eil', text: 'ev\u202Eil joined' });
    return { who: el('span', { class: 'mw-who' }, 'zero\u200Bwidth').textContent,
             sender: row.querySelector('.mw-who').textContent, line: row.querySelector('.mw-text').textContent };
  });
  assert.deepEqual(member, { who: 'zero<U+200B>width', sender: 'ev<U+202E>il', line: 'ev<U+202E>il joined' });
  await screenshot(page, 'unseen-names');
  assertClean(watch);
  await watch.context.close();
});

test('the terminal page after a restart: it says the session went and opens a new one', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/ui/term.html');
  const { page } = watch;
  // The new start refuses the page key of the one before, and the page
  // reloads itself for the new one: the reads counted are the new page's.
  const keyOnPage = () => page.evaluate(() => document.querySelector('meta[name="mw-page-key"]')?.content);
  const oldKey = await keyOnPage();
  const reads404 = [];
  page.on('response', (response) => {
    if (new URL(response.url()).pathname === '/term/read' && response.status() === 404 &&
        response.request().headers()['x-mrw-page-key'] !== oldKey) reads404.push(response.url());
  });
  await page.waitForURL(/\?id=t\d+/);
  const screen = () => page.locator('.xterm-rows').innerText();
  await page.locator('.xterm-helper-textarea').focus();
  await page.keyboard.type('echo before-$((20+1))\n', { delay: 5 });
  await waitUntil(async () => /^before-21\s*$/m.test(await screen()), 'the first session\'s output');

  await resident.halt();
  await resident.resume();
  await waitUntil(async () => newKeyOnPage(await keyOnPage().catch(() => oldKey), oldKey), 'the page to reload for the new key');
  const offer = page.getByRole('button', { name: 'Open a new session' });
  await waitUntil(() => offer.isVisible(), 'the offer of a new session');
  assert.match(await page.locator('.mw-term-status').innerText(), /restarted|is gone/);
  await screenshot(page, 'term-restarted');
  // Reading stopped: one refused read at most, not one a second for ever.
  const refusedThen = reads404.length;
  assert.ok(refusedThen <= 1, `${refusedThen} reads were refused`);

  // Enter in the terminal takes the offer.
  await page.locator('.xterm-helper-textarea').focus();
  await page.keyboard.press('Enter');
  await waitUntil(() => offer.isHidden(), 'the new session');
  await page.keyboard.type('echo after-$((20+2))\n', { delay: 5 });
  await waitUntil(async () => /^after-22\s*$/m.test(await screen()), 'the new session\'s output');
  const id = new URL(page.url()).searchParams.get('id');
  const sessions = (await (await fetch(`${resident.origin}/term/list`)).json()).sessions;
  assert.deepEqual(sessions.filter((s) => s.alive).map((s) => s.id), [id], 'the address names the new session');
  assert.equal(reads404.length, refusedThen);
  assertClean(watch, [...outageErrors, /404 \(Not Found\)/]);
  await watch.context.close();
});

test('a session that ends is offered again; the Terminals tab keeps its pane over a reload', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/ui/#terminals');
  const { page } = watch;
  await page.getByRole('button', { name: 'New terminal' }).click();
  await page.locator('.xterm-helper-textarea').waitFor({ state: 'attached' });
  await waitUntil(() => page.getByRole('button', { name: /^Attach to t/ }).count(), 'the session in the list');
  const screen = () => page.locator('.xterm-rows').innerText();
  await page.locator('.xterm-helper-textarea').focus();
  await page.keyboard.type('echo kept-$((30+3))\n', { delay: 5 });
  await waitUntil(async () => /^kept-33\s*$/m.test(await screen()), 'the output');

  await page.reload();
  await waitUntil(async () => /^kept-33\s*$/m.test(await screen().catch(() => '')), 'the pane attached again');
  await page.locator('.xterm-helper-textarea').focus();
  await page.keyboard.type('exit\n', { delay: 5 });
  const offer = page.getByRole('button', { name: 'Open a new session' });
  await waitUntil(() => offer.isVisible(), 'the offer after the shell ended');
  assert.match(await page.locator('.mw-term-status').innerText(), /has ended/);
  await offer.click();
  await waitUntil(() => offer.isHidden(), 'the new session');
  await page.keyboard.type('echo again-$((40+4))\n', { delay: 5 });
  await waitUntil(async () => /^again-44\s*$/m.test(await screen()), 'the new session\'s output');
  assertClean(watch);

  // A restarted resident numbers its sessions afresh: the kept id names
  // someone else's session there, and the reload (the page's own, for the
  // new start's page key) attaches nothing.
  const kept = await page.evaluate(() => JSON.parse(sessionStorage.getItem('mw.terminalPane')).id);
  const keyOnPage = () => page.evaluate(() => document.querySelector('meta[name="mw-page-key"]')?.content);
  const oldKey = await keyOnPage();
  // The frame listener is set as the socket opens: set later, a resident
  // that greets at once has sent its hello already. The old page's stream
  // greets no more: the new start refuses its key.
  const hello = new Promise((resolve) => {
    page.on('websocket', (socket) => {
      if (!socket.url().endsWith('/ui/events')) return;
      socket.on('framereceived', (frame) => {
        if (String(frame.payload).includes('"hello"')) resolve();
      });
    });
  });
  await resident.halt();
  await resident.resume();
  let other = '';
  for (let i = 0; i < 10 && other !== kept; ++i) {
    other = (await (await fetch(`${resident.origin}/term/open?cols=77&rows=11`, { method: 'POST' })).json()).id;
  }
  assert.equal(other, kept);
  await waitUntil(async () => newKeyOnPage(await keyOnPage().catch(() => oldKey), oldKey), 'the page to reload for the new key');
  await Promise.race([hello, new Promise((resolve, reject) => {
    setTimeout(() => reject(new Error('no hello on the event stream within 60 s')), 60000).unref();
  })]);
  await page.getByRole('button', { name: `Attach to ${kept}` }).waitFor();
  assert.equal(await page.locator('.mw-term-box').evaluate((box) => box.childElementCount), 0, 'attached to another\'s session');
  assertClean(watch, [...outageErrors, /404 \(Not Found\)/]);
  await watch.context.close();
});

// A slow machine answers /term/open late: the keys typed into the new
// pane meanwhile reach the shell once it is open, in order and once each,
// for the first session and for the one Enter opens after the last ended.
test('keys typed while a terminal opens reach its shell once, in order', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/ui/#terminals');
  const { page } = watch;
  // Each /term/open waits until the test lets it through.
  let opensAsked = 0;
  let letThrough = () => {};
  await page.route((url) => url.pathname === '/term/open', async (route) => {
    ++opensAsked;
    await new Promise((resolve) => { letThrough = resolve; });
    await route.continue();
  });
  const screen = () => page.locator('.xterm-rows').innerText();
  const linesOf = async (pattern) => (await screen()).split('\n').filter((line) => pattern.test(line.trim())).length;
  const textarea = page.locator('.xterm-helper-textarea');

  await page.getByRole('button', { name: 'New terminal' }).click();
  await waitUntil(() => opensAsked === 1, 'the first open asked for');
  await textarea.waitFor({ state: 'attached' });
  await textarea.focus();
  await page.keyboard.type('echo early-$((50+5))\n', { delay: 5 });
  letThrough();
  await waitUntil(async () => (await linesOf(/^early-55$/)) > 0, 'the keys typed before the open');

  await page.keyboard.type('exit\n', { delay: 5 });
  const offer = page.getByRole('button', { name: 'Open a new session' });
  await waitUntil(() => offer.isVisible(), 'the offer after the shell ended');
  await page.keyboard.press('Enter');
  await waitUntil(() => opensAsked === 2, 'the second open asked for');
  await page.keyboard.type('echo later-$((60+6))\n', { delay: 5 });
  assert.ok(await offer.isVisible(), 'the session opened before the keys were typed');
  letThrough();
  await waitUntil(async () => (await linesOf(/^later-66$/)) > 0, 'the keys typed while the new session opened');
  // Once each: a second copy would have run the command twice.
  await page.keyboard.type('echo done-$((70+7))\n', { delay: 5 });
  await waitUntil(async () => (await linesOf(/^done-77$/)) > 0, 'the keys typed after');
  assert.equal(await linesOf(/^later-66$/), 1);
  assertClean(watch);
  await watch.context.close();
});

test('chat: lines said while mw is down, or before the rejoin is joined, go out after it in order; a full queue says so; ' +
     '"Join channel" before a join says why', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/');
  const { page } = watch;
  await page.getByLabel('Name', { exact: true }).fill('outage-ada');
  await page.getByLabel('Name', { exact: true }).press('Enter');
  await waitUntil(async () => /^joined #general as outage-ada$/.test(await statusText(page)), 'the join');

  // The rejoin's socket opens, but the resident's "joined" (and all after
  // it) is held on its way until the test lets it in.
  const heldFrames = [];
  let holding = true;
  let pageSide = null;
  await watch.context.routeWebSocket(/\/chat$/, (socket) => {
    const server = socket.connectToServer();
    server.onMessage((frame) => {
      if (holding && (heldFrames.length > 0 || String(frame).includes('"type":"joined"'))) {
        pageSide = socket;
        heldFrames.push(frame);
      } else {
        socket.send(frame);
      }
    });
  });
  // In one go, so nothing overtakes the held frames.
  const releaseHeld = () => {
    holding = false;
    for (const frame of heldFrames.splice(0)) pageSide.send(frame);
  };

  await resident.halt();
  await waitUntil(async () => /connection lost|connecting/.test(await statusText(page)), 'the header to say the chat is down');
  const message = page.getByRole('textbox', { name: 'Message' });
  const say = async (line) => {
    await message.fill(line);
    await message.press('Enter');
  };
  for (const line of ['said in the dark', 'and said again']) await say(line);
  await waitUntil(async () => /2 lines wait to be sent/.test(await statusText(page)), 'the waiting lines in the header');
  assert.equal(await message.inputValue(), '');
  await screenshot(page, 'chat-outage-waiting');

  await resident.resume();
  await waitUntil(() => heldFrames.length > 0, 'the rejoin, held before "joined"');
  // Open but not joined yet: a line waits behind those said before it.
  await say('said before the join');
  await waitUntil(async () => /3 lines wait to be sent/.test(await statusText(page)), 'the third waiting line');
  const fillers = Array.from({ length: 17 }, (_, i) => `filler ${i + 1}`);
  for (const line of fillers) await say(line);
  await waitUntil(async () => /20 lines wait to be sent/.test(await statusText(page)), 'a full queue');
  // One more than the queue holds: refused, kept in the box, and said so.
  await say('one too many');
  assert.equal(await message.inputValue(), 'one too many');
  assert.match(await page.locator('.mw-composer [role="status"]').innerText(), /queue is full: 20 lines already wait/);
  await message.fill('');
  releaseHeld();

  const saidInTheDark = async () => (await chatLog()).filter((r) => r.from === 'outage-ada').map((r) => r.text);
  await waitUntil(async () => (await saidInTheDark()).includes('filler 17'), 'the lines in the log after the rejoin');
  await waitUntil(async () => /^joined #general as outage-ada$/.test(await statusText(page)), 'the header to say joined');
  // Each once, in the order said.
  assert.deepEqual((await saidInTheDark()).filter((text) => /said|filler|too many/.test(text)),
                   ['said in the dark', 'and said again', 'said before the join', ...fillers]);
  assert.equal(await page.locator('#status').getAttribute('data-waiting'), '0');
  assert.doesNotMatch(await page.locator('main').innerText(), /Not joined/);
  assertClean(watch, outageErrors);
  await watch.context.close();

  // A page that never joined and has no name: "Join channel" tries, and
  // the header says what is missing.
  const fresh = await openPage(browser, resident, '/');
  await waitUntil(async () => (await fresh.page.locator('#chat-channels').inputValue()) !== '', 'the channel list');
  await fresh.page.getByRole('button', { name: 'Join channel' }).click();
  await waitUntil(async () => /^not joined: choose a name/.test(await statusText(fresh.page)), 'the reason in the header');
  assertClean(fresh);
  await fresh.context.close();
});

test('Config modules on a phone: no serious axe-core finding, inputs keep their width', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/orchestration', { viewport: phone });
  const { page } = watch;
  const tabs = await page.getByRole('tablist').first().getByRole('tab').all();
  for (const tab of tabs) {
    await tab.click();
    await page.waitForLoadState('networkidle').catch(() => {});
    const name = (await tab.innerText()).trim();
    if (name === 'Config modules') {
      await waitUntil(() => page.getByRole('table', { name: 'configurator modules' }).count(), 'the module table');
      await waitUntil(async () => /system check/.test(await page.locator('[data-line="claude.doctor"]').innerText()),
                      'the doctor');
      // The doctor asks after this resident, not the default port.
      assert.match(await page.locator('[data-line="claude.doctor"]').innerText(), new RegExp(`:${resident.port} answers /health`));
      await assertAccessible(page, 'Config modules at 375 px');
    }
    const narrow = await page.evaluate(() => [...document.querySelectorAll('input, select, textarea')]
      .filter((node) => node.offsetParent !== null && !['checkbox', 'radio'].includes(node.type))
      .map((node) => ({ id: node.id || node.name || node.type, width: node.getBoundingClientRect().width }))
      .filter(({ width }) => width < 60));
    assert.deepEqual(narrow, [], `inputs squeezed on the ${name} tab`);
  }
  await screenshot(page, 'orchestration-phone');
  assertClean(watch, [/Failed to load resource: the server responded with a status of 404/]);
  await watch.context.close();
});
