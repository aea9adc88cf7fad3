// Views that follow the resident without joining the chat, in Chromium
// against a real resident: a line said by a peer, a member joining and
// leaving, and terminal sessions opening, ending and closing all show in an
// open, unjoined /ui/ page from the event stream, with no list read again
// once it is up (a view mounted then reads its list once). Without the
// stream a view polls, but not while the page is hidden.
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
  await resident?.stop();
});

// A chat member on the real "ws" client; close() waits until it is gone.
async function liveViewsPeer(name) {
  const ws = new WebSocket(`ws://127.0.0.1:${resident.port}/chat`);
  const seen = [];
  ws.on('message', (data) => seen.push(String(data)));
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  ws.send(`join\n${name}\ngeneral\n${name}-key`);
  await waitUntil(() => seen.some((m) => m.includes('"type":"joined"')), `${name} to join`);
  return {
    say: (text) => ws.send(`msg\n${text}`),
    close: () => new Promise((resolve) => {
      ws.once('close', resolve);
      ws.close();
    }),
  };
}

// The paths the page asked for, in order, from the moment it opened.
function requestedPaths(page) {
  const paths = [];
  page.on('request', (request) => paths.push(new URL(request.url()).pathname));
  return paths;
}

// Waits for a change and says how long it took to show.
async function shownWithin(t, what, check) {
  const start = Date.now();
  await waitUntil(check, what);
  t.diagnostic(`${what}: shown after ${Date.now() - start} ms`);
}

test('chat, roster and terminals change in place in an unjoined page', { skip: skipReason }, async (t) => {
  const watch = await openPage(browser, resident, '/ui/#chat');
  const { page } = watch;
  const paths = requestedPaths(page);
  const since = (mark, route) => paths.slice(mark).filter((p) => p === route);
  // The event stream is up once the resident's hello named its data root.
  await waitUntil(async () => /data in /.test(await page.locator('#resident').innerText()), 'the event stream');
  const rows = page.getByRole('log', { name: 'Messages' });
  await waitUntil(async () => /Log of #general/.test(await rows.innerText()), 'the log of #general');

  // ---- the chat log and its side roster
  let mark = paths.length;
  const bob = await liveViewsPeer('bob');
  await shownWithin(t, 'bob joining in the chat log', async () => /bob joined/.test(await rows.innerText()));
  await waitUntil(async () => /bob/.test(await page.getByRole('list', { name: 'People and bots' }).innerText()),
                  'bob on the chat view\'s roster');
  bob.say('a line from bob <b>bold</b>');
  await shownWithin(t, 'bob\'s line in the chat log', async () => /a line from bob <b>bold<\/b>/.test(await rows.innerText()));
  assert.equal(await rows.locator('b').count(), 0);
  assert.equal(await rows.getByText('a line from bob').count(), 1, 'the line is shown once');
  assert.equal(await page.locator('#status').innerText(), 'not joined');
  assert.deepEqual(since(mark, '/chatlog'), [], 'the chat log is not read again');
  await screenshot(page, 'live-chat-unjoined');

  // ---- the Roster view
  // Mounted with the stream already up, a view reads its list once.
  let mounted = paths.length;
  await page.getByRole('tab', { name: 'Roster', exact: true }).click();
  const people = page.locator('#roster-people');
  await waitUntil(async () => /bob online/.test(await people.innerText()), 'bob on the roster');
  assert.deepEqual(since(mounted, '/roster'), ['/roster'], 'the roster read at mount');
  mark = paths.length;
  const cid = await liveViewsPeer('cid');
  await shownWithin(t, 'cid joining on the roster', async () => /cid online in general/.test(await people.innerText()));
  await cid.close();
  await shownWithin(t, 'cid leaving the roster', async () => !/cid online/.test(await people.innerText()));
  assert.deepEqual(since(mark, '/roster'), [], 'the roster is not read again');
  await assertAccessible(page, 'the roster, changed live');

  // ---- the Terminals view
  mounted = paths.length;
  await page.getByRole('tab', { name: 'Terminals', exact: true }).click();
  const terminals = page.locator('#panel-terminals');
  await waitUntil(async () => /No terminal sessions yet/.test(await terminals.innerText()), 'no sessions yet');
  assert.deepEqual(since(mounted, '/term/list'), ['/term/list'], 'the terminal list read at mount');
  mark = paths.length;
  const open = async (cmd) => {
    const answer = await (await fetch(`${resident.origin}/term/open?cmd=${encodeURIComponent(cmd)}`, { method: 'POST' })).json();
    assert.equal(answer.ok, true, JSON.stringify(answer));
    return answer.id;
  };
  const row = (id) => terminals.locator('tbody tr').filter({ has: page.getByRole('cell', { name: id, exact: true }) });
  const long = await open('sleep 600');
  await shownWithin(t, 'a terminal opened', async () => /sleep 600\s+running/.test(await row(long).innerText()));
  const brief = await open('exit 3');
  await shownWithin(t, 'a terminal ended', async () => /exit 3\s+ended/.test(await row(brief).innerText()));
  await fetch(`${resident.origin}/term/close?id=${long}`, { method: 'POST' });
  await shownWithin(t, 'a closed terminal leaving the list', async () => (await row(long).count()) === 0);
  // An ended session leaves the list once its grace is over.
  await waitUntil(async () => /No terminal sessions yet/.test(await terminals.innerText()), 'the ended session gone');
  assert.deepEqual(since(mark, '/term/list'), [], 'the terminal list is not read again');

  await bob.close();
  assertClean(watch);
  await watch.context.close();
});

test('without its stream a view polls, but not while the page is hidden', { skip: skipReason }, async () => {
  const browserContext = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  // The stream's socket closes at once, as a refused one does; the page's
  // visibility is set by the test (a headless browser shows every page).
  await browserContext.routeWebSocket(/\/ui\/events$/, (socket) => socket.close());
  await browserContext.addInitScript(() => {
    let hidden = false;
    Object.defineProperty(Document.prototype, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible') });
    Object.defineProperty(Document.prototype, 'hidden', { get: () => hidden });
    window.mwSetHidden = (value) => {
      hidden = value;
      document.dispatchEvent(new Event('visibilitychange'));
    };
  });
  const page = await browserContext.newPage();
  const paths = requestedPaths(page);
  const polls = () => paths.filter((p) => p === '/term/list').length;
  await page.goto(`${resident.origin}/ui/#terminals`);
  await waitUntil(() => polls() >= 3, 'the list polled while the stream is down');

  await page.evaluate(() => window.mwSetHidden(true));
  // Quiet spells longer than the poll period (3 s) are the behaviour here:
  // a poll that had started before the page was hidden is let in first.
  await page.waitForTimeout(1000);
  const hiddenFrom = polls();
  await page.waitForTimeout(3500);
  assert.equal(polls(), hiddenFrom, 'the list was polled while the page was hidden');

  await page.evaluate(() => window.mwSetHidden(false));
  await waitUntil(() => polls() > hiddenFrom, 'polling again once the page shows');
  await browserContext.close();
});
