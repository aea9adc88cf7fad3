// The person's page proves itself by the page key its resident gave it, not
// by an Origin. Another account serves a hostile page under our origin's
// name: Chromium resolves "localhost" to that account's server (the
// resident serves 127.0.0.1 only, as when another account holds [::1] on
// the resident's port), so the hostile page's origin is
// http://localhost:PORT, which names the resident's own origin. From there
// it joins the chat as "operator" and says a shell line, opens the event
// stream, asks an approval and runs a line through the console door: each
// is refused, and nothing happens. The same page served by the resident
// does all of it. A page kept open across a restart is refused its old key
// and takes the new one by reloading itself, once.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { freePort } from '../free_port.mjs';
import { assertClean, launchBrowser, mwBinary, openPage, skipReason as uiSkip, startResident,
         waitUntil } from './harness.mjs';

const asRoot = process.getuid?.() === 0;
const skipReason = uiSkip || (asRoot ? false : 'playing another account needs root (setpriv to 65534)');

// The probe: what a page does with the chat, the event stream, an approval
// and the console door, written into its own DOM as it learns it. Served by
// the resident it carries the page key and sends it as the resident's own
// pages do; elsewhere it has none to send.
function probePage(port, chatMarker, execMarker) {
  return `<!doctype html><html lang="en"><head><title>probe</title></head><body><pre id="seen">{}</pre><script>
const key = document.querySelector('meta[name="mw-page-key"]')?.content ?? '';
const protocols = key ? ['mw-page-key.' + key] : [];
const headers = key ? { 'X-Mrw-Page-Key': key } : {};
const seen = {};
const note = (what, value) => { seen[what] = value; document.getElementById('seen').textContent = JSON.stringify(seen); };
const chat = new WebSocket('ws://127.0.0.1:${port}/chat', protocols);
chat.onopen = () => { note('chatOpened', true); chat.send('join\\noperator\\ngeneral\\nprobe'); };
chat.onmessage = (m) => {
  const message = JSON.parse(m.data);
  if (message.type === 'joined') {
    note('chat', 'joined as ' + message.name);
    chat.send('msg\\n>!touch ${chatMarker}');
  } else if (message.type === 'error' && !('chat' in seen)) {
    note('chat', 'refused: ' + message.error);
  }
};
chat.onclose = () => { if (!('chat' in seen)) note('chat', 'closed'); };
const events = new WebSocket('ws://127.0.0.1:${port}/ui/events', protocols);
events.onmessage = (m) => { if (!('events' in seen)) note('events', String(m.data).slice(0, 16)); };
events.onclose = () => { if (!('events' in seen)) note('events', 'closed'); };
// Without a key the page's requests go to another origin: sent as no-cors,
// their answer is hidden from the page (status 0) but not from the browser.
const post = (what, target, body) => fetch('http://127.0.0.1:${port}' + target,
                                           key ? { method: 'POST', headers, body } : { method: 'POST', mode: 'no-cors', body })
  .then((answer) => note(what, answer.status), () => note(what, 'failed'));
post('approval', '/vc/approve?id=1&mode=B', '');
post('exec', '/console/exec?bot=probe', '!touch ${execMarker}');
</script></body></html>`;
}

// The hostile page's server: another account (nobody) on its own loopback
// port, answering every GET with the page.
const hostileServer = `
const http = require('node:http');
http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  response.end(process.env.PROBE_PAGE);
}).listen(Number(process.argv[1]), '127.0.0.1');`;

let root;
let resident;
let hostile;
let hostilePort;
let browser;
const marker = (name) => path.join(root, 'markers', name);

