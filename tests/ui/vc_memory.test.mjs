// The panel against a real resident and real folders: enrol through the
// folder picker by keyboard, see an outside edit, read history, diff and an
// old version, approve an emit another caller filed, and browse and search
// memory. Outside text (file contents, memos) stays text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { assertClean, launchBrowser, openPage, screenshot, skipReason, startResident, waitUntil } from './harness.mjs';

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

// Files an emit as "bob" through the chat's ">" line, the way a peer on
// this machine does, and gives the pending note the engine sent back.
async function fileEmitAsBob(line) {
  const socket = new WebSocket(`ws://127.0.0.1:${resident.port}/chat`);
  const seen = [];
  socket.on('message', (data) => seen.push(JSON.parse(String(data))));
  try {
    await new Promise((resolve, reject) => {
      socket.once('open', resolve);
      socket.once('error', reject);
    });
    socket.send('join\nbob\ngeneral\nbob-key');
    await waitUntil(() => seen.some((m) => m.type === 'joined'), 'bob to join');
    socket.send(`msg\n>${line}`);
    const reply = await waitUntil(() => seen.find((m) => m.type === 'error' || /PENDING #/.test(m.msg?.text ?? '')),
                                  'the engine\'s answer to bob');
    assert.equal(reply.type, 'msg', JSON.stringify(reply));
    assert.equal(reply.msg.kind, 'interp');
    return reply.msg.text;
  } finally {
    socket.close();
  }
}

test('enrol by the picker, watch an edit, read history and diffs, approve an emit', { skip: skipReason }, async () => {
  const project = path.join(resident.root, 'proj');
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'a.txt'), 'one <b>bold</b>\n');
  fs.mkdirSync(path.join(resident.root, 'two words'));
  const hostile = '<img src=x onerror=window.ran=1>.txt';
  fs.writeFileSync(path.join(project, hostile), 'x\n');

  const watch = await openPage(browser, resident, '/panel');
  const { page } = watch;
  // Keyboard only: type the folder above the project, go in, enrol.
  await page.focus('#vc-picker-path');
  await page.keyboard.press('Control+A');
  await page.keyboard.type(resident.root);
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'proj', exact: true }).focus();
  await page.keyboard.press('Enter');
  await waitUntil(async () => (await text(page, '.mw-picker-here')).includes(project), 'the picker to enter proj');
  await screenshot(page, 'panel-vc-picker');
  await page.focus('#vc-enrol-here');
  await page.keyboard.press('Enter');
  await waitUntil(async () => (await text(page, '.mw-vc')).includes(`Enrolled ${project}.`), 'the enrol report');
  const listed = await (await fetch(`${resident.origin}/vc/list`)).json();
  assert.ok(listed.dirs.some((line) => line.startsWith(`${project} :: `)), JSON.stringify(listed));

  // An outside edit a second later is a new version among the newest changes.
  const v1Time = /v1\s+\S+\s+(\S+ \S+)/.exec(await resident.exec(`fsvctl:log <path>${project}/a.txt</path>`))[1];
  await sleep(1100);
  fs.appendFileSync(path.join(project, 'a.txt'), 'two\n');
  await waitUntil(async () => {
    await page.click('#vc-refresh-recent');
    await sleep(300);
    return /modify[\s\S]*a\.txt v2/.test(await text(page, '#vc-recent'));
  }, 'the edit in newest changes', 15000);

  // Files, history, diff v1–v2, the old version. A file name is text, and
  // a name with < and > has a history like any other.
  await page.getByRole('button', { name: `Files of ${project}` }).click();
  await page.getByRole('button', { name: `History of ${hostile}` }).click();
  await waitUntil(async () => (await text(page, '#vc-history-title')) === `History of ${project}/${hostile}`,
                  'the history of the hostile name');
  assert.equal(await page.locator('.mw-vc img').count(), 0);
  assert.equal(await page.evaluate(() => window.ran), undefined);
  await page.getByRole('button', { name: 'History of a.txt' }).click();
  await waitUntil(async () => (await page.locator('#vc-diff-a option').count()) === 2, 'two versions');
  await page.click('#vc-diff');
  await waitUntil(async () => (await page.locator('.mw-diff').count()) === 1, 'the diff');
  const diff = await text(page, '.mw-diff');
  assert.match(diff, /\[ \] one <b>bold<\/b>/);
  assert.match(diff, /\[\+\] two/);
  assert.equal(await page.locator('.mw-diff .mw-add').count(), 1);
  await screenshot(page, 'panel-vc-diff');
  await page.getByRole('button', { name: `Open v1 of ${project}/a.txt` }).click();
  await waitUntil(async () => (await page.locator('.mw-file').count()) === 1, 'the old version');
  // Its blocks are laid out only once they come into view, and their text
  // reads empty until then: bring it into view and wait for the layout.
  await page.locator('.mw-file').scrollIntoViewIfNeeded();
  await waitUntil(async () => (await text(page, '.mw-file')).trimEnd() !== '', 'the old version laid out');
  assert.equal((await text(page, '.mw-file')).trimEnd(), 'one <b>bold</b>');
  assert.equal(await page.locator('.mw-vc b').count(), 0, 'file content was read as HTML');

  // A folder with a blank in its name lists its files too.
  fs.writeFileSync(path.join(resident.root, 'two words', 'c.txt'), 'c\n');
  assert.match(await resident.exec(`Marrowin EnrollVersionControl ${resident.root}/two words`), /enrolled|already/);
  await page.reload();
  await page.getByRole('button', { name: `Files of ${resident.root}/two words` }).click();
  await page.getByRole('button', { name: 'History of c.txt' }).waitFor();
  // Put the project back as the active store, which emits work on.
  assert.match(await resident.exec(`Marrowin EnrollVersionControl ${project}`), /now the active/);

  // "bob" files the emit; approving is the person's, by keyboard, mode B.
  assert.match(await fileEmitAsBob(`fsvctl:emit <path>a.txt</path><asof>${v1Time}</asof>`), /PENDING #1/);
  await page.getByRole('button', { name: 'Refresh emits' }).click();
  await waitUntil(async () => /from bob/.test(await text(page, '.mw-emits')), 'the pending emit');
  await screenshot(page, 'panel-vc-emit-pending');
  const dest = path.join(resident.root, 'restored');
  const destInput = page.locator('.mw-emit input[type="text"]');
  await destInput.focus();
  await page.keyboard.type(dest);
  await page.keyboard.press('Tab');
  assert.match(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), /^Review B: to new folder \(#1\)$/);
  await page.keyboard.press('Enter');
  // The review says what it will write before anything is written.
  await waitUntil(async () => (await page.evaluate(() => document.activeElement.id)) === 'vc-preview-title', 'the review');
  assert.match(await text(page, '#vc-preview'), /writes 1 file into/);
  assert.equal(fs.existsSync(path.join(dest, 'a.txt')), false);
  await page.focus('#vc-approve');
  await page.keyboard.press('Enter');
  await waitUntil(async () => /APPROVED: emit write-out/.test(await text(page, '.mw-vc')), 'the approval report');
  assert.equal(fs.readFileSync(path.join(dest, 'a.txt'), 'utf8'), 'one <b>bold</b>\n');
  assert.equal(fs.readFileSync(path.join(project, 'a.txt'), 'utf8'), 'one <b>bold</b>\ntwo\n');
  await screenshot(page, 'panel-vc-approved');
  // Approval stays the panel's: the same verb from the command door is refused.
  assert.match(await resident.exec('fsvctl:emitcommit <id>1</id><mode>A</mode>', 'bob'), /^ERROR: emit approval is human-only/);
  assertClean(watch);
  await watch.context.close();
});

