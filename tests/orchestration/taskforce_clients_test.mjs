// Taskforces through the real mw: a resident with the stand-in "claude"
// first on PATH, a meistro and three crew bots spawned with it, npm "ws"
// clients for the operator and a bot, and curl-like HTTP. A goal is halved
// by the meistro's answers, agreed by the crew, approved by the operator
// alone and lit green step by step by the workers; kill -9 in the middle of
// a decomposition and after an approval loses nothing, a kill in the middle
// of saves leaves a whole file, and names no door takes never get in.
// Usage: node taskforce_clients_test.mjs <path of mw>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
  Member, check, dotDir, eventually, freePort, httpGet, httpPost, makeRoot, rawRequest, startResident,
} from '../chat/chat_harness.mjs';
import { ownPageHeaders, pageKey } from '../page_key.mjs';

const mw = path.resolve(process.argv[2]);
const root = makeRoot('mw_taskforce_');
const D = ' \u2014 ';

// The stand-in of the claude tool: the first line of $STANDIN_DIR/answers
// whose pattern (before a TAB) the prompt holds gives the answer.
const bin = path.join(root, 'bin');
fs.mkdirSync(bin);
fs.writeFileSync(path.join(bin, 'claude'), `#!/bin/sh
tab=$(printf '\\t')
if [ -f "$STANDIN_DIR/answers" ]; then
  while IFS="$tab" read -r pattern answer; do
    case "$2" in *"$pattern"*) printf '%s\\n' "$answer"; exit 0;; esac
  done < "$STANDIN_DIR/answers"
fi
echo "stand-in says: $2"
`, { mode: 0o755 });
const env = { PATH: `${bin}:${process.env.PATH}`, STANDIN_DIR: root };

let port = await freePort();
let resident = await startResident(mw, root, port, env);
const members = [];
async function member(name) {
  // Only the person's page (its page key and this server's Origin) may be
  // the operator.
  const made = await Member.open(port, name === 'operator' ? { headers: await ownPageHeaders(port) } : {});
  members.push(made);
  const joined = await made.join(name, 'general');
  assert.equal(joined.type, 'joined', JSON.stringify(joined));
  return made;
}
const post = async (target, body = '') => {
  const answer = await httpPost(port, target, body);
  return { status: answer.status, json: JSON.parse(answer.body) };
};
// A POST of the person's own page, which sends its page key and this
// server's Origin (an approval asks both).
const pagePost = async (target) => {
  const response = await fetch(`http://127.0.0.1:${port}${target}`, { method: 'POST', headers: await ownPageHeaders(port) });
  return { status: response.status, json: JSON.parse(await response.text()) };
};
const status = async (task) => JSON.parse((await httpGet(port, `/taskforce/status?task=${encodeURIComponent(task)}`)).body);
const stateFile = () => path.join(dotDir(root), 'config', 'taskforce.state');
const harnessDm = (to, text) => (m) => m.type === 'msg' && m.msg.kind === 'dm' && m.msg.from === 'taskharness' &&
  m.msg.to === to && (text === undefined || m.msg.text === text);
// The status code of a request a web page of that origin makes (with the
// page key it was given, if any).
function fromPage(method, target, origin, key = '') {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1' });
    let received = '';
    socket.on('connect', () => socket.write(`${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: ${origin}\r\n` +
                                            (key ? `X-Mrw-Page-Key: ${key}\r\n` : '') +
                                            'Content-Length: 0\r\nConnection: close\r\n\r\n'));
    socket.on('data', (data) => { received += String(data); });
    socket.on('close', () => resolve(Number((/^HTTP\/1\.1 (\d+)/.exec(received) || [])[1] || 0)));
  });
}
// Waits until every listed bot's bridge has joined the chat.
async function spawned(watcher, names) {
  for (const name of names) {
    const answer = await post(`/bots/spawn?name=${name}&adapter=claude_code`, 'exec=--model haiku');
    assert.equal(answer.status, 200, JSON.stringify(answer.json));
  }
  // They register in any order.
  const registered = (name) => watcher.seen.some((m) => m.type === 'msg' &&
                                                   String(m.msg.text).includes(`remote botnode '${name}' registered`));
  await eventually(() => names.every(registered), `${names} registered`, 30000);
}

