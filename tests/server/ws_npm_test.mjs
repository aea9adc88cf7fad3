// The npm "ws" client (8.x) and raw sockets against a real resident: the
// handshake (the protocol's sample key, a frame inside the handshake's
// packet), fragments with a ping between them, the 1 MiB
// frame limit, the close answers, and who is refused at the handshake (a
// foreign page's Origin, our Origin without the page key; a peer from the
// network while no chat password is
// set, played from 127.0.0.2 with MW_TEST_NARROW_LOOPBACK=1).
// Usage: node ws_npm_test.mjs <path of mw>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import WebSocket from 'ws';
import { freePort } from '../free_port.mjs';
import { ownPageHeaders } from '../page_key.mjs';

const mw = path.resolve(process.argv[2]);
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_ws_npm_'));
for (const folder of ['home', 'run', 'work']) fs.mkdirSync(path.join(root, folder), { mode: 0o700 });
// Each client joins a channel of its own; then a direct message to itself
// comes back exactly once.
const joinedAs = (name) => `{"type":"joined","channel":"${name}","name":"${name}"`;
const isSelfDm = (data, name) => String(data).includes(`"kind":"dm","from":"${name}","to":"${name}"`);
const kMiB = 1 << 20;

async function startResident(port) {
  const child = spawn(mw, ['boot', '--port', String(port), '--conf', path.join(root, 'conf')], {
    stdio: 'ignore', cwd: path.join(root, 'work'),
    env: { PATH: process.env.PATH, MW_TEST_RUN: process.env.MW_TEST_RUN,
        HOME: path.join(root, 'home'), XDG_RUNTIME_DIR: path.join(root, 'run'),
           MW_TEST_NARROW_LOOPBACK: '1' },
  });
  for (let i = 0; i < 600; ++i) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/health`)).ok) return child;
    } catch {}
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  child.kill('SIGKILL');
  throw new Error('the resident did not come up');
}

// Every event of the socket, queued from the moment it is made: ws emits
// several events from one chunk synchronously, before an await resumes.
const kEvents = ['open', 'unexpected-response', 'error', 'message', 'pong', 'close'];
function track(ws) {
  ws.queue = [];
  ws.waiting = null;
  for (const name of kEvents) {
    ws.on(name, (...args) => {
      ws.queue.push({ name, args });
      if (ws.waiting) ws.waiting();
    });
  }
  return ws;
}

// The next queued event among the names given (others are skipped).
async function next(ws, ...names) {
  for (;;) {
    const index = ws.queue.findIndex((event) => names.includes(event.name));
    if (index >= 0) return ws.queue.splice(0, index + 1).pop();
    await new Promise((resolve) => { ws.waiting = resolve; });
  }
}

async function open(url, options) {
  const ws = track(new WebSocket(url, options));
  const event = await next(ws, 'open', 'unexpected-response', 'error');
  return { ws, event };
}

// Raw bytes to the port; everything that comes back until the server
// closes or `until` says enough.
function raw(port, bytes, until = () => false, localAddress = undefined) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1', localAddress });
    let received = Buffer.alloc(0);
    socket.on('connect', () => socket.write(bytes));
    socket.on('data', (data) => {
      received = Buffer.concat([received, data]);
      if (until(received)) {
        socket.destroy();
        resolve(received);
      }
    });
    socket.on('close', () => resolve(received));
    socket.on('error', () => resolve(received));
  });
}

function maskedText(text) {
  const payload = Buffer.from(text);
  const key = Buffer.from([1, 2, 3, 4]);
  const masked = Buffer.from(payload.map((byte, i) => byte ^ key[i % 4]));
  return Buffer.concat([Buffer.from([0x81, 0x80 | payload.length]), key, masked]);
}

async function check(label, body) {
  await body();
  console.log(`ok - ${label}`);
}

const port = await freePort();
const resident = await startResident(port);
const url = `ws://127.0.0.1:${port}/chat`;
let failed = false;
try {
  await check('the sample key, and a frame in the handshake packet is answered', async () => {
    const head = 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
                 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n';
    const answer = await raw(port, Buffer.concat([Buffer.from(head), maskedText('join\nnpm1\nnpm1')]),
                             (got) => got.includes(Buffer.from(joinedAs('npm1'))));
    const text = answer.toString('latin1');
    assert.match(text, /^HTTP\/1\.1 101 Switching Protocols\r\n/);
    assert.match(text, /\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK\+xOo=\r\n/);
    assert.ok(text.includes(joinedAs('npm1')));
  });

  await check('messages, fragments around a ping, a 1 MiB frame, a close echoed', async () => {
    const { ws, event } = await open(url);
    assert.equal(event.name, 'open');
    ws.send('join\nnpm2\nnpm2');
    assert.ok(String((await next(ws, 'message')).args[0]).startsWith(joinedAs('npm2')));
    for (let i = 0; i < 3; ++i) await next(ws, 'message');  // join record, roster, greeting
    ws.send('dm\nnpm2\nhello');
    assert.ok(isSelfDm((await next(ws, 'message')).args[0], 'npm2'));

    ws.send('dm\nnpm2\none ', { fin: false });
    ws.send('two ', { fin: false });
    ws.ping('p1');
    ws.send('three', { fin: true });
    const pong = await next(ws, 'pong', 'message');
    assert.equal(pong.name, 'pong');
    assert.equal(String(pong.args[0]), 'p1');
    assert.ok(isSelfDm((await next(ws, 'message')).args[0], 'npm2'));

    const prefix = Buffer.from('dm\nnpm2\n');
    ws.send(Buffer.concat([prefix, Buffer.alloc(kMiB - prefix.length, 0x61)]));
    assert.ok(isSelfDm((await next(ws, 'message')).args[0], 'npm2'));

    ws.close(1001, 'going');
    const closed = await next(ws, 'close');
    assert.equal(closed.args[0], 1001);
  });

  await check('a frame of 1 MiB + 1 is refused with close 1009', async () => {
    const { ws } = await open(url);
    ws.send(Buffer.alloc(kMiB + 1, 0x61));
    const closed = await next(ws, 'close');
    assert.equal(closed.args[0], 1009);
  });

  await check('a version other than 13 is told the version spoken', async () => {
    const old = await open(url, { protocolVersion: 8 });
    assert.equal(old.event.name, 'unexpected-response');
    assert.equal(old.event.args[1].statusCode, 426);
    assert.equal(old.event.args[1].headers['sec-websocket-version'], '13');
  });

  await check('a foreign page and a peer from the network are refused at the handshake', async () => {
    const foreign = await open(url, { origin: 'http://evil.example' });
    assert.equal(foreign.event.name, 'unexpected-response');
    assert.equal(foreign.event.args[1].statusCode, 403);
    const named = await open(url, { origin: `http://127.0.0.1:${port}` });
    assert.equal(named.event.name, 'unexpected-response', 'our Origin without the page key');
    assert.equal(named.event.args[1].statusCode, 403);
    const own = await open(url, { headers: await ownPageHeaders(port) });
    assert.equal(own.event.name, 'open');
    own.ws.terminate();
    const outside = await open(url, { localAddress: '127.0.0.2' });
    assert.equal(outside.event.name, 'unexpected-response');
    assert.equal(outside.event.args[1].statusCode, 403);
  });
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  resident.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