test('memory: browse listed contexts, read memos as text, search', { skip: skipReason }, async () => {
  assert.match(await resident.exec('memory.add me, notes, heron, , The blue heron nests by the river <img src=x onerror=window.ran=1>'),
               /^OK: memory 'heron' added/);
  const watch = await openPage(browser, resident, '/panel#memory');
  const { page } = watch;
  await page.locator('[data-context="notes"]').click();
  await page.locator('[data-topic="heron"]').click();
  await page.getByRole('button', { name: 'Read memo 1 of heron' }).click();
  await waitUntil(async () => /heron nests/.test(await text(page, '.mw-memory .mw-prose')), 'the memo');
  assert.match(await text(page, '.mw-memory .mw-prose'), /<img src=x onerror=window.ran=1>/);
  assert.equal(await page.locator('.mw-memory img').count(), 0);
  assert.equal(await page.evaluate(() => window.ran), undefined);

  await page.selectOption('#memory-search-context', 'notes');
  await page.fill('#memory-search-words', 'heron river');
  await page.press('#memory-search-words', 'Enter');
  // Each hit shows its memo's text, as text.
  await waitUntil(async () => /heron#1[\s\S]*The blue heron nests by the river <img/.test(await text(page, '#memory-search-result')),
                  'the keyword hit with its memo');
  assert.equal(await page.locator('.mw-memory img').count(), 0);
  await screenshot(page, 'panel-memory-search');
  // A search word the field cannot carry is refused in the page.
  await page.fill('#memory-search-words', 'heron, river');
  await page.press('#memory-search-words', 'Enter');
  await waitUntil(async () => /cannot carry/.test(await text(page, '.mw-memory')), 'the refusal');
  // Browsing created no context of its own.
  assert.doesNotMatch(await resident.exec('memory.contexts me'), /^OK: [^1]/);
  assertClean(watch);
  await watch.context.close();
});

