// Marrownode workers through the real mw: a resident with its own data
// root and two marrownode nodes from a node file; npm "ws" bots and a
// spawned bot (the bridge driving the stand-in "claude" below) attached as
// workers; a "ws" client on the UI event stream recording "mrn_stage" and
// "mrn_divide". A task reaches state 6, a memo under "pre-ship-vet-run"
// written by `mw memory.addmemo` starts the vet, four stamps lead to GOLD
// MASTER; without bots the stubs do the same; the routes refuse what they
// must; a resident killed mid-task leaves its memos, and a new one serves.
// Usage: node marrownode_e2e_test.mjs <path of mw>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import WebSocket from 'ws';
import {
  Member, check, eventually, freePort, httpGet, httpPost, isRecord, makeRoot, rawRequest, startResident, writeFixture,
} from '../chat/chat_harness.mjs';
import { pageKey } from '../page_key.mjs';
import { stopResident } from '../stop_resident.mjs';

const mw = path.resolve(process.argv[2]);
const root = makeRoot('mw_marrownode_');
const conf = path.join(root, 'conf');
const bin = path.join(root, 'bin');
// The stand-in of the claude tool the bridge runs: the answer after the
// TAB of the first line of "answers" whose pattern occurs in the prompt.
fs.mkdirSync(bin);
fs.writeFileSync(path.join(bin, 'claude'), `#!/bin/sh
tab=$(printf '\\t')
while IFS="$tab" read -r pattern answer; do
  case "$2" in *"$pattern"*) printf '%s\\n' "$answer"; exit 0;; esac
done < "$STANDIN_DIR/answers"
echo "stand-in says: $2"
`, { mode: 0o755 });
fs.writeFileSync(path.join(root, 'answers'), 'SECONDARY APPROVAL\tAPPROVE, fine by the senior\n' +
                 'PRE-SHIP VET\tAPPROVE rank 1 \u2014 sam signs\n');
const residentEnv = { PATH: `${bin}:${process.env.PATH}`, STANDIN_DIR: root };
writeFixture(root, 'nodes/10-loom.xml', '<instance type="marrownode" name="loom"/>\n');
writeFixture(root, 'nodes/20-solo.xml', '<instance type="marrownode" name="solo"/>\n');

let port = await freePort();
let resident = await startResident(mw, root, port, residentEnv);
const members = [];
const post = async (target, body = '') => {
  const answer = await httpPost(port, target, body);
  return { status: answer.status, json: JSON.parse(answer.body) };
};
const list = async (node) => (await httpGet(port, `/marrownode/list?node=${node}`).then((a) => JSON.parse(a.body))).nodes[0];
const taskOf = async (node, id) => (await list(node)).tasks.find((t) => t.id === id);
function mwLine(line) {
  const run = spawnSync(mw, ['--port', String(port), '--conf', conf, line], {
    encoding: 'utf8', cwd: path.join(root, 'work'),
    env: { PATH: process.env.PATH, MW_TEST_RUN: process.env.MW_TEST_RUN, HOME: path.join(root, 'home'),
           XDG_RUNTIME_DIR: path.join(root, 'run') },
  });
  return run.stdout + run.stderr;
}
// A topic's memos, whole, joined by line feeds.
const memos = (node, id, topic) => mwLine(`memory.retrieve me, marrownode/${node}/${id}, ${topic}`);
// The memos follow the state by a tick: wait for the text rather than read once.
const memosMatching = (node, id, topic, pattern) =>
  eventually(() => { const text = memos(node, id, topic); return pattern.test(text) && text; }, `${topic} ~ ${pattern}`);
const requestVet = (node, id) => mwLine(`memory.addmemo me, marrownode/${node}/${id}, pre-ship-vet-run, vet, decision, ` +
                                        'ship it when the ranks agree');

// The recorder: every stage and divide event of the UI stream, in order;
// the stream is the pages', so it opens with the page key.
const events = [];
const recorder = new WebSocket(`ws://127.0.0.1:${port}/ui/events`, { headers: { 'X-Mrw-Page-Key': await pageKey(port) } });
recorder.on('message', (data) => {
  const event = JSON.parse(String(data));
  if (event.type === 'mrn_stage' || event.type === 'mrn_divide') events.push(event);
});
await new Promise((resolve, reject) => { recorder.once('open', resolve); recorder.once('error', reject); });

