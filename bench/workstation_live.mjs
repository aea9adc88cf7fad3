// Live changes in open workstation pages that never joined the chat: each
// timed from the moment the change is asked of the resident (an HTTP call,
// a console line or a chat client's frame) to the first frame painted after
// the page shows it. Pages: the version-control view with a file's row and
// history on show, the chat view, the Terminals view and two Orchestration
// pages, one with a crew's state and one with an otask's steps on show, each in a page of
// its own so every one stays visible.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const WebSocket = createRequire(new URL('../tests/package.json', import.meta.url))('ws');

export const liveGoalMs = 1000;

// How long the page looks for a change before it gives up: as long as the
// caller's waitUntil waits at least, so a change never shown ends both.
const lookLimitMs = 60000;

// Installs, in the page, a watch for check() (source text of a function
// run in the page) that notes the wall-clock time of the first frame after
// it holds; act() then runs here. Gives the milliseconds from just before
// act() to that frame.
async function timed(page, check, act, waitUntil) {
  await page.evaluate(([source, limitMs]) => {
    const holds = new Function(`return (${source})`)();
    if (holds()) throw new Error(`already shown before the change: ${source}`);
    const giveUpAt = Date.now() + limitMs;
    window.mwLiveShown = new Promise((resolve, reject) => {
      const look = () => {
        if (holds()) requestAnimationFrame(() => resolve(Date.now()));
        else if (Date.now() > giveUpAt) reject(new Error(`not shown within ${limitMs} ms: ${source}`));
        else setTimeout(look, 2);
      };
      look();
    });
    // Noted, so that a give-up while no one waits is no unhandled rejection;
    // the next wait still sees it.
    window.mwLiveShown.catch(() => {});
  }, [check, lookLimitMs]);
  const start = Date.now();
  await act();
  const shown = await waitUntil(() => page.evaluate(() => Promise.race([
    window.mwLiveShown, new Promise((resolve) => setTimeout(() => resolve(0), 500))])), `the page to show ${check}`);
  return shown - start;
}