test('memory command lines carry values unchanged or refuse them', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/panel');
  const seen = await watch.page.evaluate(async () => {
    const lines = await import('/ui/js/memory_lines.js');
    const shape = (built) => built.line ?? `refused: ${/holds|required/.test(built.problem) ? 'yes' : built.problem}`;
    return {
      memory: ['heron', 'heron, river', '{a}', ' pad', 'a<![CDATA[b', 'two words'].map((v) =>
        shape(lines.memoryLine('keywords', 'me', [['context', 'notes'], ['words', v]]))),
      callers: ['ada', 'operator', 'Console', '../x', ''].map(lines.memoryCaller),
    };
  });
  assert.deepEqual(seen, {
    memory: ['memory.keywords me, notes, heron', 'refused: yes', 'refused: yes', 'refused: yes', 'refused: yes',
             'memory.keywords me, notes, two words'],
    callers: ['ada', 'web', 'web', 'web', 'web'],
  });
  await watch.context.close();
});

test('in the shell, a store event from the live feed refreshes the newest changes', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/ui/#chat');
  const { page } = watch;
  await page.getByLabel('Name').fill('ada');
  await page.getByLabel('Name').press('Enter');
  await waitUntil(async () => (await page.locator('#status').getAttribute('data-state')) === 'joined', 'ada to join');
  const folder = path.join(resident.root, 'live');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'b.txt'), 'one\n');
  assert.match(await resident.exec(`Marrowin EnrollVersionControl ${folder}`), /^OK: enrolled/);
  await page.getByRole('tab', { name: 'Version control' }).click();
  await waitUntil(async () => /live : b\.txt v1/.test(await text(page, '#vc-recent')), 'the enrolment in newest changes');
  await sleep(1100);
  fs.appendFileSync(path.join(folder, 'b.txt'), 'two\n');
  await waitUntil(async () => /live : b\.txt v2/.test(await text(page, '#vc-recent')), 'the edit without a refresh', 15000);
  await screenshot(page, 'shell-vc-live');
  await watch.context.close();
});
