// Chat lines said around an outage of the resident (a stop and start, or a
// SIGKILL and start) stay on the page that said them and reach the
// resident once each, whenever they were said (while it is down, while
// the rejoin waits for its "joined", just after it) and however late the
// page's reads of the chat log answer. A late read is one the resident
// answered before the lines went out, handed to the page only after
// their copies came back.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { assertClean, countReads, launchBrowser, openPage, outageErrors, readsQuiet, skipReason, startResident, waitUntil } from './harness.mjs';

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

const statusText = (page) => page.locator('#status').innerText();
const joinedAs = (name) => async (page) => new RegExp(`^joined #general as ${name}$`).test(await statusText(page));

const logOfGeneral = async () =>
  (await (await fetch(`${resident.origin}/chatlog?channel=general&tail=200`)).json()).records ?? [];

// Rows of the page holding text: {settled, waiting} counts.
const rowsWith = (page, text) => page.locator('.mw-chat-rows li').evaluateAll((nodes, wanted) => ({
  settled: nodes.filter((n) => !n.dataset.waiting && n.querySelector('.mw-text')?.textContent === wanted).length,
  waiting: nodes.filter((n) => n.dataset.waiting && n.querySelector('.mw-text')?.textContent === wanted).length,
}), text);

const cases = [];
for (const ending of ['stop', 'kill -9']) {
  for (const said of ['while down', 'while the rejoin waits', 'just after the rejoin']) {
    for (const reads of ['late', 'prompt']) cases.push({ ending, said, reads });
  }
}

test('lines said around an outage stay on the page and reach mw once each', { skip: skipReason }, async () => {
  const problems = [];
  for (const [index, { ending, said, reads }] of cases.entries()) {
    const what = `${ending}, said ${said}, log reads ${reads}`;
    const name = `outage-${index + 1}`;
    const lines = [`${name} first line`, `${name} second line`];
    const watch = await openPage(browser, resident, '/', { beforeLoad: (page) => page.context().addInitScript(countReads, '/chatlog') });
    const { page, context } = watch;
    try {
      await page.getByLabel('Name', { exact: true }).fill(name);
      await page.getByLabel('Name', { exact: true }).press('Enter');
      await waitUntil(() => joinedAs(name)(page), `${what}: the first join`);
      await waitUntil(() => readsQuiet(page), `${what}: the first log reads`);

      // Late reads: each chat-log read is answered by the resident when
      // asked, and handed to the page when the test lets it through.
      const heldReads = [];
      let holdingReads = reads === 'late';
      await context.route((url) => url.pathname === '/chatlog', async (route) => {
        let response;
        try {
          response = await route.fetch();
        } catch {
          await route.abort('connectionrefused').catch(() => {});
          return;
        }
        const pass = () => route.fulfill({ response }).catch(() => {});
        if (holdingReads) heldReads.push(pass);
        else await pass();
      });
      // The rejoin's "joined" (and every frame after it) held until let in.
      const heldFrames = [];
      let holdingJoin = said === 'while the rejoin waits';
      let pageSide = null;
      await context.routeWebSocket(/\/chat$/, (socket) => {
        const server = socket.connectToServer();
        server.onMessage((frame) => {
          if (holdingJoin && (heldFrames.length > 0 || String(frame).includes('"type":"joined"'))) {
            pageSide = socket;
            heldFrames.push(frame);
          } else {
            socket.send(frame);
          }
        });
      });

      const message = page.getByRole('textbox', { name: 'Message' });
      const say = async () => {
        for (const line of lines) {
          await message.fill(line);
          await message.press('Enter');
        }
      };

      await (ending === 'stop' ? resident.halt() : resident.crash());
      await waitUntil(async () => /connection lost|connecting/.test(await statusText(page)), `${what}: the outage seen`);
      if (said === 'while down') {
        await say();
        await waitUntil(async () => /2 lines wait/.test(await statusText(page)), `${what}: the lines waiting`);
      }
      await resident.resume();
      if (said === 'while the rejoin waits') {
        await waitUntil(() => heldFrames.length > 0, `${what}: the rejoin, held before "joined"`);
        await say();
        holdingJoin = false;
        for (const frame of heldFrames.splice(0)) pageSide.send(frame);
      }
      await waitUntil(() => joinedAs(name)(page), `${what}: the rejoin`);
      if (said === 'just after the rejoin') await say();

      // The lines' copies come back; then the late reads are let through.
      for (const line of lines) {
        await waitUntil(async () => (await rowsWith(page, line)).settled === 1, `${what}: "${line}" seen back`);
      }
      holdingReads = false;
      for (const pass of heldReads.splice(0)) await pass();
      await waitUntil(() => readsQuiet(page), `${what}: every log read taken in`);

      const log = (await logOfGeneral()).filter((record) => record.from === name && record.kind === 'chat').map((record) => record.text);
      assert.deepEqual(log, lines, `${what}: the resident's log`);
      for (const line of lines) assert.deepEqual(await rowsWith(page, line), { settled: 1, waiting: 0 }, `${what}: "${line}" on the page`);
      assertClean(watch, outageErrors);
    } catch (error) {
      problems.push(error.message.split('\n').filter((row) => row.trim() !== '').slice(0, 8).join(' '));
      // The next case starts from a resident that answers.
      const answers = await fetch(`${resident.origin}/health`).then((response) => response.ok, () => false);
      if (!answers) await resident.resume();
    } finally {
      await context.close();
    }
  }
  assert.deepEqual(problems, []);
});
