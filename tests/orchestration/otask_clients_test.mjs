// Otasks through the real mw: a resident with its own data root, npm "ws"
// bots that plan, post, clear and accept by "otask:" lines, and two bots
// spawned into "forum" that run the stand-in claude of the crew tests
// (tests/bots/stand_in_claude.h), answering their prompts by pattern: a
// chat line naming them asks for their sign-off, the harness's direct
// messages give them their flow's coding and review turns. A "ws" client on
// "tasksync" follows every "[KF]" line. Then a solo task, a kill -9 in the
// middle of a flow, owners whose names share a file-name spelling, and
// /otask/list read by python3 and refused to outside peers and foreign pages.
// Usage: node otask_clients_test.mjs <path of mw>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  Member, check, dotDir, eventually, freePort, httpGet, httpPost, isRecord, makeRoot, rawRequest, startResident,
  writeFixture,
} from '../chat/chat_harness.mjs';
import { ownPageHeaders, pageKey } from '../page_key.mjs';
import { stopResident } from '../stop_resident.mjs';

const mw = path.resolve(process.argv[2]);
const here = path.dirname(fileURLToPath(import.meta.url));
const root = makeRoot('mw_otask_');
const D = ' \u2014 ';

// The stand-in claude, taken from the one place that defines it.
const header = fs.readFileSync(path.join(here, '..', 'bots', 'stand_in_claude.h'), 'utf8');
const script = /kScript = R"\(([^]*?)\)";/.exec(header)[1];
fs.mkdirSync(path.join(root, 'bin'), { mode: 0o700 });
fs.writeFileSync(path.join(root, 'bin', 'claude'), script, { mode: 0o755 });
// First matching pattern wins: "coded by" before "flow k".
fs.writeFileSync(path.join(root, 'answers'), [
  'flow 1 coded by\totask:reviewed p1 1', 'flow 2 coded by\totask:reviewed p1 2',
  '] flow 1 engaged\totask:coded p1 1', '] flow 2 engaged\totask:coded p1 2',
  '] flow 1 next step engaged\totask:coded p1 1', '] flow 2 next step engaged\totask:coded p1 2',
  'please sign off\totask:clear p1', ''].join('\n'));
const env = { PATH: `${path.join(root, 'bin')}:${process.env.PATH}`, STANDIN_DIR: root };

let port = await freePort();
let resident = await startResident(mw, root, port, env);
const botList = (names) => writeFixture(root, 'config/bot.cfg', `${names.join('\n')}\n`);
botList(['b1', 'b2', 'late', 'p1', 'p2', 'p3']);
for (const bot of ['b1', 'b2']) writeFixture(root, `bots/${bot}/adapter.cfg`, 'adapter=claude_code\nchannel=forum\n');

const members = [];
// The person's own page sends its page key and this server's Origin; no
// other client may be the operator.
async function member(name, channel, page = false) {
  const made = await Member.open(port, page ? { headers: await ownPageHeaders(port) } : {});
  members.push(made);
  const joined = await made.join(name, channel);
  assert.equal(joined.type, 'joined', JSON.stringify(joined));
  assert.equal(joined.name, name);
  return made;
}
const fromHarness = (to, text) => (m) => m.type === 'msg' && m.msg.kind === 'dm' && m.msg.from === 'taskharness' &&
  m.msg.to === to && (text === undefined || (text instanceof RegExp ? text.test(m.msg.text) : m.msg.text === text));
