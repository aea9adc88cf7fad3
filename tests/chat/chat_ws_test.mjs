// The WebSocket chat through the real mw and a resident, with npm "ws"
// members: joins (a nameless one, the greeting once, a clash), chat lines,
// engine commands and the attached terminal, direct messages, eviction by
// client key, a remote bot's registration, reserved names, a dialog memo,
// and what a peer from the network may do with and without a chat password.
// Usage: node chat_ws_test.mjs <path of mw>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  Member, check, dotDir, eventually, freePort, httpGet, httpPost, isRecord, makeRoot, startResident, writeFixture,
} from './chat_harness.mjs';
import { ownPageHeaders } from '../page_key.mjs';

const mw = path.resolve(process.argv[2]);
const root = makeRoot('mw_chat_ws_');
const port = await freePort();
const resident = await startResident(mw, root, port);
const open = [];
async function member(options) {
  const made = await Member.open(port, options);
  open.push(made);
  return made;
}
const outside = { localAddress: '127.0.0.2' };
let failed = false;
try {
  await check('a nameless join: joined, its record, the roster, then the greeting once per name', async () => {
    const a = await member();
    a.send('join');
    assert.deepEqual(await a.until((m) => m.type === 'joined'), { type: 'joined', channel: 'general', name: 'anon', history: [] });
    await a.until(isRecord('join', 'anon', 'anon joined'));
    await a.until(() => true, 'the roster');
    await a.until(() => true, 'the greeting');
    assert.equal(a.seen[2].type, 'roster');
    assert.ok(a.seen[2].users.includes('anon'));
    assert.equal(a.seen[3].msg.kind, 'interp');
    assert.equal(a.seen[3].msg.to, 'anon');
    assert.match(a.seen[3].msg.text, /^terminal services: /);
    // A name has one holder across channels: a second nameless client is
    // anon-2; the first, joining elsewhere, is still anon and not greeted again.
    const b = await member();
    assert.equal((await b.join('', 'other')).name, 'anon-2');
    await b.until((m) => m.type === 'msg' && m.msg.kind === 'interp', 'the greeting of a new name');
    assert.equal((await a.join('', 'third')).name, 'anon');
    assert.ok(!(await a.quietFor(300)).some((m) => m.type === 'msg' && m.msg.kind === 'interp'));
    // A message whose lines end in CR LF has the verb "join\r": ignored.
    b.send('join\r\nzed\r\n');
    assert.deepEqual(await b.quietFor(300), []);
  });

  await check('two "ada" in one channel; a chat line reaches both; dm to self once, to another twice', async () => {
    const ada = await member();
    const ada2 = await member();
    assert.equal((await ada.join('ada', 'Team Room!')).channel, 'teamroom');
    assert.equal((await ada2.join('ada', 'teamroom')).name, 'ada-2');
    ada.send('msg\nhello there');
    for (const m of [ada, ada2]) await m.until(isRecord('chat', 'ada', 'hello there'));
    ada.send('dm\nada\nnote to self');
    await ada.until(isRecord('dm', 'ada', 'note to self'));
    assert.ok(!(await ada.quietFor(200)).some(isRecord('dm', 'ada', 'note to self')));
    ada.send('dm\nada-2\npsst');
    await ada.until(isRecord('dm', 'ada', 'psst'));
    await ada2.until(isRecord('dm', 'ada', 'psst'));
    // An addressee longer than any name can be is nobody: nothing is sent.
    ada.send('dm\n' + 'n'.repeat(300) + '\nhuge');
    assert.ok(!(await ada.quietFor(200)).some(isRecord('dm', 'ada', 'huge')));
    // A long line is cut to 4000 bytes, never inside a character.
    ada.send('msg\n' + 'x'.repeat(3999) + '\u00e9tail');
    const cut = await ada2.until(isRecord('chat', 'ada'));
    assert.equal(cut.msg.text, 'x'.repeat(3999));
  });

  await check('">help": an interpq to every client, the reply to the sender only; attach, command, detach', async () => {
    const ann = await member();
    const bob = await member();
    const far = await member();
    await ann.join('ann', 'cmds');
    await bob.join('ben', 'cmds');  // 'bob' is the store check's: a name has one holder
    await far.join('far', 'elsewhere');
    ann.send('msg\n  >help');
    await ann.until(isRecord('chat', 'ann', '  >help'));
    for (const m of [ann, bob, far]) assert.equal((await m.until((x) => x.type === 'interpq')).cmd, 'help');
    const reply = await ann.until(isRecord('interp', 'interp'));
    assert.equal(reply.msg.to, 'ann');
    assert.ok(reply.msg.text.length > 0);
    assert.ok(!(await bob.quietFor(300)).some(isRecord('interp')));

    ann.send('msg\nMW ');
    assert.match((await ann.until(isRecord('interp'))).msg.text, /ATTACHED.*\nM-> $/s);
    ann.send('msg\nhelp');
    assert.equal((await ann.until((x) => x.type === 'interpq')).cmd, 'help');
    assert.match((await ann.until(isRecord('interp'))).msg.text, /\nM-> $/);
    ann.send('msg\nmw');  // while attached, "mw" is a command
    assert.equal((await ann.until((x) => x.type === 'interpq')).cmd, 'mw');
    await ann.until(isRecord('interp'));
    ann.send('msg\nExit');
    const detached = await ann.until(isRecord('interp'));
    assert.match(detached.msg.text, /^terminal detached/);
    assert.ok(!detached.msg.text.endsWith('M-> '));
    // A chat name that is no well-formed caller chats but runs nothing.
    const spaced = await member();
    await spaced.join('ada lovelace', 'cmds');
    spaced.send('msg\n>help');
    await spaced.until(isRecord('interp', 'interp', /^ERROR: the chat name 'ada lovelace' cannot run/));
  });

  await check('a join with the same client key evicts the older connection', async () => {
    const old = await member();
    const fresh = await member();
    const watcher = await member();
    await watcher.join('watcher', 'keys');
    await old.join('eve', 'keys', 'key-1');
    await fresh.join('eve', 'keys', 'key-1');
    await watcher.until(isRecord('leave', 'eve', 'eve left'));
    await watcher.until(isRecord('join', 'eve', 'eve joined'));
    await eventually(() => old.closed !== null, 'the older connection closed', 8000, 50);
  });

  await check('register-bot: a node in /nodes/list while connected, gone when the connection ends', async () => {
    const bot = await member();
    bot.send('register-bot\nscout-r\nclaude\n');
    const joined = await bot.until((m) => m.type === 'joined');
    assert.equal(joined.channel, 'general');
    await bot.until(isRecord('sys', 'server', "remote botnode 'scout-r' registered"));
    assert.match((await httpGet(port, '/nodes/list')).body, /scout-r/);
    bot.close();
    await eventually(async () => !/scout-r/.test((await httpGet(port, '/nodes/list')).body), 'scout-r unlisted', 8000, 50);
  });

  await check('reserved names are refused, except "operator" for the person\'s own page', async () => {
    const m = await member();
    for (const name of ['server', 'MCP', 'mw', 'console']) {
      const answer = await m.join(name);
      assert.equal(answer.type, 'error', name);
      assert.match(answer.error, /reserved/);
    }
    m.send('register-bot\noperator');
    assert.equal((await m.until((x) => x.type === 'error')).type, 'error');
    // A program without browser headers is not the person's page.
    assert.match((await m.join('operator', 'ops')).error, /the name 'operator' is the person's own page only/);
    const named = await member({ origin: `http://127.0.0.1:${port}` });
    assert.equal(named.refusedWith, 403, 'an Origin without the page key');
    const page = await member({ headers: await ownPageHeaders(port) });
    assert.equal((await page.join('operator', 'ops')).name, 'operator');
  });

  await check('a bound channel turns each line into a memo, commas, braces and "]]>" kept', async () => {
    assert.equal((await httpPost(port, '/dialog/bind?channel=bound&ctx=dlg&topic=talk')).status, 200);
    const m = await member();
    await m.join('quill', 'bound');
    const line = 'plan: a, {b}, c ]]> d';
    m.send('msg\n' + line);
    await m.until(isRecord('chat', 'quill', line));
    await eventually(async () => JSON.parse((await httpPost(port, '/console/exec?bot=cli',
                                                           'memory.retrieve quill, dlg, talk')).body).out.includes(line),
                     'the memo of the line');
  });

  await check('a joined member sees the store: file_edit, vc_ingest during /vc/add, and its lock grant', async () => {
    const bob = await member();
    await bob.join('bob', 'storewatch');
    const project = path.join(root, 'work', 'watched');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'a.txt'), 'one\n');
    const added = await httpPost(port, `/vc/add?dir=${encodeURIComponent(project)}`);
    assert.equal(added.status, 200, added.body);
    await bob.until((m) => m.type === 'vc_ingest' && m.dir === project, 'vc_ingest', 30000);
    const asBob = async (line) => ({ body: JSON.parse((await httpPost(port, '/console/exec?bot=bob', line)).body).out });
    assert.match((await asBob('fsvctl:checkout <path>a.txt</path>')).body, /^OK: checked out a\.txt/);
    assert.match((await asBob('fsvctl:checkin <path>a.txt</path><content>two</content>')).body, /^OK: checked in a\.txt/);
    await bob.until((m) => m.type === 'file_edit' && m.path.endsWith('a.txt'), 'file_edit', 10000);
    // Locks belong to the store's author: the person names bob, who hands
    // the lock to carol, queues for it, and gets it back by a check-in. The
    // grant is a direct message on his socket.
    const asCli = async (line) => JSON.parse((await httpPost(port, '/console/exec?bot=cli', line)).body).out;
    assert.equal(await asCli('fssys:author bob'), 'OK: author = bob');
    assert.match((await asBob('fsvctl:checkout <path>a.txt</path>')).body, /^OK: checked out a\.txt/);
    assert.match((await asBob('fslock:transfer a.txt carol')).body, /^OK: transferred lock on a\.txt to carol/);
    assert.match((await asBob('fsvctl:checkout <path>a.txt</path>')).body, /queued for the lock/);
    assert.match((await asBob('fsvctl:checkin <path>a.txt</path><content>x</content><dirty>true</dirty>')).body,
                 /OK: checked in a\.txt/);
    await bob.until(isRecord('dm', 'server', "grant: 'a.txt' is now checked out to you"), 'the grant', 10000);
  });

  await check('from the network: refused without chat.pw; with one, password joins chat and runs nothing', async () => {
    assert.equal((await member(outside)).refusedWith, 403);
    writeFixture(root, 'config/chat.pw', 's3cret\n');
    // The channel is opened to peers from outside.
    const settings = path.join(root, 'conf', 'config', 'Marrowin.cfg');
    fs.mkdirSync(path.dirname(settings), { recursive: true, mode: 0o700 });
    fs.writeFileSync(settings, 'chat.openchannels = net\n');
    const local = await member();
    await local.join('homebody', 'net');
    // A wrong or missing password ends its connection (close 1008).
    for (const password of ['wrong', undefined]) {
      const guesser = await member(outside);
      assert.equal(guesser.refusedWith, undefined);
      assert.deepEqual(await guesser.join('guest', 'net', '', password),
                       { type: 'error', error: 'password required to join this chat server' });
      if (guesser.closed === null) await new Promise((resolve) => guesser.ws.once('close', resolve));
      assert.equal(guesser.closed, 1008);
    }
    const guest = await member(outside);
    assert.equal((await guest.join('guest', 'net', '', 's3cret')).name, 'guest');
    assert.equal((await guest.join('operator', 'net', '', 's3cret')).type, 'error');
    guest.send('msg\n>help');
    await local.until(isRecord('chat', 'guest', '>help'));
    guest.send('msg\nmw');
    await local.until(isRecord('chat', 'guest', 'mw'));
    const seen = await guest.quietFor(500);
    assert.ok(!seen.some((x) => x.type === 'interpq' || isRecord('interp')(x)), JSON.stringify(seen));
    guest.send('register-bot\nspy');
    assert.equal((await guest.until((x) => x.type === 'error')).error, 'password required to register on this chat server');
    fs.rmSync(path.join(dotDir(root), 'config', 'chat.pw'));
    fs.rmSync(settings);
  });
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  for (const m of open) m.close();
  resident.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
