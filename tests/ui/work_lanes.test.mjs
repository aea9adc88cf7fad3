// The orchestration page's Work lanes tab on a real resident: a lane is
// added, claimed, finished step by step and dropped through the page's form,
// and after every change the page shows what `mw work.status` shows.
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { assertAccessible, assertClean, launchBrowser, mwBinary, openPage, screenshot, skipReason, startResident,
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

const kMarkers = { '[x]': 'done', '[>]': 'active', '[!]': 'failed', '[ ]': 'waiting' };
const kWords = { done: 'done', running: 'running', FAILED: 'failed' };

// `mw work.status` of the resident, read into lanes: number, status, title,
// worker and steps (state word, text, note).
function statusLanes() {
  const run = spawnSync(mwBinary, ['--port', String(resident.port), '--conf', path.join(resident.root, 'conf'),
                                   'work.status'], {
    encoding: 'utf8', cwd: resident.work,
    env: { PATH: process.env.PATH, HOME: path.join(resident.root, 'home'), XDG_RUNTIME_DIR: path.join(resident.root, 'run') },
  });
  assert.equal(run.status, 0, run.stderr);
  const lanes = [];
  for (const line of run.stdout.split('\n')) {
    const lane = /^ {2}lane (\d)  \[(\w+) (\d+)\/(\d+)\] (.*?)(?: \u2014 (.*?))? \([^)]*\)$/.exec(line);
    if (lane) {
      lanes.push({ id: lane[1], status: kWords[lane[2]], count: `${lane[3]}/${lane[4]}`, title: lane[5],
                   worker: lane[6] ?? '', steps: [] });
      continue;
    }
    const step = /^ {5}(\[.\]) \d+\. (.*?)(?: {3}-- (.*))?$/.exec(line);
    if (step) lanes.at(-1).steps.push(`${kMarkers[step[1]]}: ${step[2]}${step[3] ? ` \u2014 ${step[3]}` : ''}`);
  }
  return lanes;
}

// The same, as the page shows it (free lanes left out, as the status does).
function pageLanes(page) {
  return page.evaluate(() => [...document.querySelectorAll('#lanes-list li[data-lane]')]
    .filter((li) => li.dataset.status !== 'free')
    .map((li) => {
      const spans = [...li.querySelector('.mw-row').children].map((node) => node.textContent);
      const [status, count] = spans[1].split(' ');
      return { id: li.dataset.lane, status, count, title: spans[2], worker: (spans[3] ?? '').replace(/^claimed by /, ''),
               steps: [...li.querySelectorAll('ol > li')].map((step) => step.textContent) };
    }));
}

async function send(page, op, lane, text, reply) {
  await page.selectOption('#lanes-op', op);
  await page.fill('#lanes-lane', String(lane));
  await page.fill('#lanes-text', text);
  await page.getByRole('button', { name: 'Send' }).click();
  await waitUntil(async () => reply.test(await page.locator('#lanes-report').innerText()), reply.source);
  const expected = statusLanes();
  await waitUntil(async () => JSON.stringify(await pageLanes(page)) === JSON.stringify(expected),
                  `the page to show ${JSON.stringify(expected)}`);
  return expected;
}

test('the Work lanes tab adds, takes, finishes and drops a lane as mw work.status shows it', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/orchestration');
  const { page } = watch;
  await page.getByRole('tab', { name: 'Work lanes' }).click();
  await waitUntil(async () => (await page.locator('#lanes-list li[data-lane]').count()) === 5, 'five lanes');

  let lanes = await send(page, 'add', 0, 'Plan it. Build it. Ship it.', /^OK: lane 1 loaded/);
  assert.equal(lanes[0].status, 'running');
  await send(page, 'take', 1, 'ada', /^OK: lane 1 claimed by ada$/);
  await send(page, 'done', 1, 'planned', /^OK: lane 1 step 1\/3 done/);
  lanes = await send(page, 'fail', 1, 'flaky test', /FAILED/);
  assert.deepEqual(lanes[0].steps, ['done: Plan it \u2014 planned', 'failed: Build it \u2014 flaky test', 'waiting: Ship it']);
  await assertAccessible(page, 'work lanes');
  await screenshot(page, 'orchestration-lanes-failed');
  await send(page, 'done', 1, '', /^OK: lane 1 step 2\/3 done/);
  lanes = await send(page, 'done', 1, '', /^OK: lane 1 COMPLETE/);
  assert.deepEqual(lanes.map((lane) => lane.status), ['done']);
  await send(page, 'drop', 1, '', /^OK: lane 1 cleared$/);
  assert.deepEqual(statusLanes(), []);
  await send(page, 'drop', 9, '', /^ERROR: no work on lane 9/);
  await screenshot(page, 'orchestration-lanes');
  // The first tab's routes of orchestration are not in this build yet: their
  // "not found" is the one error allowed.
  assertClean(watch, [/Failed to load resource: the server responded with a status of 404/]);
  await watch.context.close();
});