// A chat client on the "ws" package. say() sends a line; ask() sends a
// verb line and waits for the task harness's reply to it.
async function chatClient(resident, name, waitUntil) {
  const ws = new WebSocket(`ws://127.0.0.1:${resident.port}/chat`);
  const frames = [];
  const replies = [];
  ws.on('message', (data) => {
    const text = String(data);
    frames.push(text);
    const m = JSON.parse(text);
    if (m.type === 'msg' && m.msg?.kind === 'dm' && m.msg.from === 'taskharness' && m.msg.to === name) replies.push(m.msg.text);
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  ws.send(`join\n${name}\ngeneral\n${name}-key`);
  await waitUntil(() => frames.some((f) => f.includes('"type":"joined"')), `${name} to join`);
  return {
    say: (line) => ws.send(`msg\n${line}`),
    async ask(line) {
      const seen = replies.length;
      ws.send(`msg\n${line}`);
      await waitUntil(() => replies.length > seen, `a reply to ${line}`);
      return replies[seen];
    },
    close: () => new Promise((resolve) => {
      if (ws.readyState === WebSocket.CLOSED) return resolve();
      ws.once('close', resolve);
      ws.close();
    }),
  };
}

// rounds of each change; gives { change: [ms of each round] }.
export async function timeLiveChanges({ resident, browser, rounds, waitUntil }) {
  const post = async (route, body) => {
    const answer = await fetch(`${resident.origin}${route}`, { method: 'POST', body });
    if (!answer.ok) throw new Error(`${route}: ${answer.status} ${await answer.text()}`);
    return answer.json();
  };
  const folder = path.join(resident.root, 'live');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'b.txt'), 'one\n');
  fs.writeFileSync(path.join(folder, 'stays.txt'), 'kept\n');
  const enrolled = await resident.exec(`Marrowin EnrollVersionControl ${folder}`);
  if (!enrolled.startsWith('OK: enrolled')) throw new Error(enrolled);

  const peer = await chatClient(resident, 'livepeer', waitUntil);
  const otaskBot = await chatClient(resident, 'liveotask', waitUntil);
  const steps = Array.from({ length: rounds + 1 }, (_, i) => `Step ${i}`).join(' | ');
  for (const line of ['otask:new Live', 'otask:intent time the steps', `otask:steps ${steps}`, 'otask:post']) {
    await otaskBot.ask(line);
  }
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const closing = [peer, otaskBot];
  try {
    const open = async (address) => {
      const page = await context.newPage();
      await page.goto(`${resident.origin}${address}`);
      // The event stream is up once its hello named the data root.
      await waitUntil(async () => /data in /.test(await page.locator('#resident').innerText()), `the stream of ${address}`);
      return page;
    };
    const vc = await open('/ui/#vc');
    await vc.getByRole('button', { name: `Files of ${folder}` }).click();
    await vc.getByRole('button', { name: 'History of b.txt' }).click();
    await waitUntil(async () => /^v1\b/.test(await vc.getByRole('table', { name: `Versions of ${path.join(folder, 'b.txt')}` })
      .locator('tbody tr').first().innerText()), 'the history of b.txt');
    const chat = await open('/ui/#chat');
    await waitUntil(async () => /Log of #general/.test(await chat.getByRole('log', { name: 'Messages' }).innerText()), 'the chat log');
    const terminals = await open('/ui/#terminals');
    await waitUntil(async () => /New terminal/.test(await terminals.locator('#panel-terminals').innerText()), 'the terminals');
    const crew = await open('/orchestration');
    await crew.fill('#team-crew', 'livecrew');
    await crew.getByRole('button', { name: 'Show', exact: true }).click();
    await waitUntil(async () => (await crew.locator('#team-state [data-state]').getAttribute('data-state')) === 'none', 'the crew');
    const otasks = await open('/orchestration');
    await otasks.getByRole('tab', { name: 'Orchestrator tasks', exact: true }).click();
    await otaskBot.ask('otask:begin');
    const stepStates = `[...document.querySelectorAll('#otask-list li[data-owner="liveotask"] ol > li')].map((li) => li.dataset.status).join()`;
    await waitUntil(async () => (await otasks.evaluate(stepStates)).startsWith('active,'), 'the otask begun');

    const q = JSON.stringify;
    const times = { delete: [], restore: [], 'chat line': [], presence: [], 'terminal ended': [], 'crew state': [], 'otask step': [] };
    const captioned = (caption) => `[...document.querySelectorAll('table')].find((t) => t.caption?.textContent === ${q(caption)})`;
    const fileShows = (version, word) => `() => {
      const row = [...(${captioned(`Files of ${folder}`)})?.tBodies[0].rows ?? []].find((tr) => /^b\\.txt\\b/.test(tr.innerText));
      const newest = (${captioned(`Versions of ${path.join(folder, 'b.txt')}`)})?.tBodies[0].rows[0];
      return new RegExp(${q(`b\\.txt\\s+v${version}\\s+${word}`)}).test(row?.innerText ?? '') &&
             new RegExp(${q(`^v${version}\\b`)}).test(newest?.innerText ?? '');
    }`;
    for (let round = 0; round < rounds; ++round) {
      const version = 2 + 2 * round;
      times.delete.push(await timed(vc, fileShows(version, 'deleted'), async () => {
        const said = await resident.exec('fs:rm b.txt');
        if (!said.startsWith('OK: tombstoned')) throw new Error(said);
      }, waitUntil));
      times.restore.push(await timed(vc, fileShows(version + 1, 'live'), async () => {
        const said = await resident.exec('fs:undelete b.txt');
        if (!said.startsWith('OK: restored')) throw new Error(said);
      }, waitUntil));

      const line = `live line ${round}`;
      times['chat line'].push(await timed(chat,
        `() => [...document.querySelectorAll('[role="log"] *')].some((n) => n.textContent === ${q(line)})`,
        () => peer.say(line), waitUntil));
      const comer = `comer${round}`;
      let client;
      times.presence.push(await timed(chat,
        `() => (document.querySelector('ul[aria-label="People and bots"]')?.innerText ?? '').includes(${q(comer)})`,
        async () => { client = await chatClient(resident, comer, waitUntil); }, waitUntil));
      closing.push(client);
      await client.close();

      const { id } = await post(`/term/open?cmd=${encodeURIComponent('cat')}`);
      const row = `[...document.querySelectorAll('#panel-terminals tbody tr')].find((tr) => [...tr.cells].some((c) => c.textContent === ${q(id)}))`;
      await waitUntil(() => terminals.evaluate(`/running/.test(${row}?.innerText ?? '')`), `${id} running`);
      // Ctrl+D at the start of a line: cat reads its end and exits.
      times['terminal ended'].push(await timed(terminals, `() => /ended/.test(${row}?.innerText ?? '')`,
        () => post(`/term/send?id=${id}&raw=1`, '\u0004'), waitUntil));

      const mode = round % 2 === 0 ? 'stasis' : 'drain';
      const state = mode === 'stasis' ? 'stasis' : 'draining';
      times['crew state'].push(await timed(crew,
        `() => document.querySelector('#team-state [data-state]')?.dataset.state === ${q(state)}`,
        () => post(`/team/despawn?crew=livecrew&mode=${mode}`), waitUntil));
      const after = [...Array(round + 1).fill('done'), 'active'].join();
      times['otask step'].push(await timed(otasks, `() => (${stepStates}).startsWith(${q(after)})`,
        () => otaskBot.say('otask:step'), waitUntil));
    }
    return times;
  } finally {
    await context.close();
    for (const client of closing) await client.close();
  }
}
