// Meistros through the real mw and a resident: npm "ws" members who say
// "meistro:" lines and read the answers as direct messages, three bots
// spawned with the claude stand-in as the crew (their joins seen in
// "m1-crew"), the /meistro/* routes with their refusals, a retired bot
// leaving the state file, kill -9 amid saves, and a new resident that loads
// what the old one saved, hand-edited names included.
// Usage: node meistro_clients_test.mjs <path of mw>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { standInEnv } from '../bots/stand_in.mjs';
import {
  Member, check, dotDir, eventually, freePort, httpGet, httpPost, isRecord, makeRoot, rawRequest, startResident,
  writeFixture,
} from '../chat/chat_harness.mjs';

const mw = path.resolve(process.argv[2]);
const root = makeRoot('mw_meistros_');
const env = standInEnv(path.join(root, 'standin'));
let port = await freePort();
let resident = await startResident(mw, root, port, env);
const members = [];
const WAIT = 20000;
const D = ' \u2014 ';
const stateFile = () => path.join(dotDir(root), 'config', 'meistros.state');
const readState = () => fs.readFileSync(stateFile(), 'utf8');

async function member(name, channel) {
  const made = await Member.open(port);
  members.push(made);
  assert.equal((await made.join(name, channel)).name, name);
  return made;
}
const route = async (method, target) => {
  const answer = method === 'GET' ? await httpGet(port, target) : await httpPost(port, target);
  let json = answer.body;
  try { json = JSON.parse(answer.body); } catch {}
  return { status: answer.status, json };
};
const fromHarness = (to, text) => (m) => m.type === 'msg' && m.msg.kind === 'dm' && m.msg.from === 'taskharness' &&
  m.msg.to === to && (text === undefined || m.msg.text === text);
// One verb line of the member and the direct message that answers it.
async function say(who, name, line) {
  who.send(`msg\n${line}`);
  return (await who.until(fromHarness(name), `the answer to ${line}`, WAIT)).msg.text;
}
// A request with a browser's Origin header.
function fromPage(method, target) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1' });
    let received = '';
    socket.on('connect', () => socket.write(`${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n` +
                                            'Origin: http://evil.example\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'));
    socket.on('data', (data) => { received += String(data); });
    socket.on('close', () => resolve(Number((/^HTTP\/1\.1 (\d+)/.exec(received) || [])[1] || 0)));
  });
}

const help = 'meistro verbs: new <name> | crew <m> <role> <bot> | uncrew <m> <role> <bot> | ' +
  'status <m> <role> <bot> <0-6> [step] | delete <name> | list';
const usage = {
  new: 'usage: meistro:new <name>',
  crew: 'usage: meistro:crew <meistro> <programmer|reviewer|validator> <bot>',
  uncrew: 'usage: meistro:uncrew <meistro> <role> <bot>',
  status: 'usage: meistro:status <meistro> <role> <bot> <0-6> [step]',
  delete: 'usage: meistro:delete <name>',
};

