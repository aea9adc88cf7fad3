// The orchestration page's Tasks tab against a real resident: a person
// creates a task, fills its slots and starts it, and two npm "ws" bots that
// answer their direct messages finish it; a second task is paused and
// deleted; the arena lanes script is started, shown and stopped. No console
// error, nothing off the origin, axe-core clean.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { assertAccessible, assertClean, launchBrowser, openPage, screenshot, skipReason, startResident,
         waitUntil } from './harness.mjs';

let resident;
let browser;
const bots = [];
before(async () => {
  if (skipReason) return;
  resident = await startResident();
  browser = await launchBrowser();
});
after(async () => {
  for (const ws of bots) ws.terminate();
  await browser?.close();
  await resident?.stop();
});

// A bot that answers the harness: it plans, combines, approves, codes and
// passes every review it is asked for.
async function harnessBot(name) {
  const ws = new WebSocket(`ws://127.0.0.1:${resident.port}/chat`);
  bots.push(ws);
  const said = [];
  const say = (text) => {
    said.push(text);
    ws.send(`msg\n${text}`);
  };
  ws.on('message', (data) => {
    const message = JSON.parse(String(data));
    if (message.type !== 'msg' || message.msg.kind !== 'dm' || message.msg.from !== 'taskharness') return;
    const text = message.msg.text;
    const task = (/^TASK '([^']+)'/.exec(text) || [])[1];
    if (/PLANNING PHASE/.test(text)) say(`task:plan ${task} | Lexer :: split | Parser :: build`);
    else if (/COMBINE PHASE\. Here is .*'s plan:[^]*task:planfinal/.test(text)) say(`task:planfinal ${task} | Lexer :: split | Parser :: build`);
    else if (/FINAL PLAN submitted/.test(text)) say(`task:planok ${task}`);
    else if (/ PROGRAMMING: /.test(text)) say(`task:stepdone ${task} done by ${name}`);
    else if (/ REVIEW: /.test(text)) say(`task:reviewpass ${task} fine`);
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  ws.send(`join\n${name}\ngeneral\n${name}-key`);
  return said;
}

const unbuilt = /Failed to load resource: the server responded with a status of 404/;

test('the Tasks tab creates, fills, starts, pauses and deletes tasks, and runs the arena lanes',
     { skip: skipReason }, async () => {
  const annSaid = await harnessBot('ann');
  await harnessBot('bob');
  const lanes = path.join(resident.root, 'conf', 'arena', 'qwen_lanes.sh');
  fs.mkdirSync(path.dirname(lanes), { recursive: true });
  fs.writeFileSync(lanes, 'mkdir -p .Marrowin/arena/qa\n' +
    'echo \'{"lane":1,"note":"<b>bold</b>"}\' >> .Marrowin/arena/telemetry.jsonl\n' +
    'echo \'{"check":"parser","ok":true}\' > .Marrowin/arena/qa/qa_run1.jsonl\n' +
    'exec sleep 600\n');

  const watch = await openPage(browser, resident, '/orchestration');
  const { page } = watch;
  await page.getByRole('tab', { name: 'Tasks', exact: true }).click();
  await page.fill('#task-name', 'UI Task');
  await page.fill('#task-goal', 'make the parser');
  await page.fill('#task-seeds', '1. Lexer :: split\n2. Parser');
  await page.getByRole('button', { name: 'Create' }).click();
  await waitUntil(async () => (await page.locator('#task-detail h3').first().innerText()) === 'uitask', 'the new task');
  await page.fill('#task-progs', 'ann');
  await page.fill('#task-revs', 'bob');
  await page.getByRole('button', { name: 'Fill slots' }).click();
  await waitUntil(async () => /ann/.test(await page.locator('#tasks-list').innerText()), 'the filled slots');
  await page.click('#task-start');
  await waitUntil(async () => /State: finished/.test(await page.locator('#task-state').innerText()), 'the bots to finish', 30000);
  assert.match(await page.locator('#task-events').innerText(), /TASK FINISHED/);
  assert.ok(annSaid.some((line) => line.startsWith('task:stepdone uitask')));
  await assertAccessible(page, 'tasks tab with a finished task');
  await screenshot(page, 'tasks-finished');

  await page.fill('#task-name', 'second');
  await page.fill('#task-goal', 'wait a while');
  await page.getByRole('button', { name: 'Create' }).click();
  await waitUntil(async () => (await page.locator('#task-detail h3').first().innerText()) === 'second', 'the second task');
  await page.click('#task-pause');
  await waitUntil(async () => /State: draft, paused/.test(await page.locator('#task-state').innerText()), 'the pause');
  await page.click('#task-delete');
  await waitUntil(async () => !(await page.locator('#tasks-list').innerText()).includes('second'), 'the deletion');
  const list = await (await fetch(`${resident.origin}/task/list`)).json();
  assert.deepEqual(list.tasks.map((task) => [task.name, task.state]), [['uitask', 'finished']]);

  await page.getByRole('button', { name: 'Start lanes' }).click();
  await waitUntil(async () => /^Running \(process \d+/.test(await page.locator('#arena-state').innerText()), 'the lanes to run');
  // The lanes run on their own time: Refresh reads what they wrote once
  // they wrote it (the QA record is their last).
  const qaRecord = path.join(resident.root, 'conf', '.Marrowin', 'arena', 'qa', 'qa_run1.jsonl');
  await waitUntil(() => fs.existsSync(qaRecord) && fs.readFileSync(qaRecord, 'utf8').includes('parser'), 'the lanes\' QA record');
  await page.getByRole('button', { name: 'Refresh' }).click();
  await waitUntil(async () => /<b>bold<\/b>/.test(await page.locator('#arena-records').innerText()), 'the telemetry record');
  assert.match(await page.locator('#arena-qa').innerText(), /parser/);
  assert.equal(await page.locator('#arena-records b').count(), 0);
  await assertAccessible(page, 'tasks tab with the lanes running');
  await screenshot(page, 'tasks-arena');
  await page.getByRole('button', { name: 'Stop lanes' }).click();
  await waitUntil(async () => (await page.locator('#arena-state').innerText()) === 'Not running.', 'the lanes to stop');
  assertClean(watch, [unbuilt]);
  await watch.context.close();
});

// While a task runs its events come fast, each asking the page to read the
// chosen task again; answers may land in any order. Here the read made
// when the task is chosen is held until the task was paused: the page must
// not ask for the task again beside it, and must end on the paused state,
// never on the held answer from before the pause.
test('a held read of the chosen task does not draw over the newer state', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/orchestration');
  const { page } = watch;
  await page.getByRole('tab', { name: 'Tasks', exact: true }).click();
  await page.fill('#task-name', 'held');
  await page.fill('#task-goal', 'be read late');
  await page.getByRole('button', { name: 'Create' }).click();
  const state = page.locator('#task-state');
  await waitUntil(async () => (await page.locator('#task-detail h3').first().innerText()) === 'held' &&
                              (await state.innerText()) === 'State: draft', 'the new task');

  let asked = 0;
  let out = 0;
  let mostOut = 0;
  let held = null;
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  await page.route((url) => url.pathname === '/task/get', async (route) => {
    asked += 1;
    mostOut = Math.max(mostOut, ++out);
    const answer = await route.fetch();
    if (!held) {
      held = answer;
      await released;
    }
    --out;
    await route.fulfill({ response: answer });
  });
  try {
    await page.getByRole('button', { name: 'held', exact: true }).click();
    await waitUntil(() => held, 'the read of the chosen task');
    await page.click('#task-pause');
    await waitUntil(async () => /held\s+draft \(paused\)/.test(await page.locator('#tasks-list').innerText()),
                    'the pause in the list');
    release();
    await waitUntil(async () => out === 0 && (await state.innerText()) === 'State: draft, paused', 'the paused state drawn');
    assert.equal(mostOut, 1, `the page asked for the task ${mostOut} times at once`);
    assert.ok(asked >= 2, 'the task was read again after the pause');
  } finally {
    release();
    await page.unrouteAll({ behavior: 'ignoreErrors' });
  }
  assertClean(watch, [unbuilt]);
  await watch.context.close();
});