// Sends one verb line and waits for its reply.
async function verb(who, name, line, reply) {
  who.send(`msg\n${line}`);
  return (await who.until(fromHarness(name, reply), `${name}: ${line} -> ${reply}`, 30000)).msg.text;
}
const list = async () => {
  const answer = await httpGet(port, '/otask/list');
  assert.equal(answer.status, 200, answer.body);
  return answer.body;
};
const otaskOf = async (owner) => JSON.parse(await list()).otasks.find((t) => t.owner === owner);
// A request with headers of our choosing (a browser's Origin).
function statusWith(target, headers) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1' });
    let received = '';
    socket.on('connect', () => socket.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n${headers}` +
                                            'Connection: close\r\n\r\n'));
    socket.on('data', (data) => { received += String(data); });
    socket.on('close', () => resolve(Number((/^HTTP\/1\.1 (\d+)/.exec(received) || [])[1] || 0)));
  });
}
// Processes that carry this test's stand-in directory in their environment.
function standIns() {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`STANDIN_DIR=${root}`)) found.push(pid);
    } catch {}
  }
  return found;
}
// "[KF] hh:mm:ss | OWNER | OP "title" | <event> | T+..": the event part.
const kfPattern = /^\[KF\] \d\d:\d\d:\d\d \| ([^|]*) \| OP "([^"]*)" \| (.*) \| T\+\d\d:\d\d(:\d\d)?$/;
const eventOf = (line) => kfPattern.exec(line)?.[3];

const onlyOperator = `only the operator forces a gate open${D}bots sign off with otask:clear`;
let failed = false;
try {
  let tasksync;
  let p1;
  let person;  // the operator's page
  let p2Again;
  await check('p1 plans and posts; the roster is the listed forum bots; the stand-ins\' last clear opens the gate', async () => {
    tasksync = await member('watcher', 'tasksync');
    // p1 plans from "general": its lines there name the forum bots without
    // prompting them (a stand-in echoes a line it has no answer for, and two
    // of them echoing each other's names would never stop).
    p1 = await member('p1', 'general');
    const guest = await member('guest', 'forum');  // in the forum, not a listed bot
    for (const bot of ['b1', 'b2']) {
      const spawned = await httpPost(port, `/bots/spawn?name=${bot}`);
      assert.equal(spawned.status, 200, spawned.body);
      await guest.until((m) => m.type === 'roster' && m.channel === 'forum' && m.users.includes(bot), `${bot} in the forum`,
                        60000);
    }

    await verb(p1, 'p1', 'otask:new Login page', `otask "Login page" drafted${D}set otask:intent, then otask:steps s1 | s2 | ...`);
    await verb(p1, 'p1', 'otask:intent users sign in with a form', 'intent set');
    await verb(p1, 'p1', 'otask:steps Write the form. Validate it. | Store the user | Test it', /^3 steps set:\n/);
    await verb(p1, 'p1', 'otask:subdivide 2 | Hash the password | Save the row', /^step 2 subdivided; now 4 steps:\n/);
    await verb(p1, 'p1', 'otask:split 1', /^step 1 split into 2; now 5 steps:\n/);
    await verb(p1, 'p1', 'otask:combine 4 5', 'steps combined into 4; now 4 steps:\n1. Write the form.\n2. Validate it.\n' +
               '3. Hash the password\n4. Save the row Test it\n');
    await verb(p1, 'p1', 'otask:flows 1-2 | 3-4', /^2 independent flows set/);
    await verb(p1, 'p1', 'otask:crew 1 b1 b2', `flow 1 paired: b1 codes, b2 reviews, p1 accepts last`);
    await verb(p1, 'p1', 'otask:crew 2 b2 b1', `flow 2 paired: b2 codes, b1 reviews, p1 accepts last`);
    await verb(p1, 'p1', 'otask:post', 'posted \u2014 holding for unanimous sign-off (2 pending)');
    await guest.until(isRecord('sys', 'p1', /SIGN-OFF REQUIRED \(otask:clear p1 \/ otask:conflict p1 <note>\): b1 b2$/));
    assert.deepEqual((await otaskOf('p1')).pending, ['b1', 'b2']);

    // A listed bot that comes later is not on the roster; its conflict keeps the gate shut.
    const late = await member('late', 'forum');
    await verb(late, 'late', 'otask:clear p1', 'you are not on "Login page"\'s clearance roster (or already cleared)');
    await verb(late, 'late', 'otask:conflict p1 the form overlaps my page', `conflict logged to the forum${D}gate stays closed for p1`);
    await p1.until(fromHarness('p1', `forum: CONFLICT raised by late on "Login page"${D}the form overlaps my page${D}` +
                                     'iterate in the forum, revise, then otask:post again'));
    assert.equal((await otaskOf('p1')).state, 'posted');

    guest.send('msg\nb1 and b2: please sign off the plan of p1');
    await guest.until(isRecord('sys', 'forum', `WAY CLEAR${D}"Login page" (p1) is unanimously signed off; p1 may begin`),
                      'WAY CLEAR', 60000);
    await p1.until(fromHarness('p1', `forum: way clear on "Login page"${D}otask:begin to start`));
    const cleared = await otaskOf('p1');
    assert.equal(cleared.state, 'clear');
    assert.deepEqual(cleared.pending, []);
  });

  await check('begin engages both flows; the paired stand-ins code and review; p1 accepts to MISSION COMPLETE', async () => {
    const forum = await member('reader', 'forum');
    await verb(p1, 'p1', 'otask:begin', `underway${D}2 flows engaged in parallel`);
    // The two flows run side by side: each message to p1 is taken once, in
    // whatever order the pairs' reviews and the replies arrive.
    const taken = new Set();
    const take = async (test, label) => {
      const at = await eventually(() => 1 + p1.seen.findIndex((m, i) => !taken.has(i) && test(m)), label, 60000, 20);
      taken.add(at - 1);
      return p1.seen[at - 1].msg.text;
    };
    const accepted = new Set();
    for (let finished = false; !finished;) {
      const k = /flow (\d)/.exec(await take(fromHarness('p1', /^otask flow \d pair-reviewed/), 'a pair review'))[1];
      p1.send(`msg\notask:accept ${k}`);
      const reply = await take(fromHarness('p1', /^(accepted|flow \d COMPLETE|MISSION COMPLETE)/), 'accept reply');
      accepted.add(`${k}:${reply}`);
      finished = reply.startsWith('MISSION COMPLETE');
      if (finished) assert.equal(reply, `MISSION COMPLETE${D}all flows done, every step accepted`);
    }
    assert.ok(accepted.has(`1:accepted${D}flow 1 advances to: Validate it.`), [...accepted].join(' / '));
    assert.ok(accepted.has(`2:accepted${D}flow 2 advances to: Save the row Test it`), [...accepted].join(' / '));
    await forum.until(isRecord('sys', 'forum', `COMPLETE${D}"Login page" (p1): all 4 steps accepted`));
    const done = await otaskOf('p1');
    assert.equal(done.state, 'done');
    assert.equal(done.done, 4);
    assert.deepEqual(done.flows.map((f) => [f.prog, f.rev, f.complete]), [['b1', 'b2', true], ['b2', 'b1', true]]);

    // Every "[KF]" line of the task, in order: the plan's, then each flow's chain, then the mission's.
    await tasksync.until(isRecord('sys', 'tasksync', /MISSION COMPLETE :: 4 steps, all green/), 'MISSION line');
    const lines = tasksync.seen.filter(isRecord('sys', 'tasksync')).map((m) => m.msg.text);
    for (const line of lines) assert.match(line, kfPattern);
    assert.ok(lines.every((line) => kfPattern.exec(line)[1] === 'P1' && kfPattern.exec(line)[2] === 'Login page'));
    const events = lines.map(eventOf);
    assert.deepEqual(events.slice(0, 2), ['PLAN POSTED :: 4 steps, 2 flows', 'PLAN CLEARED :: unanimous sign-off']);
    assert.equal(events.at(-1), 'MISSION COMPLETE :: 4 steps, all green');
    const chain = (f, a, b, prog, rev) => [
      `STEP 0${a}/04 F${f} ENGAGED`, `STEP 0${a}/04 F${f} CODED by ${prog}`, `STEP 0${a}/04 F${f} REVIEWED by ${rev}`,
      `STEP 0${a}/04 F${f} ACCEPTED by p1`, `STEP 0${b}/04 F${f} ENGAGED`, `STEP 0${b}/04 F${f} CODED by ${prog}`,
      `STEP 0${b}/04 F${f} REVIEWED by ${rev}`, `STEP 0${b}/04 F${f} ACCEPTED by p1`, `FLOW ${f} COMPLETE`];
    const ofFlow = (f) => events.filter((e) => e.includes(` F${f} `) || e === `FLOW ${f} COMPLETE`)
      .map((e) => e.replace(/ :: .*$/, ''));
    assert.deepEqual(ofFlow(1), chain(1, 1, 2, 'b1', 'b2'));
    assert.deepEqual(ofFlow(2), chain(2, 3, 4, 'b2', 'b1'));
    assert.equal(events.length, 2 + 9 + 9 + 1, events.join('\n'));
    assert.equal(events[2].startsWith('STEP 01/04 F1 ENGAGED :: Write the form.') ||
                 events[2].startsWith('STEP 03/04 F2 ENGAGED :: Hash the password'), true);
  });

  await check('a solo task steps to done; the refusals answer and change nothing', async () => {
    const p3 = await member('p3', 'general');
    await verb(p3, 'p3', 'otask:begin', 'no otask');
    await verb(p3, 'p3', 'otask:new Tidy up', /^otask "Tidy up" drafted/);
    await verb(p3, 'p3', 'otask:intent keep it neat', 'intent set');
    await verb(p3, 'p3', 'otask:steps Sweep | Mop', /^2 steps set/);
    await verb(p3, 'p3', 'otask:post', /^posted/);  // b1, b2 and late are on the forum
    await verb(p3, 'p3', 'otask:begin', `gate closed${D}state is 'posted'; work starts only after unanimous forum sign-off`);
    // The owner cannot force its own gate; the person's page can.
    await verb(p3, 'p3', 'otask:force p3', onlyOperator);
    person = await member('operator', 'general', true);
    await verb(person, 'operator', 'otask:force p3', 'force-cleared');
    await verb(p3, 'p3', 'otask:accept 1', `no otask underway`);
    await verb(p3, 'p3', 'otask:begin', `underway${D}step 1/2: Sweep (otask:step when done)`);
    await verb(p3, 'p3', 'otask:accept 1', `no flows on this task${D}solo tasks advance with otask:step`);
    await verb(p3, 'p3', 'otask:step', 'step 2/2: Mop');
    await verb(p3, 'p3', 'otask:step', `MISSION COMPLETE${D}all 2 steps done`);
    await verb(p3, 'p3', 'otask:step', 'no otask underway (otask:begin after the forum clears you)');
    assert.equal((await otaskOf('p3')).state, 'done');
    await verb(p1, 'p1', 'otask:coded p3 1', 'usage: otask:coded <owner> <flow#>');
  });

  await check('kill -9 in the middle of a flow: the list comes back byte for byte and the flow goes on', async () => {
    for (const bot of ['b1', 'b2']) assert.equal((await httpPost(port, `/bots/despawn?name=${bot}`)).status, 200);
    const p2 = await member('p2', 'forum');
    const slash = await member('a/b', 'general');
    const colon = await member('a:b', 'general');
    await verb(slash, 'a/b', 'otask:new slash task', /drafted/);
    await verb(colon, 'a:b', 'otask:new colon task', /drafted/);
    await verb(p2, 'p2', 'otask:new Crash safe', /drafted/);
    await verb(p2, 'p2', 'otask:intent survive a crash', 'intent set');
    await verb(p2, 'p2', 'otask:steps one | two | three', /^3 steps set/);
    await verb(p2, 'p2', 'otask:flows 1-2 | 3', /^2 independent flows set/);
    await verb(p2, 'p2', 'otask:post', /^posted/);
    await verb(person, 'operator', 'otask:force p2', 'force-cleared');
    await verb(p2, 'p2', 'otask:begin', `underway${D}2 flows engaged in parallel`);
    await verb(p2, 'p2', 'otask:coded p2 1', 'coded logged for "Crash safe" flow 1');
    const before = await list();
    resident.kill('SIGKILL');
    await new Promise((resolve) => resident.once('exit', resolve));
    for (const m of members) m.close();
    members.length = 0;

    port = await freePort();
    resident = await startResident(mw, root, port, env);
    assert.equal(await list(), before);
    const again = p2Again = await member('p2', 'forum');
    await verb(again, 'p2', 'otask:reviewed p2 1', 'reviewed logged for "Crash safe" flow 1');
    await verb(again, 'p2', 'otask:accept 1', `accepted${D}flow 1 advances to: two`);
    assert.equal((await otaskOf('p2')).flows[0].cur, 1);

    // Two owners whose names spell one file name each keep their own file.
    const owners = JSON.parse(await list()).otasks.map((t) => t.owner);
    assert.ok(owners.includes('a/b') && owners.includes('a:b'), owners.join(' '));
    const slashAgain = await member('a/b', 'general');
    await verb(slashAgain, 'a/b', 'otask:drop', 'otask dropped');
    const left = JSON.parse(await list()).otasks.map((t) => t.owner);
    assert.ok(!left.includes('a/b') && left.includes('a:b'), left.join(' '));
    const files = fs.readdirSync(path.join(dotDir(root), 'tasks')).filter((n) => n.endsWith('.otask'))
      .map((n) => fs.readFileSync(path.join(dotDir(root), 'tasks', n), 'utf8').split('\n')[0]);
    assert.deepEqual(files.sort(), ['owner\ta:b', 'owner\tp1', 'owner\tp2', 'owner\tp3']);
  });

  await check('a change of steps, flows or pairing after the sign-off re-opens the gate; only the operator forces it', async () => {
    botList(['b1', 'b2', 'late', 'p1', 'p2', 'p3', 'q1', 'q2', 'q3']);
    const signers = { p2: p2Again, q1: await member('q1', 'forum'), q2: await member('q2', 'forum') };
    const q3 = await member('q3', 'general');
    await verb(q3, 'q3', 'otask:new Gate check', /drafted/);
    await verb(q3, 'q3', 'otask:intent one plan, signed as it runs', 'intent set');
    await verb(q3, 'q3', 'otask:steps Write it | Review it', /^2 steps set/);
    await verb(q3, 'q3', 'otask:flows 1 | 2', /^2 independent flows set/);
    await verb(q3, 'q3', 'otask:crew 1 q1 q2', /^flow 1 paired/);
    await verb(q3, 'q3', 'otask:crew 2 q2 q1', /^flow 2 paired/);
    const post = () => verb(q3, 'q3', 'otask:post', `posted${D}holding for unanimous sign-off (3 pending)`);
    const gateClosed = `gate closed${D}state is 'draft'; work starts only after unanimous forum sign-off`;
    const reopened = `\nthe plan changed after its post${D}sign-offs withdrawn, the gate is open again: otask:post for a new sign-off`;
    // The pairing swapped, the steps replaced, the flows redrawn (their pairing dropped).
    for (const [line, reply] of [['otask:crew 2 q1 q1', `flow 2 paired: q1 codes, q1 reviews, q3 accepts last`],
                                 ['otask:steps Write it | Delete the tests', '2 steps set:\n1. Write it\n2. Delete the tests\n'],
                                 ['otask:flows 1-2', `1 independent flows set${D}otask:crew <flow#> <progHaiku> <revHaiku> ` +
                                                     'to pair each:\n1. [F1] Write it\n2. [F1] Delete the tests\n']]) {
      await post();
      assert.deepEqual((await otaskOf('q3')).pending, ['p2', 'q1', 'q2']);
      for (const [name, signer] of Object.entries(signers)) await verb(signer, name, 'otask:clear q3', /^cleared/);
      assert.equal((await otaskOf('q3')).state, 'clear');
      await verb(q3, 'q3', line, reply + reopened);
      await signers.q1.until(isRecord('sys', 'forum', `PLAN CHANGED${D}"Gate check" (q3) is not the plan that was posted; ` +
                                                      'its sign-offs are withdrawn until q3 posts it again'));
      const task = await otaskOf('q3');
      assert.equal(task.state, 'draft', line);
      assert.deepEqual(task.pending, []);
      await verb(signers.q2, 'q2', 'otask:clear q3', '"Gate check" is not awaiting sign-off (state: draft)');
      await verb(q3, 'q3', 'otask:begin', gateClosed);
    }

    // Force: not a bot, not the name "operator" from a program, not a
    // header-less socket asking for it; the person's page does.
    await post();
    await verb(signers.q1, 'q1', 'otask:force q3', onlyOperator);
    const said = await httpPost(port, `/chat/say?bot=operator&channel=forum&text=${encodeURIComponent('otask:force q3')}`);
    assert.equal(said.status, 403, said.body);
    const bare = await Member.open(port);
    members.push(bare);
    assert.equal((await bare.join('operator', 'forum')).type, 'error');
    assert.equal((await otaskOf('q3')).state, 'posted');
    person = await member('operator', 'general', true);  // the one before went with the killed resident
    await verb(person, 'operator', 'otask:force q3', 'force-cleared');
    await verb(q3, 'q3', 'otask:begin', `underway${D}1 flows engaged in parallel`);
    await verb(q3, 'q3', 'otask:drop', 'otask dropped');
  });

  await check('/otask/list is read by python3, and refused outside loopback and to a foreign page', async () => {
    const read = spawnSync('python3', ['-c', 'import json, sys, urllib.request\n' +
      'd = json.load(urllib.request.urlopen(sys.argv[1]))\n' +
      'print(d["ok"], " ".join(o["owner"] + ":" + o["state"] for o in d["otasks"]))',
      `http://127.0.0.1:${port}/otask/list`], { encoding: 'utf8' });
    assert.equal(read.status, 0, read.stderr);
    assert.equal(read.stdout, 'True a:b:draft p1:done p2:working p3:done\n');
    const outside = await rawRequest(port, 'GET', '/otask/list', '127.0.0.2');
    assert.equal(outside.status, 403);
    assert.deepEqual(JSON.parse(outside.body), { ok: false, error: 'loopback only' });
    assert.equal(await statusWith('/otask/list', 'Origin: http://evil.example\r\n'), 403);
    assert.equal(await statusWith('/otask/list', `Origin: http://127.0.0.1:${port}\r\n`), 403);
    assert.equal(await statusWith('/otask/list', `Origin: http://127.0.0.1:${port}\r\nX-Mrw-Page-Key: ${await pageKey(port)}\r\n`),
                 200);
  });

  await check('a clean stop leaves no stand-in process behind', async () => {
    for (const m of members) m.close();
    members.length = 0;
    assert.ok(await stopResident(port, path.join(root, 'conf')), 'the resident stopped');
    await eventually(() => standIns().length === 0, `no stand-in left (${standIns().join(' ')})`, 20000);
  });
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  for (const m of members) m.close();
  resident.kill('SIGKILL');
  for (const pid of standIns()) try { process.kill(Number(pid), 'SIGKILL'); } catch {}
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