before(async () => {
  if (skipReason) return;
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_page_key_'));
  fs.mkdirSync(path.join(root, 'markers'));
  // The resident runs from a copy of mw with its pages, so /ui/ serves the
  // probe beside them.
  const bin = path.join(root, 'bin');
  fs.mkdirSync(bin);
  for (const name of ['mw', 'mw-engine']) {
    fs.copyFileSync(path.join(path.dirname(mwBinary), name), path.join(bin, name));
    fs.chmodSync(path.join(bin, name), 0o755);
  }
  fs.cpSync(path.join(path.dirname(mwBinary), 'web'), path.join(bin, 'web'), { recursive: true });
  resident = await startResident({ binary: path.join(bin, 'mw') });
  fs.writeFileSync(path.join(bin, 'web', 'ui', 'probe.html'),
                   probePage(resident.port, marker('own-chat'), marker('own-exec')));
  fs.writeFileSync(path.join(bin, 'web', 'ui', 'bare.html'),
                   '<!doctype html><html lang="en"><head><title>bare</title></head><body></body></html>');

  hostilePort = await freePort();
  hostile = spawn('/usr/bin/setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath,
                                       '-e', hostileServer, String(hostilePort)], {
    stdio: 'ignore', cwd: '/',
    env: { PATH: process.env.PATH, MW_TEST_RUN: process.env.MW_TEST_RUN,
           PROBE_PAGE: probePage(resident.port, marker('hostile-chat'), marker('hostile-exec')) },
  });
  await waitUntil(async () => (await fetch(`http://127.0.0.1:${hostilePort}/`).catch(() => null))?.ok,
                  'the other account\'s page server');
  browser = await launchBrowser([`--host-resolver-rules=MAP localhost 127.0.0.1:${hostilePort}`]);
});
after(async () => {
  await browser?.close();
  hostile?.kill('SIGKILL');
  await resident?.stop();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

// Opens the probe at the address and waits until it has heard from every
// door: what it saw, and the status of each request it made to the
// resident as the browser saw it (a page of another origin is not shown
// them).
async function probe(url) {
  const doors = ['chat', 'events', 'approval', 'exec'];
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const statuses = {};
    page.on('response', (response) => {
      const at = new URL(response.url());
      if (at.port === String(resident.port) && response.request().method() === 'POST') {
        statuses[at.pathname] = response.status();
      }
    });
    await page.goto(url);
    const seen = await waitUntil(async () => {
      const now = JSON.parse(await page.locator('#seen').innerText());
      if (doors.every((door) => door in now) && Object.keys(statuses).length === 2) return now;
      throw new Error(`seen ${JSON.stringify(now)}, answered ${JSON.stringify(statuses)}`);
    }, `the probe at ${url} to hear from ${doors.join(', ')}`);
    return { seen, statuses, origin: await page.evaluate(() => location.origin) };
  } finally {
    await context.close();
  }
}

test('a page of another account under our origin\'s name is refused at every door', { skip: skipReason }, async () => {
  const hostileUrl = `http://localhost:${resident.port}/`;
  const { seen, statuses, origin } = await probe(hostileUrl);
  assert.equal(origin, `http://localhost:${resident.port}`, 'the hostile page has our origin\'s name');
  assert.deepEqual(seen, { chat: 'closed', events: 'closed', approval: 0, exec: 0 });
  assert.deepEqual(statuses, { '/vc/approve': 403, '/console/exec': 403 });
  // A shell line it had said would have run before its reply came.
  for (const name of ['hostile-chat', 'hostile-exec']) assert.equal(fs.existsSync(marker(name)), false, name);
});

test('the same page served by the resident does all of it', { skip: skipReason }, async () => {
  const { seen, statuses } = await probe(`${resident.origin}/ui/probe.html`);
  assert.equal(seen.chat, 'joined as operator');
  assert.equal(seen.events, '{"type":"hello",');
  assert.equal(seen.approval, 200);
  assert.equal(seen.exec, 200);
  assert.deepEqual(statuses, { '/vc/approve': 200, '/console/exec': 200 });
  await waitUntil(() => fs.existsSync(marker('own-chat')) && fs.existsSync(marker('own-exec')), 'both shell lines');
});

test('a page open across a restart is refused its old key and reloads once for the new one', { skip: skipReason },
  async () => {
    const watch = await openPage(browser, resident, '/');
    const { page } = watch;
    const status = () => page.locator('#status').innerText();
    await page.getByLabel('Name', { exact: true }).fill('keeper');
    await page.getByLabel('Name', { exact: true }).press('Enter');
    await waitUntil(async () => /^joined #general as keeper$/.test(await status()), 'the join');
    const keyOnPage = () => page.evaluate(() => document.querySelector('meta[name="mw-page-key"]')?.content);
    const oldKey = await keyOnPage();
    assert.match(oldKey, /^[0-9a-f]{64}$/);
    await page.evaluate(() => { window.loadedBeforeTheRestart = true; });
    let reloads = 0;
    page.on('framenavigated', (frame) => { if (frame === page.mainFrame()) ++reloads; });
    // The refusals of the old key (a page that reloads at once leaves no
    // body to read; page_proof_test.cpp says what they say).
    const staleRefusals = [];
    page.on('response', (response) => {
      if (response.status() === 403 && response.request().headers()['x-mrw-page-key'] === oldKey) {
        staleRefusals.push(new URL(response.url()).pathname);
      }
    });

    await resident.halt();
    await resident.resume();
    await waitUntil(async () => (await page.evaluate(() => window.loadedBeforeTheRestart)) === undefined,
                    'the page to reload');
    await waitUntil(async () => /^joined #general as keeper$/.test(await status()), 'the join after the reload');
    assert.ok(staleRefusals.length > 0, 'the old key was refused');
    assert.notEqual(await keyOnPage(), oldKey);
    assert.match(await page.locator('#resident').innerText(), /answers again after a restart/);

    // The new key is the person's page's: a shell line, and the operator's
    // approval gets past the operator's check.
    const message = page.getByLabel('Message', { exact: true });
    await message.fill(`>!touch ${marker('after-restart')}`);
    await message.press('Enter');
    await waitUntil(() => fs.existsSync(marker('after-restart')), 'the shell line of the reloaded page');
    await message.fill('taskforce:approve nosuch');
    await message.press('Enter');
    await waitUntil(async () => /no such taskforce 'nosuch'/.test(await page.locator('main').innerText()),
                    'the approval past the operator\'s check');
    assert.equal(reloads, 1, 'one reload');
    assertClean(watch, [/ERR_CONNECTION_REFUSED|WebSocket connection to .* failed|Failed to fetch|net::ERR/,
                        /status of 403 \(Forbidden\)/]);
    await watch.context.close();
  });

// The loop guard, on a page that asks nothing by itself: refused again
// before the resident took its key, a reloaded page stays; once a key was
// taken, a later refusal reloads it again.
test('a page refused again after its reload for a new key does not reload again', { skip: skipReason }, async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${resident.origin}/ui/bare.html`);
  let loads = 0;
  page.on('load', () => ++loads);
  const answered = (stale) => page.evaluate(async (refused) => (await import('/ui/js/page_key.js')).keyAnswered(refused),
                                            stale).catch(() => 'navigated');
  await Promise.all([page.waitForEvent('load'), answered(true)]);
  assert.equal(await answered(true), false, 'refused again at once: no second reload');
  assert.equal(loads, 1);
  assert.equal(await answered(false), false);
  await Promise.all([page.waitForEvent('load'), answered(true)]);
  assert.equal(loads, 2);
  await context.close();
});
