// The Orchestration page follows changes made elsewhere without joining the
// chat: a crew's state, a meistro, a task force and an otask's step show as
// the resident pushes them on its event stream, the lists are not read
// again for them, and nothing is polled while the stream is up. With the
// stream down the views fall back to polling.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { assertClean, harnessBot, launchBrowser, openPage, skipReason, startResident, waitUntil } from './harness.mjs';

let resident;
let browser;
let bot;
before(async () => {
  if (skipReason) return;
  resident = await startResident();
  browser = await launchBrowser();
});
after(async () => {
  bot?.terminate();
  await browser?.close();
  await resident?.stop();
});

const post = (route) => fetch(`${resident.origin}${route}`, { method: 'POST' });

// Every HTTP request the page makes, by path (the event stream is a
// WebSocket and not counted).
function countRequests(page) {
  const paths = [];
  page.on('request', (request) => paths.push(new URL(request.url()).pathname));
  return paths;
}

// Makes the change, waits until the page shows it, and gives the time that
// took and the page's requests meanwhile.
async function showsChange(requests, change, shown, what) {
  const from = requests.length;
  const start = Date.now();
  await change();
  await waitUntil(shown, what);
  return { ms: Date.now() - start, asked: requests.slice(from) };
}

test('an unjoined Orchestration page applies pushed crew, meistro, task force and otask changes and polls nothing',
     { skip: skipReason }, async () => {
  bot = await harnessBot(resident, 'livebot');
  for (const line of ['otask:new Ship it', 'otask:intent one page', 'otask:steps Draw it | Wire it', 'otask:post']) await bot.say(line);

  const watch = await openPage(browser, resident, '/orchestration');
  const { page } = watch;
  const requests = countRequests(page);
  // The header names the data root once the stream's hello came.
  await waitUntil(async () => (await page.locator('#resident').innerText()).includes('data in'), 'the event stream');
  for (const tab of ['Orchestrator tasks', 'Tasks', 'Orchestration']) await page.getByRole('tab', { name: tab, exact: true }).click();
  await waitUntil(async () => (await page.locator('#meistro-list').innerText()).includes('No meistros yet.'), 'the meistros');
  await page.fill('#team-crew', 'livecrew');
  await page.getByRole('button', { name: 'Show', exact: true }).click();
  const crewState = page.locator('#team-state [data-state]');
  await waitUntil(async () => (await crewState.getAttribute('data-state')) === 'none', 'the unknown crew');
  await page.fill('#tf-task', 'livetf');

  const took = {};
  const meistro = await showsChange(requests, () => post('/meistro/new?name=live-m'),
    async () => (await page.locator('[data-meistro="live-m"]').count()) === 1, 'the new meistro');
  const light = page.locator('[data-meistro="live-m"] tr[data-bot="ada"] .mw-light');
  const lit = await showsChange(requests, async () => {
    await post('/meistro/crew?name=live-m&role=reviewer&bot=ada');
    await post('/meistro/status?name=live-m&role=reviewer&bot=ada&status=5');
  }, async () => (await light.getAttribute('data-light')) === '5', 'the light set elsewhere');
  took.meistro = meistro.ms;
  took.light = lit.ms;
  assert.deepEqual([...meistro.asked, ...lit.asked].filter((p) => p === '/meistro/list'), [], 'the meistros were not read');

  const crew = await showsChange(requests, () => post('/team/despawn?crew=livecrew&mode=stasis'),
    async () => (await crewState.getAttribute('data-state')) === 'stasis', 'the crew in stasis');
  took.crew = crew.ms;
  assert.match(await page.locator('#team-state').innerText(), /Crew livecrew: stasis \(resumable: spawn to resume\)/);

  const taskforce = await showsChange(requests, () => fetch(`${resident.origin}/taskforce/prepare?task=livetf&meistro=live-m`,
                                                              { method: 'POST', body: 'Ship the page' }),
    async () => /Task force livetf \(meistro live-m\): decomposing/.test(await page.locator('#tf-status').innerText()),
    'the prepared task force');
  took.taskforce = taskforce.ms;
  assert.deepEqual(taskforce.asked.filter((p) => p === '/taskforce/status'), [], 'the task force was not read');

  await page.getByRole('tab', { name: 'Orchestrator tasks', exact: true }).click();
  const steps = page.locator('#otask-list li[data-owner="livebot"] ol > li');
  const statuses = () => steps.evaluateAll((items) => items.map((item) => item.dataset.status).join());
  await waitUntil(async () => (await statuses()) === 'pending,pending', 'the cleared otask');
  const begun = await showsChange(requests, () => bot.say('otask:begin'),
    async () => (await statuses()) === 'active,pending', 'the first step engaged');
  const stepped = await showsChange(requests, () => bot.say('otask:step'),
    async () => (await statuses()) === 'done,active', 'the otask step');
  took.otask = stepped.ms;
  assert.deepEqual([...begun.asked, ...stepped.asked].filter((p) => p === '/otask/list'), [], 'the otasks were not read');
  console.log(`shown after the change was answered (ms): ${JSON.stringify(took)}`);

  // A quiet spell longer than any poll period the views had (2 and 3 s):
  // with the stream up, the page asks nothing.
  const quietFrom = requests.length;
  await new Promise((resolve) => setTimeout(resolve, 4000));
  assert.deepEqual(requests.slice(quietFrom), [], 'requests while nothing changed');
  assertClean(watch);
  await watch.context.close();
});

