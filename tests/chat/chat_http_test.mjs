// Bots without a WebSocket and the duty words, through the real mw and a
// resident: the long poll and say (a direct message, a reserved name, a peer
// from the network), drafts to WebSocket members, outbox files (a channel
// header, a command answered in the inbox, a file written in two parts),
// callsigns from bot.cfg, the firmware boot with and without a checkpoint
// log, memory coaching (its watcher sped up), and MCP's chat tools.
// Usage: node chat_http_test.mjs <path of mw>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import {
  Member, check, dotDir, eventually, freePort, httpGet, httpPost, inboxOf, isRecord, makeRoot, rawRequest, startResident,
  writeFixture,
} from './chat_harness.mjs';

const mw = path.resolve(process.argv[2]);
const root = makeRoot('mw_chat_http_');
const port = await freePort();
const resident = await startResident(mw, root, port, { MW_TEST_MEMMGMT_PASS_MS: '200' });
const members = [];
async function member(name, channel) {
  const made = await Member.open(port);
  members.push(made);
  if (name !== undefined) await made.join(name, channel);
  return made;
}
const poll = async (query) => JSON.parse((await httpGet(port, `/chat/next?${query}`)).body);
const say = (query, body = '') => httpPost(port, `/chat/say?${query}`, body);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const inbox = (bot) => inboxOf(root, bot);
let failed = false;
try {
  await check('/chat/next answers its join at once, then waits until /chat/say wakes it; dm; refusals', async () => {
    const first = await poll('bot=scout&channel=Dev%20Ops!');
    assert.equal(first.channel, 'devops');
    assert.ok(first.messages.some(isRecord('join', 'scout', 'scout joined')));
    assert.ok(first.messages.some((m) => m.type === 'roster'));
    // Still unanswered when the say goes out: the say is what ends it. (A
    // measured 400 ms would not do: Node may end a timer early by the time
    // its starved loop took to get to it.)
    let answered = false;
    const waiting = poll('bot=scout&channel=devops');
    waiting.then(() => { answered = true; }, () => {});
    await sleep(400);
    assert.equal(answered, false, 'the poll answered before anything was said');
    assert.deepEqual(await say('bot=ranger&channel=devops', 'over here'), { status: 200, body: '{"ok":true}' });
    const woken = await waiting;
    assert.ok(woken.messages.some(isRecord('chat', 'ranger', 'over here')), JSON.stringify(woken));
    // The body is the line when "text" is empty; "dm" makes a direct message.
    await say('bot=ranger&dm=scout&channel=ignored', 'just you');
    assert.ok((await poll('bot=scout&channel=devops')).messages.some(isRecord('dm', 'ranger', 'just you')));
    assert.equal((await httpGet(port, '/chat/next')).status, 400);
    assert.equal((await say('bot=ranger')).status, 400);
    assert.equal((await httpGet(port, '/chat/next?bot=server')).status, 403);
    assert.equal((await say('bot=Operator&text=hi')).status, 403);
    assert.equal((await say('bot=a%20b&text=hi')).status, 400);
    assert.equal((await httpGet(port, '/chat/next?bot=..')).status, 400);
    assert.equal((await rawRequest(port, 'GET', '/chat/next?bot=far', '127.0.0.2')).status, 403);
    assert.equal((await rawRequest(port, 'POST', '/chat/say?bot=far&text=hi', '127.0.0.2')).status, 403);
  });

  await check('a say wakes only its name\'s poll; a poll whose client left takes nothing; queued lines come in order', async () => {
    for (const bot of ['lone', 'peer']) await poll(`bot=${bot}&channel=quietroom`);
    await poll('bot=lone&channel=quietroom');  // takes the peer's join
    // A client that asks, then hangs up while its poll waits.
    const quitter = net.connect(port, '127.0.0.1');
    await new Promise((resolve) => quitter.once('connect', resolve));
    quitter.write('GET /chat/next?bot=lone&channel=quietroom HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
    await sleep(300);
    quitter.destroy();
    // The heartbeat ("tick N" every 10 s) may wake any poll; nothing else may wake the peer's.
    const isTick = (m) => m.msg?.from === 'server' && /^tick \d+$/.test(m.msg?.text ?? '');
    let peerAnswer;
    const peerPoll = poll('bot=peer&channel=quietroom').then((answer) => { peerAnswer = answer; });
    await sleep(1000);  // the abandoned poll has noticed
    await say('bot=ranger&dm=lone', 'kept for the next poll');
    await sleep(400);
    assert.ok(!peerAnswer || peerAnswer.messages.every(isTick), JSON.stringify(peerAnswer));
    const next = await poll('bot=lone&channel=quietroom');
    assert.ok(next.messages.some(isRecord('dm', 'ranger', 'kept for the next poll')), JSON.stringify(next));
    await say('bot=ranger&channel=quietroom', 'for everyone');
    await peerPoll;
    const woken = peerAnswer.messages.every(isTick) ? await poll('bot=peer&channel=quietroom') : peerAnswer;
    assert.ok(woken.messages.some(isRecord('chat', 'ranger', 'for everyone')), JSON.stringify(woken));
    // Lines queued while no poll waits: the next poll takes them all, oldest first.
    await poll('bot=lone&channel=quietroom');
    for (const n of [1, 2, 3]) await say('bot=ranger&dm=lone', `queued ${n}`);
    const texts = (await poll('bot=lone&channel=quietroom')).messages.filter((m) => !isTick(m)).map((m) => m.msg?.text);
    assert.deepEqual(texts, ['queued 1', 'queued 2', 'queued 3']);
  });

  await check('a draft reaches the channel\'s WebSocket members and is never stored', async () => {
    const ws = await member('drafty', 'drafts');
    const body = 'x'.repeat(3999) + '\u00e9' + 'y'.repeat(2000);
    assert.equal((await httpPost(port, '/chat/draft?bot=writer&channel=drafts', body)).status, 200);
    const draft = await ws.until((m) => m.type === 'draft');
    assert.equal(draft.from, 'writer');
    assert.equal(draft.text, 'x'.repeat(3999));
    assert.equal((await httpPost(port, '/chat/draft?bot=writer&channel=nowhere', 'x')).status, 200);
    assert.ok(!JSON.parse((await httpGet(port, '/channels')).body).channels.includes('nowhere'));
    // A draft shows a name to every member: the names a say may use, no other.
    for (const [bot, status] of [['operator', 403], ['mw', 403], ['..', 400], ['a%01b', 400], ['x'.repeat(300), 400]]) {
      assert.equal((await httpPost(port, `/chat/draft?bot=${bot}&channel=drafts`, 'x')).status, status, bot);
    }
    assert.ok(!(await ws.quietFor(300)).some((m) => m.type === 'draft'));
  });

  await check('outbox files: a channel header, a command answered in the inbox, a file written in two parts', async () => {
    const outbox = path.join(dotDir(root), 'bots', 'filer', 'outbox');
    fs.mkdirSync(outbox, { recursive: true });
    const watcher = await member('watch', 'dev');
    fs.writeFileSync(path.join(outbox, 'b.txt'), '#dev\r\nline one\r\nline two\r\n');
    fs.writeFileSync(path.join(outbox, 'a.txt'), '#dev\nfirst');
    await watcher.until(isRecord('chat', 'filer', 'first'), 'a.txt');
    await watcher.until(isRecord('chat', 'filer', 'line one\r\nline two'), 'b.txt');
    fs.writeFileSync(path.join(outbox, 'c.txt'), '>fsstat:vcstatus');
    await eventually(() => inbox('filer').includes('"kind":"interp"') &&
                             inbox('filer').split('\n').some((l) => l.includes('"kind":"interp"') && !l.includes('terminal services')),
                     'the reply in inbox.log');
    fs.writeFileSync(path.join(outbox, 'only-header'), '#dev');
    // A file is taken once it has not changed for 1.5 s, so one written in
    // two parts a second apart is taken whole. A loaded machine may stretch
    // the pause past that: such a try shows nothing, and is made again.
    for (let attempt = 1; ; ++attempt) {
      const slow = path.join(outbox, `d${attempt}.txt`);
      const first = `part one of try ${attempt},`;
      const begun = Date.now();
      fs.writeFileSync(slow, `#dev\n${first}`);
      await sleep(1000);
      fs.appendFileSync(slow, ' part two');
      if (Date.now() - begun < 1300 || attempt === 5) {
        await watcher.until(isRecord('chat', 'filer', `${first} part two`), 'the whole file', 8000);
        assert.ok(!watcher.seen.some(isRecord('chat', 'filer', first)));
        break;
      }
      await eventually(() => !fs.existsSync(slow), 'the stretched try taken');
    }
    await eventually(() => fs.readdirSync(outbox).length === 0, 'the outbox emptied');
    // A reserved or dot folder is no bot.
    for (const folder of ['server', '.hidden']) {
      fs.mkdirSync(path.join(dotDir(root), 'bots', folder, 'outbox'), { recursive: true });
      fs.writeFileSync(path.join(dotDir(root), 'bots', folder, 'outbox', 'x.txt'), '#dev\nimpostor');
    }
    await sleep(2500);
    assert.ok(!watcher.seen.some(isRecord('chat', undefined, 'impostor')));
  });

  await check('callsigns from bot.cfg: a nameless client takes the first free one; a bot reads its own', async () => {
    writeFixture(root, 'config/bot.cfg', '# callsigns\nalpha\n  bravo  \n');
    const taken = await member('alpha', 'duty');
    const anon = await member('', 'duty');
    anon.send('msg\n REPORTING_FOR_DUTY ');
    await taken.until(isRecord('sys', 'server', 'hello bravo your callsign is now bravo'));
    anon.send('msg\nreporting_for_duty');
    anon.send('msg\nok REPORTING_FOR_DUTY');
    const late = await member('', 'duty');  // "anon" again: the first one is bravo now
    late.send('msg\nREPORTING_FOR_DUTY');
    await taken.until(isRecord('sys', 'server', /^no free callsign for a nameless client/));
    await say('bot=scout2&channel=duty', 'status: REPORTING_FOR_DUTY now');
    await taken.until(isRecord('sys', 'server', 'hello scout2 your callsign is now scout2'));
  });

  await check('ERR_NO_CFG: five boot parts, the warm-up block cold and from current-work.md, then the sys line', async () => {
    const bot = await member('booter', 'boot');
    bot.send('msg\nERR_NO_CFG');
    const parts = [];
    for (let i = 1; i <= 5; ++i) parts.push(await bot.until(isRecord('boot', 'server')));
    assert.deepEqual(parts.map((p) => [p.msg.part, p.msg.of, p.msg.to]), [1, 2, 3, 4, 5].map((n) => [n, 5, 'booter']));
    const cold = parts[2].msg.text;
    const block = cold.slice(cold.indexOf('\n\n--- WARMUP STATE'));
    assert.equal(Buffer.byteLength(block), 523);
    await bot.until(isRecord('sys', 'server', 'injecting bootsequence to booter (5 of 5 firmware parts loaded)'));
    fs.writeFileSync(path.join(root, 'conf', 'current-work.md'),
                     '# current-work.md\n\n## LATEST -- 2026-12-14 10:00 -- by ann\nwiring the chat\n\n## (was LATEST) -- old -- by bob\nolder\n');
    await say('bot=poller&channel=boot', 'my ERR_NO_INIT');
    // The firmware queues the five parts as it injects them, which may be
    // after the say's own answer: each poll waits for what comes next.
    const queued = new Map();
    for (let polls = 0; queued.size < 5 && polls < 20; ++polls) {
      for (const m of (await poll('bot=poller&channel=boot')).messages) {
        if (isRecord('boot')(m)) queued.set(m.msg.part, m);
      }
    }
    const third = queued.get(3);
    assert.ok(third, `the third boot part (parts seen: ${[...queued.keys()]})`);
    assert.match(third.msg.text, /## LATEST -- 2026-12-14 10:00 -- by ann\nwiring the chat\nPROVENANCE: authored by 'ann'\./);
    assert.ok(!third.msg.text.includes('older'));
    assert.equal(inbox('poller').split('\n').filter((l) => l.includes('"kind":"boot"')).length, 5);
  });

  await check('"enroll memory_management" then "context: 42%" is taken by the coach', async () => {
    const bot = await member('coached', 'coach');
    bot.send('msg\nenroll memory_management');
    await bot.until(isRecord('dm', 'mw', /^mw memory management: ENROLLED\./));
    await bot.until(isRecord('dm', 'mw'), 'the context check');
    bot.send('msg\ncontext: 42%');
    await bot.until(isRecord('dm', 'mw'), 'the drill');
  });

  await check('MCP chat.say is seen by a WebSocket member; chat.read returns another member\'s line', async () => {
    const ws = await member('listener', 'general');
    const client = new Client({ name: 'mw-chat-test', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`)));
    const text = async (name, args) => (await client.callTool({ name, arguments: args })).content[0].text;
    assert.equal(await text('chat.say', { text: 'hello from mcp' }), 'posted');
    await ws.until(isRecord('chat', 'mcp', 'hello from mcp'));
    await text('chat.read', {});  // takes what the join queued
    ws.send('msg\nfor the agent');
    const read = JSON.parse(await text('chat.read', {}));
    assert.ok(read.messages.some(isRecord('chat', 'listener', 'for the agent')), JSON.stringify(read));
    await client.close();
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