// A "ws" bot that answers the node's prompts by direct message.
async function wsBot(name, answer) {
  const bot = await Member.open(port);
  members.push(bot);
  await bot.join(name, 'general');
  bot.prompts = [];
  bot.ws.on('message', (data) => {
    const m = JSON.parse(String(data));
    if (m.type !== 'msg' || m.msg.kind !== 'dm' || m.msg.to !== name || m.msg.from === name) return;
    bot.prompts.push(m.msg.text);
    const reply = answer(m.msg.text);
    if (reply !== null) bot.send(`dm\n${m.msg.from}\n${reply}`);
  });
  return bot;
}
function adaAnswers(prompt) {
  if (prompt.includes('DECOMPOSE')) return '1. Draft the outline\n2. Write the chapter';
  if (prompt.includes('EXECUTING')) return 'wrote it in notes.md';
  if (prompt.includes('PEER reviewing')) return 'APPROVE';
  if (prompt.includes('PRE-SHIP VET')) return 'APPROVE \u2014 ada signs';
  return 'APPROVE';
}

let failed = false;
try {
  await check('the routes refuse bad names, workers, ids, ranks, bodies and foreign pages, changing nothing', async () => {
    const refusals = [
      ['/marrownode/attach?node=server&worker=r0.L&bot=ada', 400],   // a reserved name
      ['/marrownode/attach?node=lo%01om&worker=r0.L&bot=ada', 400],  // a control byte
      ['/marrownode/attach?node=loom&worker=r4.L&bot=ada', 400],
      ['/marrownode/attach?node=loom&worker=r0.L&bot=a%0Ab', 400],
      ['/marrownode/attach?node=loom&worker=r0.L&bot=taskharness', 400],
      ['/marrownode/attach?node=loom&worker=r0.L&bot=loom', 400],
      [`/marrownode/attach?node=${'x'.repeat(41)}&worker=r0.L&bot=ada`, 400],
      ['/marrownode/attach?node=nowhere&worker=r0.L&bot=ada', 404],
      ['/marrownode/queue?node=loom&id=a%2Fb', 400, 'text'],
      ['/marrownode/queue?node=loom&id=..', 400, 'text'],
      ['/marrownode/queue?node=loom&id=t&rank=4', 400, 'text'],
      ['/marrownode/queue?node=loom&id=t&rank=-1', 400, 'text'],
      ['/marrownode/queue?node=loom&id=t', 400, ' \n '],
      ['/marrownode/queue?node=loom&id=t', 400, 'nul\u0000byte'],
      ['/marrownode/queue?node=nowhere&id=t', 404, 'text'],
      ['/marrownode/queue?node=loom&id=t', 413, 'x'.repeat(70000)],
    ];
    for (const [target, status, body] of refusals) {
      const answer = await httpPost(port, target, body ?? '');
      assert.equal(answer.status, status, `${target} -> ${answer.body}`);
      assert.equal(JSON.parse(answer.body).ok, false);
    }
    // The list answers a name as attach and queue do.
    for (const [target, status] of [['/marrownode/list?node=nowhere', 404], ['/marrownode/list?node=server', 400]]) {
      const answer = await httpGet(port, target);
      assert.equal(answer.status, status, `${target} -> ${answer.body}`);
      assert.equal(JSON.parse(answer.body).ok, false);
    }
    // The network and foreign pages are refused before anything is read.
    assert.equal((await rawRequest(port, 'POST', '/marrownode/queue?node=loom&id=t', '127.0.0.2', 'x')).status, 403);
    const page = await fetch(`http://127.0.0.1:${port}/marrownode/list`, { headers: { Origin: 'http://evil.example' } });
    assert.equal(page.status, 403);
    assert.equal((await httpGet(port, '/marrownode/nothing')).status, 503);
    const loom = await list('loom');
    assert.deepEqual(loom.tasks, []);
    assert.ok(loom.workers.every((w) => w.bot === null), JSON.stringify(loom.workers));
  });

  await check('without bots the stubs carry a task to state 6; the memo starts the vet; GOLD MASTER names the stubs', async () => {
    const queued = await post('/marrownode/queue?node=solo&id=tidy-1&rank=0', 'Tidy the docs\nfix the typos\nadd an index');
    assert.deepEqual(queued, { status: 200, json: { ok: true, node: 'solo', id: 'tidy-1', rank: 0, context: 'marrownode/solo/tidy-1' } });
    assert.equal((await post('/marrownode/queue?node=solo&id=tidy-1', 'again')).status, 409);
    await eventually(async () => (await taskOf('solo', 'tidy-1')).state === 6, 'state 6', 20000);
    // Validated, the task waits for the request; nothing is stamped yet.
    assert.equal((await taskOf('solo', 'tidy-1')).goldMaster, false);
    assert.match(requestVet('solo', 'tidy-1'), /OK/);
    await eventually(async () => (await taskOf('solo', 'tidy-1')).goldMaster, 'gold master', 20000);
    const gold = await memosMatching('solo', 'tidy-1', 'gold master',
      /stamped all four ranks .*not approved by r0 \(stub stamp\), r1 \(stub stamp\), r2 \(stub stamp\), r3 \(stub stamp\)/s);
    assert.match(gold, /Not cleared to ship/);
    assert.doesNotMatch(gold, /Cleared to ship/);
    // The list says what the memo says: stamped, but not cleared.
    const stamped = await taskOf('solo', 'tidy-1');
    assert.deepEqual([stamped.goldMaster, stamped.cleared], [true, false]);
    for (const topic of ['intake', 'breakdown', 'inprogress', 'validate', 'complete', 'pre-ship-vet-run'])
      assert.match(memos('solo', 'tidy-1', topic), /^(?!ERROR)[^]{10}/, topic);
  });

  let sam;
  await check('ws bots and a spawned bot as workers take a task to state 6, then through the vet to Cleared to ship', async () => {
    const ada = await wsBot('ada', adaAnswers);
    // The spawned bot: the bridge, which asks the stand-in.
    assert.equal((await httpPost(port, '/adapters/dock?type=claude_code&name=sam', 'exec=--model opus')).status, 200);
    const spawned = await httpPost(port, '/bots/spawn?name=sam');
    assert.equal(spawned.status, 200, spawned.body);
    sam = Number((/\(pid (\d+)\)/.exec(spawned.body) || [])[1]);
    await ada.until(isRecord('sys', 'server', "remote botnode 'sam' registered"), 'sam registered', 20000);
    for (const worker of ['r0.L', 'r0.R', 'r2.L', 'r2.R', 'r3.L', 'r3.R'])
      assert.equal((await post(`/marrownode/attach?node=loom&worker=${worker}&bot=ada`)).status, 200, worker);
    for (const worker of ['r1.L', 'r1.R']) {
      const attached = await post(`/marrownode/attach?node=loom&worker=${worker}&bot=sam`);
      assert.deepEqual(attached.json, { ok: true, node: 'loom', worker, bot: 'sam' });
    }
    assert.deepEqual((await list('loom')).workers.map((w) => `${w.worker}=${w.bot}`),
                     ['r0.L=ada', 'r0.R=ada', 'r1.L=sam', 'r1.R=sam', 'r2.L=ada', 'r2.R=ada', 'r3.L=ada', 'r3.R=ada']);

    assert.equal((await post('/marrownode/queue?node=loom&id=book.1', 'Write chapter one')).status, 200);
    await eventually(async () => (await taskOf('loom', 'book.1')).state === 6, 'state 6 with bots', 60000);
    const task = await taskOf('loom', 'book.1');
    assert.equal(task.steps, 2);
    // ada decomposed, implemented and reviewed; sam gave both secondary approvals.
    assert.ok(ada.prompts.some((p) => p.includes('DECOMPOSE') && p.includes('Write chapter one')));
    const progress = await memosMatching('loom', 'book.1', 'inprogress', /step 2\/2 secondary/);
    assert.match(progress, /step 1\/2 secondary \[r1\.R\]: approved \(pass-on\)\n\s*-> APPROVE, fine by the senior/);
    assert.match(progress, /step 2\/2 secondary \[r1\.L\]: approved \(pass-on\)/);
    assert.match(memos('loom', 'book.1', 'breakdown'), /Draft the outline/);

    assert.match(requestVet('loom', 'book.1'), /OK/);
    await eventually(async () => (await taskOf('loom', 'book.1')).goldMaster, 'gold master with bots', 60000);
    const vet = await memosMatching('loom', 'book.1', 'pre-ship-vet-run', /QA approval rank 3/);
    for (const stamp of [/QA approval rank 0 \[r0\.L\]/, /QA approval rank 1 \[r1\.L\]\n\s*-> APPROVE rank 1 \u2014 sam signs/,
                         /QA approval rank 2 \[r2\.L\]/, /QA approval rank 3 \[r3\.L\]/])
      assert.match(vet, stamp);
    await memosMatching('loom', 'book.1', 'gold master', /pre-ship vet passed all four ranks .*Cleared to ship\./s);
    assert.equal((await taskOf('loom', 'book.1')).cleared, true);

    // The recorder saw the road: breakdown, a divide, steps, validation, the stamps.
    const mine = events.filter((e) => e.task === 'book.1');
    assert.ok(mine.some((e) => e.type === 'mrn_divide' && /Draft the outline/.test(e.diff)), JSON.stringify(mine));
    for (const stage of ['breakdown', 'inprogress', 'validate', 'complete'])
      assert.ok(mine.some((e) => e.type === 'mrn_stage' && e.stage === stage), stage);
    assert.ok(mine.some((e) => e.stage === 'complete' && /pre-ship vet: QA approval rank 1/.test(e.text)));
    // The worker lights: every seat is idle again.
    assert.ok((await list('loom')).workers.every((w) => !w.busy));
  });

  await check('a bot that leaves ends its open prompts at once; detaching empties the seat', async () => {
    const cy = await wsBot('cy', () => null);  // reads, never answers
    assert.equal((await post('/marrownode/attach?node=solo&worker=r0.L&bot=cy')).status, 200);
    assert.equal((await post('/marrownode/queue?node=solo&id=quiet', 'Nobody answers this')).status, 200);
    await eventually(() => cy.prompts.length === 1, 'the prompt reached cy');
    assert.equal((await taskOf('solo', 'quiet')).state, 2);
    cy.close();
    // Not the 301-poll wait: the stub takes over at once.
    await eventually(async () => (await taskOf('solo', 'quiet')).state >= 3, 'past the breakdown', 10000);
    await memosMatching('solo', 'quiet', 'breakdown', /\S/);
    assert.deepEqual((await post('/marrownode/attach?node=solo&worker=r0.L')).json,
                     { ok: true, node: 'solo', worker: 'r0.L', bot: null });
    assert.equal((await list('solo')).workers[0].bot, null);
  });

  await check('kill -9 mid-task: the memos stay, a new resident serves, the old id is not reused', async () => {
    const dee = await wsBot('dee', () => null);
    assert.equal((await post('/marrownode/attach?node=loom&worker=r3.L&bot=dee')).status, 200);
    assert.equal((await post('/marrownode/queue?node=loom&id=crash&rank=3', 'Left hanging')).status, 200);
    await eventually(() => dee.prompts.length === 1, 'the prompt reached dee');
    // The memos follow the tick that sent the prompt: those written before the kill must stay.
    await memosMatching('loom', 'crash', 'intake', /drained from taskqueue/);
    resident.kill('SIGKILL');
    await new Promise((resolve) => resident.once('exit', resolve));
    // The spawned bot ends with the resident that started it.
    await eventually(() => { try { process.kill(sam, 0); return false; } catch { return true; } }, 'sam gone', 15000);
    port = await freePort();
    resident = await startResident(mw, root, port, residentEnv);
    assert.match(memos('loom', 'crash', 'intake'), /drained from taskqueue/);
    assert.deepEqual((await list('loom')).tasks, []);
    assert.equal((await post('/marrownode/queue?node=loom&id=crash', 'again')).status, 409);
    assert.equal((await post('/marrownode/queue?node=loom&id=crash-2', 'Fresh start')).status, 200);
    await eventually(async () => (await taskOf('loom', 'crash-2')).state === 6, 'state 6 after restart', 20000);
  });
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  for (const m of members) m.close();
  recorder.terminate();
  if (!(await stopResident(port, conf).catch(() => false))) {
    failed = true;
    resident.kill('SIGKILL');
  }
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
