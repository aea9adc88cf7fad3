// The live feed's polled logs, the inbox (/console/tail, a byte offset) and
// the action log (/debug/stream, a sequence number), each followed from a
// place the page holds: across real restarts of the resident under the open
// page, and against played answers the resident may give (a restarted one
// numbering afresh, an inbox read that ran past its offset into a line
// still being written). Every entry shows, none twice or in pieces.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { assertClean, launchBrowser, openPage, outageErrors, skipReason, startResident, waitUntil } from './harness.mjs';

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

const rowsOf = (page, log) => page.getByRole('log', { name: log }).locator('li').allInnerTexts();
// How many rows hold the mark ("-after-1" is not "-after-12").
const rowsWith = (texts, mark) => texts.filter((text) => new RegExp(`${mark}(?![\\w-])`).test(text)).length;

async function post(route) {
  const answer = await fetch(`${resident.origin}${route}`, { method: 'POST' });
  assert.equal(answer.status, 200, `${route}: ${await answer.text()}`);
}

// The page joins nobody: its inbox is the one of "web". A say makes "web" a
// member whose inbox the resident keeps; a new resident is told again.
const followers = [
  { log: 'Inbox', ready: () => post('/chat/say?bot=web&text=here'),
    make: (text) => post(`/chat/say?bot=bob&dm=web&text=${encodeURIComponent(text)}`) },
  { log: 'Action log', ready: async () => {},
    make: (text) => post(`/chat/say?bot=bob&text=${encodeURIComponent(text)}`) },
];

// Ended politely with fewer entries after than before; killed with more
// after than before.
const restarts = [
  { name: 'ended', end: () => resident.halt(), before: 6, after: 2 },
  { name: 'killed', end: () => resident.crash(), before: 3, after: 12 },
];

test('every entry made after a restart shows in the live feed, none twice', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/ui/#feed');
  const page = watch.page;
  const marks = (follower, restart, when, count) =>
    Array.from({ length: count }, (_, i) => `${follower.log.replace(' ', '-')}-${restart.name}-${when}-${i + 1}`);
  const made = followers.map(() => []);
  for (const restart of restarts) {
    for (const [i, follower] of followers.entries()) {
      await follower.ready();
      const wanted = marks(follower, restart, 'before', restart.before);
      for (const mark of wanted) await follower.make(mark);
      made[i].push(...wanted);
      await waitUntil(async () => {
        const texts = await rowsOf(page, follower.log);
        return wanted.every((mark) => rowsWith(texts, mark) === 1);
      }, `${restart.name}: the ${follower.log} entries made before`, 30000);
    }
    // The page takes the new resident's key, reloading once.
    const reloaded = page.waitForEvent('load', { timeout: 60000 });
    await restart.end();
    await resident.resume();
    await reloaded;
    const afterMarks = [];
    for (const follower of followers) {
      await follower.ready();
      const wanted = marks(follower, restart, 'after', restart.after);
      for (const mark of wanted) await follower.make(mark);
      afterMarks.push(wanted);
    }
    for (const [i, follower] of followers.entries()) {
      made[i].push(...afterMarks[i]);
      await waitUntil(async () => {
        const texts = await rowsOf(page, follower.log);
        return afterMarks[i].every((mark) => rowsWith(texts, mark) === 1) &&
          made[i].every((mark) => rowsWith(texts, mark) <= 1);
      }, `${restart.name}: every ${follower.log} entry made after, once`, 30000);
    }
  }
  assertClean(watch, outageErrors);
});

// Each log as the resident gives it, answer by answer: the played answer to
// a read from a place (the last one repeats), and the rows the feed ends with.
const played = [
  {
    // A restarted resident numbers its actions from 1 again: the place the
    // page held (5) lies past its last (2).
    log: 'Action log', route: '/debug/stream', place: 'since',
    answers: [
      (since) => actions(['a1', 'a2', 'a3', 'a4', 'a5'], since),
      (since) => actions(['b1', 'b2'], since),
    ],
    rows: ['a1', 'a2', 'a3', 'a4', 'a5', 'b1', 'b2'],
  },
  {
    // The log held "first\n" when its size was taken; the read ran on to
    // the end, a line and the start of another appended meanwhile.
    log: 'Inbox', route: '/console/tail', place: 'off',
    answers: [
      (off) => tail('first\nsecond\nthi', 6, off),
      (off) => tail('first\nsecond\nthird\n', 19, off),
    ],
    rows: ['first', 'second', 'third'],
  },
];

function actions(names, since) {
  const events = names.map((name, i) => ({ seq: i + 1, ts: 0, bot: 'bob', action: 'chat', detail: name }));
  return { ok: true, seq: names.length, events: events.filter((event) => event.seq > since) };
}

// What a read of the log from off answers while the log holds text: its
// size as measured first, and the bytes to its end.
function tail(text, size, off) {
  return { ok: true, off: size, data: Buffer.from(text).subarray(off > size ? 0 : off).toString() };
}

for (const log of played) {
  test(`the ${log.log} draws each entry once as the resident answers`, { skip: skipReason }, async () => {
    const asked = [];
    const watch = await openPage(browser, resident, '/ui/#feed', {
      beforeLoad: (page) => page.route((url) => url.pathname === log.route, (route) => {
        const from = Number(new URL(route.request().url()).searchParams.get(log.place));
        asked.push(from);
        return route.fulfill({ json: log.answers[Math.min(asked.length, log.answers.length) - 1](from) });
      }),
    });
    const page = watch.page;
    // A row ends with its entry's text.
    const rows = async () => (await rowsOf(page, log.log)).map((text) => log.rows.find((row) => text.endsWith(row)) ?? text);
    await waitUntil(async () => (await rows()).length >= log.rows.length && asked.length >= log.answers.length + 2,
      `the ${log.log} read past its last answer`, 30000);
    assert.deepEqual(await rows(), log.rows, `asked from ${asked.join(', ')}`);
    assertClean(watch);
  });
}
