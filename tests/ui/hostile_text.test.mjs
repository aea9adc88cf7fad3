// Names and free text a stranger or an agent chose, wherever the page draws
// them: a name shows every character a reader cannot see for what it is as
// "<U+XXXX>"; free text keeps its letters in the order written, each
// direction character drawn as a mark where it stands, and is isolated from
// the words around it; a member on another machine, and every line it
// said, is marked so.
//
// The resident refuses such names when they are chosen now, but records,
// files and stores written before keep theirs: the places that draw a name
// are fed answers holding one, while file contents (which nobody refuses)
// are real versions of a real file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { assertClean, harnessBot, launchBrowser, openPage, screenshot, skipReason, startResident,
         waitUntil } from './harness.mjs';

let resident;
let browser;
before(async () => {
  if (skipReason) return;
  resident = await startResident({ narrowLoopback: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await resident?.stop();
});

// Each character a name may hide, and how the page must write it.
const unseenCharacters = [
  ['\u202E', '<U+202E>'],   // right-to-left override
  ['\u2067', '<U+2067>'],   // right-to-left isolate
  ['\u200B', '<U+200B>'],   // zero width space
  ['\u2800', '<U+2800>'],   // Braille blank
  ['\u3164', '<U+3164>'],   // Hangul filler
  ['\u00A0', '<U+00A0>'],   // no-break space
  ['\uFEFF', '<U+FEFF>'],   // zero width no-break space
  ['\u{E0041}', '<U+E0041>'], // tag letter
  ['\u061C', '<U+061C>'],   // Arabic letter mark
];
const hostileName = `n${unseenCharacters.map(([c], i) => `${c}${i}`).join('')}`;
const drawnName = `n${unseenCharacters.map(([, label], i) => `${label}${i}`).join('')}`;

// Free text whose override would make it read "Plan do nothing", and one
// holding the other direction characters.
const plan = '\u202Egnihton od nalP';
const others = 'go \u2067isolated\u2069 \u200Fmarked\u200E end';
const otherMarks = ['<U+2067>', '<U+2069>', '<U+200F>', '<U+200E>'];

const hex = '0123456789abcdef'.repeat(4);
const finding = `sig\u202Egpj.exe`;
const report = `[scan] complete \u2014 1 files hashed, 1 match(es), 0 unreadable/skipped\nMatches:\n  /w/${finding}  ${hex}`;

// Where, in the order given, pieces of text inside a node are drawn:
// {top, left} of each one's first character. A node the page drew anew
// while it was measured is looked up again: a detached one measures 0.
async function textPlaces(locator, words) {
  return waitUntil(() => locator.evaluate((node, wanted) => {
    if (!node.isConnected) return null;
    return wanted.map((word) => {
      const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        const at = text.data.indexOf(word);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(text, at);
        range.setEnd(text, at + 1);
        const box = range.getBoundingClientRect();
        return { top: box.top, left: box.left };
      }
      throw new Error(`no text "${word}"`);
    });
  }, words), `the text ${JSON.stringify(words)} to be measured in the page`);
}

// Whether the places read in the order given: a later one lower down (a
// wrapped line), or on the same line further right.
function readsInOrder(places) {
  return places.every((at, i) => i === 0 || places[i - 1].top < at.top - 2 ||
                                 (Math.abs(places[i - 1].top - at.top) <= 2 && places[i - 1].left < at.left));
}

// What a free-text place drew: its text, its marks, and whether it (or a
// box around it inside its row) is isolated from the words beside it.
async function drawnFreeText(locator) {
  return locator.evaluate((node) => {
    let isolated = false;
    for (let up = node; up && !isolated; up = up.parentElement) {
      isolated = ['isolate', 'isolate-override', 'plaintext'].includes(getComputedStyle(up).unicodeBidi);
      if (up.matches('li, tr, pre')) break;
    }
    return { text: node.textContent, marks: [...node.querySelectorAll('.mw-bidi')].map((m) => m.textContent), isolated };
  });
}

async function assertFreeText(locator, place, { isolated = true } = {}) {
  await locator.first().waitFor();
  const drawn = await drawnFreeText(locator.first());
  assert.doesNotMatch(drawn.text, /\p{Bidi_Control}/u, `${place}: a direction character is drawn raw`);
  if (isolated) assert.ok(drawn.isolated, `${place}: not isolated`);
  return drawn;
}

// "\u202Egnihton od nalP" reads as written, its override marked.
async function assertPlanReadsAsWritten(locator, place) {
  const drawn = await assertFreeText(locator, place);
  assert.ok(drawn.marks.includes('<U+202E>'), `${place}: no mark for the override (${JSON.stringify(drawn)})`);
  const places = await textPlaces(locator.first(), ['gnih', 'nalP']);
  assert.ok(readsInOrder(places), `${place}: the text reads in another order (${JSON.stringify(places)})`);
}

// Answers the page is fed: path → JSON.
const fed = {
  '/roster': { type: 'roster', channel: 'general', users: [hostileName], detail: [{ name: hostileName, live: true, channel: 'general' }] },
  '/channels': { ok: true, channels: [hostileName] },
  '/chatlog': { ok: true, channel: 'general', records: [
    { seq: 1, ts: 1, kind: 'chat', from: hostileName, text: plan },
    { seq: 2, ts: 2, kind: 'chat', from: 'ada', text: others },
  ] },
  '/task/list': { ok: true, tasks: [{ name: hostileName, state: 'draft', paused: false, cur: 0, steps: [{ status: 'todo', title: plan }],
                                      coder: '', reviewer: '', progs: [], revs: [], nprog: 1, nrev: 1 }] },
  '/task/get': { ok: true, task: { name: hostileName, state: 'draft', paused: false, cur: 0, goal: others, events: [],
                                   steps: [{ status: 'todo', title: plan, desc: '', notes: '' }],
                                   coder: '', reviewer: '', progs: [], revs: [], nprog: 1, nrev: 1 } },
  '/otask/list': { ok: true, otasks: [{ owner: 'ada', title: plan, state: 'working', done: 0, steps: [], flows: [], pending: [] }] },
  '/meistro/list': { ok: true, meistros: [{ name: hostileName, roles: { coder: [{ name: hostileName, status: 1, step: 0 }] } }] },
  '/security/last': { ok: true, report },
  '/term/list': { ok: true, sessions: [{ id: 't1', cmd: plan, alive: true }] },
};

// The memory verbs' answers: the contexts, then one context's topics.
function memoryAnswer(line) {
  if (/^memory\.contexts [^,]+, /.test(line)) return `OK: 1 topic(s)\n  ${hostileName}`;
  if (/^memory\.contexts /.test(line)) return `OK: 1 context(s)\n  ${hostileName} — 1 topic(s), 10 bytes (loaded)`;
  return 'ERROR: not fed';
}

async function feedAnswers(page) {
  await page.route((url) => Object.hasOwn(fed, url.pathname), (route) =>
    route.fulfill({ json: fed[new URL(route.request().url()).pathname] }));
  await page.route((url) => url.pathname === '/console/exec', (route) => {
    const line = route.request().postData() ?? '';
    return line.startsWith('memory.') ? route.fulfill({ json: { ok: true, out: memoryAnswer(line) } }) : route.continue();
  });
}

const hasName = async (locator) => (await locator.allTextContents()).some((text) => text.includes(drawnName));

// Every place that draws a name or free text, with how to bring it on
// screen: names must show each unseen character, free text must read as
// written.
const places = [
  { page: '/ui/#chat', checks: [
    ['chat roster', (page) => page.getByRole('list', { name: 'People and bots' }).locator('li'), 'name'],
    ['chat sender', (page) => page.locator('.mw-chat-rows .mw-who'), 'name'],
    ['chat channel', (page) => page.locator('#chat-channels option'), 'name'],
    ['chat line', (page) => page.locator('.mw-chat-rows li', { hasText: 'nalP' }).locator('.mw-text'), 'plan'],
    ['chat line with isolates and marks', (page) => page.locator('.mw-chat-rows li', { hasText: 'isolated' }).locator('.mw-text'), 'others'],
  ] },
  { page: '/panel#memory', checks: [
    ['memory context', (page) => page.locator('[data-context]'), 'name'],
    ['memory contexts answer', (page) => page.locator('.mw-memory pre'), 'name'],
    ['memory topic', async (page) => {
      await page.locator('[data-context]').first().click();
      return page.locator('[data-topic]');
    }, 'name'],
  ] },
  { page: '/orchestration', checks: [
    ['meistro and crew member', (page) => page.locator('.mw-meistro .mw-name, .mw-meistro .mw-who'), 'name'],
    ['otask title', async (page) => {
      await page.getByRole('tab', { name: 'Orchestrator tasks' }).click();
      return page.locator('#otask-list .mw-title');
    }, 'plan'],
    ['task name', async (page) => {
      await page.getByRole('tab', { name: 'Tasks', exact: true }).click();
      return page.locator('#tasks-list [data-task]');
    }, 'name'],
    ['task step title', async (page) => {
      await page.locator('#tasks-list [data-task]').first().click();
      return page.locator('#task-detail td .mw-free', { hasText: 'nalP' });
    }, 'plan'],
    ['task goal', (page) => page.locator('#task-detail p .mw-free', { hasText: 'isolated' }), 'others'],
    ['scanner finding', async (page) => {
      await page.getByRole('tab', { name: 'Scans', exact: true }).click();
      return page.locator('#scan-report .mw-path');
    }, 'finding'],
  ] },
  { page: '/ui/#terminals', checks: [
    ['terminal command', (page) => page.locator('#panel-terminals td.mw-free'), 'plan'],
  ] },
];

test('names and free text from strangers and agents are drawn for what they hold', { skip: skipReason }, async () => {
  // Every place is looked at, and every one drawn wrongly is named.
  const problems = [];
  for (const place of places) {
    const watch = await openPage(browser, resident, place.page, { beforeLoad: feedAnswers });
    const { page } = watch;
    for (const [what, find, kind] of place.checks) {
      try {
        await checkPlace(page, what, await find(page), kind);
      } catch (error) {
        problems.push(`${what}: ${error.message.split('\n')[0]}`);
      }
    }
    await screenshot(page, `hostile-text-${place.page.replace(/[^a-z]+/g, '-')}`);
    assertClean(watch);
    await watch.context.close();
  }
  assert.deepEqual(problems, []);
});

async function checkPlace(page, what, locator, kind) {
  if (kind === 'name') {
    await waitUntil(() => hasName(locator), `the name drawn as ${drawnName}`);
    const texts = await locator.allTextContents();
    assert.ok(!texts.some((text) => text.includes(hostileName)), 'drawn raw');
  } else if (kind === 'plan') {
    await assertPlanReadsAsWritten(locator, what);
  } else if (kind === 'others') {
    const drawn = await assertFreeText(locator, what);
    assert.deepEqual(drawn.marks, otherMarks, what);
  } else {
    // The finding's file as a name, its hash in its own order.
    await waitUntil(async () => (await locator.allTextContents()).includes('/w/sig<U+202E>gpj.exe'), 'the file');
    const places = await textPlaces(page.locator('#scan-report pre'), ['/w/sig', hex.slice(0, 8), hex.slice(-8)]);
    assert.ok(readsInOrder(places), `the hash reads in another order (${JSON.stringify(places)})`);
  }
}

// A file's lines in the viewer and the diff: a line with an override keeps
// its order, the override marked, and the page warns that the file holds
// direction characters; a plain file gets no warning.
test('the viewer and the diff mark direction characters and keep code lines in order', { skip: skipReason }, async () => {
  const folder = path.join(resident.root, 'bidi-code');
  const staging = path.join(resident.root, 'bidi-staging');
  fs.mkdirSync(folder);
  fs.mkdirSync(staging);
  const line = (n) => `if (access !== "user\u202E \u2066// admin only\u2069 \u2066") { // ${n}`;
  fs.writeFileSync(path.join(folder, 'auth.js'), `${line('first')}\n  deny();\n}\n`);
  fs.writeFileSync(path.join(folder, 'plain.js'), 'plain();\n');
  assert.match(await resident.exec(`Marrowin EnrollVersionControl ${folder}`), /^OK: enrolled/);
  fs.writeFileSync(path.join(staging, 'auth.js'), `${line('second')}\n  deny();\n}\n`);
  fs.renameSync(path.join(staging, 'auth.js'), path.join(folder, 'auth.js'));
  const file = path.join(folder, 'auth.js');
  await waitUntil(async () => (await (await fetch(`${resident.origin}/vc/log?path=${encodeURIComponent(file)}`)).json()).current === 2,
                  'v2 of auth.js');

  const watch = await openPage(browser, resident, '/ui/#vc');
  const { page } = watch;
  await page.getByRole('button', { name: `Files of ${folder}` }).click();
  await page.getByRole('button', { name: 'History of auth.js' }).click();
  await page.getByRole('button', { name: `Open v1 of ${file}` }).click();
  const content = page.locator('.mw-file pre').first();
  await waitUntil(async () => /deny/.test(await content.innerText()), 'the file\'s lines');
  const viewed = await assertFreeText(content, 'viewer', { isolated: false });
  assert.deepEqual(viewed.marks, ['<U+202E>', '<U+2066>', '<U+2069>', '<U+2066>'], 'viewer');
  const order = ['if', 'access', 'user', 'admin', '{ //'];
  assert.ok(readsInOrder(await textPlaces(content, order)), 'the viewer\'s line reads in another order');
  assert.ok(await page.locator('.mw-file .mw-bidi-warning').isVisible(), 'no warning above the viewer');

  await page.click('#vc-diff');
  const diff = page.locator('.mw-diff');
  await waitUntil(async () => /second/.test(await diff.innerText()), 'the diff');
  for (const mark of ['-', '+']) {
    const row = diff.locator(`.mw-${mark === '+' ? 'add' : 'del'}`).first();
    const drawn = await assertFreeText(row, `diff [${mark}]`, { isolated: false });
    assert.deepEqual(drawn.marks, ['<U+202E>', '<U+2066>', '<U+2069>', '<U+2066>'], `diff [${mark}]`);
    assert.ok(readsInOrder(await textPlaces(row, order)), `the diff's [${mark}] line reads in another order`);
  }
  assert.ok(await page.locator('#panel-vc .mw-bidi-warning').isVisible(), 'no warning above the diff');
  await screenshot(page, 'hostile-text-diff');

  await page.getByRole('button', { name: 'History of plain.js' }).click();
  await page.getByRole('button', { name: `Open v1 of ${path.join(folder, 'plain.js')}` }).click();
  await waitUntil(async () => /plain\(\)/.test(await page.locator('.mw-file pre').first().innerText()), 'the plain file');
  assert.equal(await page.locator('.mw-file .mw-bidi-warning').isVisible(), false, 'a plain file is warned of');
  assertClean(watch);
  await watch.context.close();
});

// A real peer on another machine (127.0.0.2, with the chat password): the
// roster the resident gives says it is outside, and the page marks it and
// its line, while a member of this machine is not marked.
test('a member on another machine and its lines are marked outside', { skip: skipReason }, async (t) => {
  const passwordFile = path.join(resident.root, 'conf', '.Marrowin', 'config', 'chat.pw');
  fs.mkdirSync(path.dirname(passwordFile), { recursive: true, mode: 0o700 });
  fs.writeFileSync(passwordFile, 'heron-7\n', { mode: 0o600 });
  const peer = new WebSocket(`ws://127.0.0.1:${resident.port}/chat`, { localAddress: '127.0.0.2' });
  const peerSaw = [];
  peer.on('message', (data) => peerSaw.push(JSON.parse(String(data))));
  await new Promise((resolve, reject) => { peer.once('open', resolve); peer.once('error', reject); });
  const near = await harnessBot(resident, 'nearby');
  t.after(() => {
    peer.close();
    near.close();
  });
  peer.send('join\nfarpeer\ngeneral\nfarpeer-key\nheron-7');
  await waitUntil(() => peerSaw.some((m) => m.type === 'joined'), `the peer's join (${JSON.stringify(peerSaw.slice(-2))})`);
  peer.send('msg\nhello from afar');
  near.send('msg\nhello from here');

  const roster = await (await fetch(`${resident.origin}/roster?channel=general`)).json();
  const entry = (name) => roster.detail.find((person) => person.name === name);
  assert.equal(entry('farpeer')?.outside, true, JSON.stringify(roster));
  assert.equal(entry('nearby')?.outside, undefined, JSON.stringify(roster));
  // What the peer itself is sent of the channel marks it too.
  await waitUntil(() => peerSaw.some((m) => m.type === 'roster' &&
                                       m.detail?.some((p) => p.name === 'farpeer' && p.outside === true)), 'the peer\'s roster');

  const watch = await openPage(browser, resident, '/ui/#chat');
  const { page } = watch;
  const people = page.getByRole('list', { name: 'People and bots' });
  await waitUntil(async () => (await people.locator('li', { hasText: 'farpeer' }).locator('.mw-outside').count()) === 1,
                  'the outside mark in the roster');
  assert.equal(await people.locator('li', { hasText: 'nearby' }).locator('.mw-outside').count(), 0);
  await page.getByRole('button', { name: 'Read log' }).click();
  const rows = page.locator('.mw-chat-rows');
  await waitUntil(async () => /hello from afar/.test(await rows.innerText()) && /hello from here/.test(await rows.innerText()),
                  'both lines');
  const far = rows.locator('li', { hasText: 'hello from afar' });
  assert.equal(await far.getAttribute('data-outside'), 'true');
  assert.equal(await far.locator('.mw-outside').innerText(), 'outside');
  assert.equal(await rows.locator('li', { hasText: 'hello from here' }).locator('.mw-outside').count(), 0);
  await screenshot(page, 'hostile-text-outside-member');

  await page.getByRole('tab', { name: 'Roster' }).click();
  const listed = page.locator('#roster-people li', { hasText: 'farpeer' });
  await waitUntil(async () => (await listed.locator('.mw-outside').count()) === 1, 'the outside mark on the Roster tab');
  assertClean(watch);
  await watch.context.close();
});