let failed = false;
let savedList = '';
let savedFile = '';
try {
  await check('three spawned bots become m1\'s crew by "meistro:" lines; every answer is a direct message', async () => {
    const watcher = await member('watcher', 'm1-crew');
    const lead = await member('lead', 'general');
    for (const bot of ['p1', 'r1', 'v1']) {
      assert.equal((await httpPost(port, `/adapters/dock?type=claude_code&name=${bot}`, 'exec=--model haiku')).status, 200);
      const spawned = await route('POST', `/bots/spawn?name=${bot}`);
      assert.equal(spawned.status, 200, JSON.stringify(spawned.json));
      assert.match(spawned.json.message, new RegExp(`^OK: spawned worker '${bot}'`));
    }
    assert.equal(await say(lead, 'lead', 'meistro:new m1'),
                 `meistro 'm1' ready${D}joined 'orchestration'; orgs: programmer/reviewer/validator`);
    assert.equal(await say(lead, 'lead', '  meistro:NEW   m1  '),
                 `meistro 'm1' ready${D}joined 'orchestration'; orgs: programmer/reviewer/validator`);
    for (const [role, bot] of [['programmer', 'p1'], ['reviewer', 'r1'], ['validator', 'v1']]) {
      assert.equal(await say(lead, 'lead', `meistro:crew m1 ${role} ${bot}`), `${bot} added to m1/${role}${D}joined m1-crew`);
      await watcher.until(isRecord('join', bot, `${bot} joined`), `${bot}'s join`, WAIT);
    }
    assert.equal(await say(lead, 'lead', 'meistro:status m1 reviewer r1 9 -1'), 'r1 light -> 9');
    assert.equal(await say(lead, 'lead', 'meistro:status m1 validator v1 3 x'), 'v1 light -> 3 step x');
    assert.equal(await say(lead, 'lead', 'meistro:status m1 programmer p1 2 4'), 'p1 light -> 2 step 4');
    const answers = [
      ['meistro:', help],
      ['meistro:help', help],
      ['meistro:new', usage.new],
      ['meistro:new a.b', usage.new],
      ['meistro:new M1', usage.new],
      [`meistro:new ${'x'.repeat(41)}`, usage.new],
      ['meistro:new ../x', usage.new],
      ['meistro:new operator', usage.new],
      ['meistro:crew m1 programmer', usage.crew],
      ['meistro:crew m1 programmer ../x', usage.crew],
      ['meistro:crew m1 Programmer p1', 'no such meistro or role'],
      ['meistro:crew m9 programmer p1', 'no such meistro or role'],
      ['meistro:uncrew m1 reviewer', usage.uncrew],
      ['meistro:uncrew m1 reviewer p1', 'not found'],
      ['meistro:status m1 reviewer r1', usage.status],
      ['meistro:status m1 reviewer p1 3', 'no such meistro/role/bot'],
      ['meistro:delete', usage.delete],
      ['meistro:delete m9', 'no such meistro'],
    ];
    for (const [line, reply] of answers) assert.equal(await say(lead, 'lead', line), reply, line);
    const list = '{"ok":true,"meistros":[{"name":"m1","roles":{"programmer":[{"name":"p1","status":2,"step":4}],' +
      '"reviewer":[{"name":"r1","status":6,"step":0}],"validator":[{"name":"v1","status":3,"step":0}]}}]}';
    assert.equal(await say(lead, 'lead', 'meistro:list'), list);
    assert.equal((await httpGet(port, '/meistro/list')).body, list);
    assert.equal(readState(), 'M\tm1\nC\t0\tp1\t2\t4\nC\t1\tr1\t6\t0\nC\t2\tv1\t3\t0\n');
    // Nothing else was changed by the refusals: no meistro "m9", no "../x".
    assert.ok(!fs.existsSync(path.join(dotDir(root), 'x-crew.log')));
  });

  await check('the routes: names checked (400), 404s, 403 outside loopback and for a foreign page', async () => {
    const cases = [
      ['POST', '/meistro/new?name=a.b', 400, { ok: false, error: 'bad name' }],
      ['POST', `/meistro/new?name=${'n'.repeat(41)}`, 400, { ok: false, error: 'bad name' }],
      ['POST', '/meistro/new?name=m%0A1', 400, { ok: false, error: 'bad name' }],
      ['POST', '/meistro/new?name=..%2Fx', 400, { ok: false, error: 'bad name' }],
      ['POST', '/meistro/new?name=Big', 400, { ok: false, error: 'bad name' }],
      ['POST', '/meistro/crew?name=m1&role=reviewer&bot=a%0Ab', 400, { ok: false, error: 'bad name' }],
      ['POST', '/meistro/crew?name=m1&role=reviewer&bot=taskharness', 400, { ok: false, error: 'bad name' }],
      ['POST', '/meistro/delete?name=../m1', 400, { ok: false, error: 'bad name' }],
      ['POST', '/meistro/status?name=m1&role=reviewer&bot=', 400, { ok: false, error: 'bad name' }],
      ['POST', '/meistro/crew?name=m1&role=reviewer&bot=p1&op=remove', 404, { ok: false, error: 'no such meistro/role' }],
      ['POST', '/meistro/crew?name=m1&role=boss&bot=p1', 404, { ok: false, error: 'no such meistro/role' }],
      ['POST', '/meistro/delete?name=m9', 404, { ok: false, error: 'no such meistro' }],
      ['POST', '/meistro/status?name=m1&role=reviewer&bot=p1&status=1', 404, { ok: false, error: 'no such meistro/role/bot' }],
      ['GET', '/meistro/new?name=m2', 404, 'not found'],
      ['POST', '/meistro/new?name=m2', 200, { ok: true, meistro: 'm2' }],
      ['POST', '/meistro/crew?name=m2&role=validator&bot=Ext', 200, { ok: true }],
      ['POST', '/meistro/status?name=m2&role=validator&bot=Ext&step=7', 200, { ok: true }],
      ['POST', '/meistro/crew?name=m2&role=validator&bot=Ext&op=remove', 200, { ok: true }],
      ['POST', '/meistro/delete?name=m2', 200, { ok: true, deleted: 'm2' }],
    ];
    for (const [method, target, status, json] of cases)
      assert.deepEqual(await route(method, target), { status, json }, target);
    for (const [method, target] of [['GET', '/meistro/list'], ['POST', '/meistro/new?name=far'],
                                    ['POST', '/meistro/crew?name=m1&role=reviewer&bot=far'],
                                    ['POST', '/meistro/delete?name=m1'],
                                    ['POST', '/meistro/status?name=m1&role=reviewer&bot=r1&status=0']]) {
      const far = await rawRequest(port, method, target, '127.0.0.2');
      assert.deepEqual([far.status, JSON.parse(far.body)], [403, { ok: false, error: 'loopback only' }], target);
      assert.equal(await fromPage(method, target), 403, target);
    }
    assert.equal(readState(), 'M\tm1\nC\t0\tp1\t2\t4\nC\t1\tr1\t6\t0\nC\t2\tv1\t3\t0\n');
    // Without a status the light goes to 0; the step stays.
    assert.equal((await route('POST', '/meistro/status?name=m1&role=programmer&bot=p1')).status, 200);
    assert.equal(readState(), 'M\tm1\nC\t0\tp1\t0\t4\nC\t1\tr1\t6\t0\nC\t2\tv1\t3\t0\n');
  });

  await check('a retired bot leaves its crew and the state file', async () => {
    const watcher = members[0];
    assert.deepEqual(await route('POST', '/bots/despawn?name=r1'), { status: 200, json: { ok: true, despawned: 'r1' } });
    await watcher.until(isRecord('leave', 'r1', 'r1 retired'), 'the retirement', WAIT);
    await eventually(() => readState() === 'M\tm1\nC\t0\tp1\t0\t4\nC\t2\tv1\t3\t0\n', 'r1 gone from the file', WAIT);
    savedList = (await httpGet(port, '/meistro/list')).body;
    savedFile = readState();
  });

  await check('kill -9 amid saves leaves a whole file; a new resident loads it, hand-edited names refused', async () => {
    let alive = true;
    const saver = async (lane) => {
      for (let i = 0; alive; ++i) {
        await httpPost(port, `/meistro/status?name=m1&role=validator&bot=v1&status=${lane}&step=${i}`)
          .catch(() => { alive = false; });
      }
    };
    const savers = [saver(1), saver(2), saver(3)];
    await eventually(() => /\tv1\t\d\t[1-9]/.test(readState()), 'a few saves', WAIT);
    resident.kill('SIGKILL');
    await Promise.all(savers);
    const text = readState();
    assert.match(text, /^M\tm1\nC\t0\tp1\t0\t4\nC\t2\tv1\t[123]\t\d+\n$/, 'the file is whole');
    // The answered state, then hand-edited records whose names no door takes.
    fs.writeFileSync(stateFile(), `${savedFile}C\t1\ta b\t1\t0\nM\t../x\nC\t0\tp1\t1\t0\nM\tUP\nM\tm3\nC\t0\t..\t1\t0\n` +
                                  'C\t9\tv9\t1\t0\nC\t1\tr3\t5\t1\n');
    port = await freePort();
    resident = await startResident(mw, root, port, env);
    const list = JSON.parse((await httpGet(port, '/meistro/list')).body);
    assert.deepEqual(list.meistros.map((m) => m.name), ['m1', 'm3']);
    assert.equal(JSON.stringify(list.meistros[0]), JSON.stringify(JSON.parse(savedList).meistros[0]));
    assert.deepEqual(list.meistros[1].roles, { programmer: [], reviewer: [{ name: 'r3', status: 5, step: 1 }], validator: [] });
    assert.ok(!fs.existsSync(path.join(dotDir(root), 'x-crew.log')));
    assert.ok(!fs.existsSync(path.join(dotDir(root), 'chatlogs', '..', 'x-crew.log')));
    // Loading saved nothing: the hand-edited file is as it was until the next change.
    assert.match(readState(), /\nM\t\.\.\/x\n/);
    // The joins are replayed (the channel's log keeps the first ones too); r1 retired and is not.
    const late = await Member.open(port);
    members.push(late);
    const joined = await late.join('late', 'm1-crew');
    const joins = (bot) => joined.history.filter((r) => r.kind === 'join' && r.from === bot).length;
    assert.deepEqual([joins('p1'), joins('r1'), joins('v1')], [2, 1, 2]);
    assert.equal((await route('POST', '/meistro/delete?name=m3')).status, 200);
    assert.equal(readState(), savedFile);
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