test('/tasksync adds the [KF] lines as they are pushed, and polls while its event stream is refused',
     { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/tasksync');
  const { page } = watch;
  const requests = countRequests(page);
  await waitUntil(async () => (await page.locator('#resident').innerText()).includes('data in'), 'the event stream');
  const lines = page.locator('#tasksync-lines li');
  await waitUntil(async () => (await lines.count()) > 0, 'the earlier lines');
  const before = await lines.count();
  const pushed = await showsChange(requests, () => bot.say('otask:step'),
    async () => (await lines.count()) > before, 'the next [KF] line');
  assert.deepEqual(pushed.asked.filter((p) => p === '/chatlog'), [], 'the channel was not read');
  assert.match(await lines.last().innerText(), /^\[KF\] .* \| LIVEBOT \| OP "Ship it" \| /);

  // The same page without its stream (the resident answers, the stream's
  // socket closes at once): the lines are polled, so a new one still shows.
  await watch.context.routeWebSocket(/\/ui\/events$/, (socket) => socket.close());
  await page.reload();
  await waitUntil(async () => (await lines.count()) > before, 'the lines without the stream');
  const other = await harnessBot(resident, 'livebot2');
  try {
    for (const line of ['otask:new Second', 'otask:intent a second one', 'otask:steps Only step']) await other.say(line);
    const polled = requests.length;
    await other.say('otask:post');
    await waitUntil(async () => (await page.locator('#tasksync-lines').innerText()).includes('LIVEBOT2 | OP "Second" | PLAN POSTED'),
                    'the polled line');
    assert.ok(requests.slice(polled).includes('/chatlog'), 'the channel was polled');
  } finally {
    other.terminate();
  }
  await watch.context.close();
});

test('list reads: a refresh while one reads asks nothing beside it; one overtaken by changes at every try reads again',
     { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/orchestration');
  const { drawn, beside } = await watch.page.evaluate(async () => {
    const { latestRead } = await import('/ui/js/orch_live.js');
    const drawn = [];
    const answers = [];
    const reader = latestRead(() => new Promise((resolve) => answers.push(resolve)), (result) => drawn.push(result));
    const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
    const asked = async (n) => {
      while (answers.length < n) await settled();
    };
    // The second refresh asks nothing while the first read is out: that
    // read is made again once it lands, and only the fresh answer is drawn.
    const first = reader.refresh();
    await reader.refresh();
    await settled();
    const beside = answers.length;
    answers[0]('old');
    await asked(2);
    answers[1]('new');
    await first;
    // Every try overtaken by a change: nothing stale is drawn, one more read follows.
    reader.refresh();
    for (let n = 3; n <= 5; ++n) {
      await asked(n);
      reader.changed();
      answers[n - 1](`stale ${n}`);
    }
    await asked(6);
    answers[5]('fresh');
    await settled();
    return { drawn, beside };
  });
  assert.equal(beside, 1, 'a second read went out beside the first');
  assert.deepEqual(drawn, ['new', 'fresh']);
  assertClean(watch);
  await watch.context.close();
});