let failed = false;
try {
  let operator;
  await check('a goal end to end: halved by the meistro, agreed by the crew, approved by the operator, lit green', async () => {
    operator = await member('operator');
    const lights = [];
    for (let step = 1; step <= 3; ++step)
      for (const role of ['programmer', 'reviewer', 'validator']) lights.push(`light step ${step} ${role}\ttaskforce:green goal ${step} ${role}`);
    fs.writeFileSync(path.join(root, 'answers'), [
      'decompose piece #1 (\ttaskforce:split goal 1 | front end: lexer and parser | write the manual',
      'decompose piece #2 (\ttaskforce:split goal 2 | lexer | parser',
      'decompose piece #3 (\ttaskforce:atomic goal 3',
      '1-PASS PLAN REVIEW\ttaskforce:agree goal',
      ...lights, ''].join('\n'));
    await spawned(operator, ['m1', 'c1', 'c2', 'c3']);
    assert.equal((await post('/meistro/new?name=m1')).status, 200);
    for (const [role, bot] of [['programmer', 'c1'], ['reviewer', 'c2'], ['validator', 'c3']])
      assert.equal((await post(`/meistro/crew?name=m1&role=${role}&bot=${bot}`)).status, 200);

    assert.deepEqual(await post('/taskforce/prepare?task=goal&meistro=m1&maxdepth=2', '  ship a small compiler\n'),
                     { status: 200, json: { ok: true } });
    const greenlit = await eventually(async () => { const s = await status('goal'); return s.greenlit && s; },
                                      'the crew agreed', 60000, 200);
    assert.deepEqual(greenlit.steps.map((s) => s.title), ['lexer', 'parser', 'write the manual']);
    assert.equal(greenlit.agreed, 3);
    assert.equal(greenlit.light, 'prep');

    // A bot's approval is refused; the operator's is taken.
    const rogue = await member('rogue');
    rogue.send('msg\ntaskforce:approve goal');
    await rogue.until(harnessDm('rogue', `only the operator approves a taskforce${D}'goal' unchanged`));
    assert.equal((await status('goal')).approved, false);
    operator.send('msg\ntaskforce:approve goal');
    await operator.until(harnessDm('operator', `APPROVED 'goal'${D}all bots go (3 steps)`));

    // Each worker lights its role of every step when the operator asks it.
    const workers = { programmer: 'c1', reviewer: 'c2', validator: 'c3' };
    for (let step = 1; step <= 3; ++step)
      for (const [role, bot] of Object.entries(workers)) operator.send(`msg\n${bot} light step ${step} ${role}`);
    const done = await eventually(async () => { const s = await status('goal'); return s.light === 'done' && s; },
                                  'every light on', 60000, 200);
    assert.ok(done.steps.every((s) => s.programmer && s.reviewer && s.validator && s.done));
    const list = JSON.parse((await httpGet(port, '/meistro/list')).body);
    assert.deepEqual(list.meistros.find((m) => m.name === 'm1').roles,
                     { programmer: [{ name: 'c1', status: 6, step: 3 }], reviewer: [{ name: 'c2', status: 6, step: 3 }],
                       validator: [{ name: 'c3', status: 6, step: 3 }] });
  });

  await check('the routes answer as their table says; names no door takes are refused', async () => {
    const refused = { status: 400, json: { ok: false, error: 'bad name' } };
    for (const target of ['/taskforce/prepare?task=x&meistro=..%2Fx', '/taskforce/prepare?task=x&meistro=m1%0A',
                          '/taskforce/prepare?task=x&meistro=M1', '/taskforce/prepare?task=x&meistro=taskharness',
                          `/taskforce/prepare?task=x&meistro=${'m'.repeat(41)}`, '/taskforce/agree?task=goal&bot=..%2Fx',
                          '/taskforce/agree?task=goal&bot=operator', '/taskforce/green?task=goal&step=1&role=reviewer&worker=a%0Ab'])
      assert.deepEqual(await post(target, 'a goal'), refused, target);
    operator.send('msg\ntaskforce:prepare x ../x 2 | a goal');
    await operator.until(harnessDm('operator', 'usage: taskforce:prepare <task> <meistro> <maxSubdivides> <difficulty1-10> | <goal>'));
    assert.equal((await status('x')).ok, false);

    assert.deepEqual(await post('/taskforce/prepare?meistro=m2', 'a goal'),
                     { status: 400, json: { ok: false, error: 'task required' } });
    assert.deepEqual(await post('/taskforce/prepare?task=nogoal&meistro=m2', ' \n'),
                     { status: 400, json: { ok: false, error: 'no goal to decompose' } });
    assert.deepEqual(await post('/taskforce/prepare?task=wait&meistro=m2&maxdepth=3'), { status: 400, json: { ok: false, error: 'no goal to decompose' } });
    assert.deepEqual(await post('/taskforce/prepare?task=wait&meistro=m2&maxdepth=3&difficulty=99999999999', 'two halves'),
                     { status: 200, json: { ok: true } });
    assert.equal((await status('wait')).difficulty, 5);
    const conflicts = [
      ['/taskforce/approve?task=ghost', 'no such taskforce'],
      ['/taskforce/approve?task=wait', 'still decomposing'],
      ['/taskforce/agree?task=wait&bot=c1', 'not in review'],
    ];
    for (const [target, error] of conflicts) {
      const send = target.startsWith('/taskforce/approve') ? pagePost : post;
      assert.deepEqual(await send(target), { status: 409, json: { ok: false, error } }, target);
    }
    assert.deepEqual(await post('/taskforce/split?task=wait&piece=1&a=left&b=right'),
                     { status: 200, json: { ok: true, decomposing: true, steps: 0 } });
    assert.deepEqual(await post('/taskforce/split?task=wait&piece=1&a=again&b=again'),
                     { status: 404, json: { ok: false, error: 'no such pending piece' } });
    for (const target of ['/taskforce/green?task=goal&step=0&role=reviewer', '/taskforce/green?task=goal&step=4&role=reviewer',
                          '/taskforce/green?task=goal&step=1&role=Programmer'])
      assert.deepEqual(await post(target), { status: 404, json: { ok: false, error: 'task/step/role not found' } }, target);
    assert.deepEqual(await post('/taskforce/green?task=goal&step=2&role=reviewer'),
                     { status: 200, json: { ok: true, stepDone: true, taskDone: true } });

    // The local user's doors only: another address, a foreign page.
    for (const [method, target] of [['POST', '/taskforce/approve?task=goal'], ['GET', '/taskforce/status?task=goal']]) {
      const far = await rawRequest(port, method, target, '127.0.0.2');
      assert.equal(far.status, 403, target);
      assert.deepEqual(JSON.parse(far.body), { ok: false, error: 'loopback only' });
      assert.equal(await fromPage(method, target, 'http://evil.example'), 403, target);
      assert.equal(await fromPage(method, target, `http://127.0.0.1:${port}`), 403, target);
      assert.equal(await fromPage(method, target, `http://127.0.0.1:${port}`, await pageKey(port)), 200, target);
    }
    // Approval is the operator's: a program's bare request is not.
    assert.deepEqual(await post('/taskforce/approve?task=goal'), { status: 403, json: { ok: false,
      error: `refused: only the operator approves, from this server's own page (Origin http://127.0.0.1:${port})` } });
  });

  await check('kill -9 mid-decomposition and after approval loses nothing; a hand-edited file loads without bad names',
    async () => {
      const before = [await httpGet(port, '/taskforce/status?task=goal'), await httpGet(port, '/taskforce/status?task=wait'),
                      await httpGet(port, '/meistro/list')].map((a) => a.body);
      resident.kill('SIGKILL');
      await new Promise((resolve) => resident.once('exit', resolve));
      fs.appendFileSync(stateFile(), 'T\tevil\t../x\t4\t5\t0100\t2\nG\tg\nP\t1\t0\tg\n' +
                                     'T\tedited\tm1\t4\t5\t0010\t1\nG\tg\nA\t../x\nA\tc9\nA\toperator\nS\t000\tone\n');
      port = await freePort();
      resident = await startResident(mw, root, port, env);
      const after = [await httpGet(port, '/taskforce/status?task=goal'), await httpGet(port, '/taskforce/status?task=wait'),
                     await httpGet(port, '/meistro/list')].map((a) => a.body);
      assert.deepEqual(after, before);
      assert.equal((await status('evil')).ok, false);
      assert.equal((await status('edited')).agreed, 1);
      // The pending pieces' answers are taken where they were left.
      assert.deepEqual(await post('/taskforce/atomic?task=wait&piece=2'), { status: 200, json: { ok: true, decomposing: true, steps: 1 } });
      assert.deepEqual(await post('/taskforce/atomic?task=wait&piece=3'), { status: 200, json: { ok: true, decomposing: false, steps: 2 } });
      assert.equal((await status('wait')).greenlit, true);  // m2 has no crew
    });

  await check('kill -9 in the middle of saves leaves the state file whole', async () => {
    const big = (c) => c.repeat(50000);
    let alive = true;
    const saver = async (c) => {
      while (alive) await httpPost(port, '/taskforce/prepare?task=bulk&meistro=m2', big(c)).catch(() => { alive = false; });
    };
    const savers = [saver('a'), saver('b')];
    await eventually(() => fs.existsSync(stateFile()) && fs.readFileSync(stateFile(), 'utf8').includes('\nG\tbb'), 'a few saves');
    resident.kill('SIGKILL');
    await Promise.all(savers);
    const text = fs.readFileSync(stateFile(), 'utf8');
    assert.ok(text.endsWith('\n'));
    assert.match(text, /^T\tbulk\tm2\t4\t5\t0100\t2\nG\t(a{50000}|b{50000})\nP\t1\t0\t(a{50000}|b{50000})\nT\tedited\t/);
    port = await freePort();
    resident = await startResident(mw, root, port, env);
    assert.equal((await status('bulk')).pending, 1);
  });
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  for (const m of members) m.close();
  resident.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
