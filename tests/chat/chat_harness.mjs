// What the chat's node tests share: a resident in a temporary workspace,
// npm "ws" members whose every push is kept in order, and small HTTP calls.
// Peers from 127.0.0.2 stand for the network (MW_TEST_NARROW_LOOPBACK=1).
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import WebSocket from 'ws';
export { freePort } from '../free_port.mjs';

// A temporary root with home, run, work and conf folders; the workspace's
// ".Marrowin" is the data root's (--conf).
export function makeRoot(prefix) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const folder of ['home', 'run', 'work', 'conf']) fs.mkdirSync(path.join(root, folder), { mode: 0o700 });
  return root;
}

export function dotDir(root) { return path.join(root, 'conf', '.Marrowin'); }

export function writeFixture(root, relative, bytes, mode = 0o600) {
  const file = path.join(dotDir(root), relative);
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  fs.writeFileSync(file, bytes, { mode });
  fs.chmodSync(file, mode);
  return file;
}

// Up once /health answers and the callsign list it serves is this
// workspace's (a marker written before the start): a port picked a moment
// ago may have gone to another test's resident meanwhile.
export async function startResident(mw, root, port, extraEnv = {}) {
  const marker = `marker-${process.pid}-${port}`;
  writeFixture(root, 'config/bot.cfg', `${marker}\n`);
  const child = spawn(mw, ['boot', '--port', String(port), '--conf', path.join(root, 'conf')], {
    stdio: 'ignore', cwd: path.join(root, 'work'),
    env: { PATH: process.env.PATH, MW_TEST_RUN: process.env.MW_TEST_RUN,
        HOME: path.join(root, 'home'), XDG_RUNTIME_DIR: path.join(root, 'run'),
           MW_TEST_NARROW_LOOPBACK: '1', ...extraEnv },
  });
  for (const deadline = Date.now() + 60000; Date.now() < deadline;) {
    try {
      const bots = await fetch(`http://127.0.0.1:${port}/console/bots`);
      if (bots.ok && (await bots.text()).includes(marker)) return child;
    } catch {}
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  child.kill('SIGKILL');
  throw new Error('the resident did not come up (or another one holds the port)');
}

// A wait never gives up before a minute: on a loaded two-core machine a
// resident or a spawned bot may take many seconds to answer, and a wait
// that ends early only turns a slow machine into a failure. A passing test
// waits no longer for it.
export const patience = (ms) => Math.max(ms, 60000);

// One WebSocket connection; every message parsed and kept in order.
export class Member {
  static async open(port, options = {}) {
    const member = new Member(new WebSocket(`ws://127.0.0.1:${port}/chat`, options));
    await new Promise((resolve, reject) => {
      member.ws.once('open', resolve);
      member.ws.once('unexpected-response', (request, response) => {
        member.refusedWith = response.statusCode;
        resolve();
      });
      member.ws.once('error', reject);
    });
    return member;
  }

  constructor(ws) {
    this.ws = ws;
    this.seen = [];   // every message so far
    this.cursor = 0;  // where the next until() starts looking
    this.closed = null;
    this.wake = null;
    ws.on('message', (data) => {
      this.seen.push(JSON.parse(String(data)));
      if (this.wake) this.wake();
    });
    ws.on('close', (code) => {
      this.closed = code;
      if (this.wake) this.wake();
    });
  }

  send(text) { this.ws.send(text); }

  // The first message from the cursor on that satisfies the test; the
  // cursor moves past it. Fails after the time-out.
  async until(test, label = 'a message', ms = 5000) {
    const deadline = Date.now() + patience(ms);
    for (;;) {
      for (let i = this.cursor; i < this.seen.length; ++i) {
        if (test(this.seen[i])) {
          this.cursor = i + 1;
          return this.seen[i];
        }
      }
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${label}; seen ${JSON.stringify(this.seen.slice(this.cursor))}`);
      await new Promise((resolve) => {
        this.wake = resolve;
        setTimeout(resolve, Math.min(left, 100));
      });
    }
  }

  // The messages that arrive within ms from the cursor on (the cursor moves to the end).
  async quietFor(ms) {
    await new Promise((resolve) => setTimeout(resolve, ms));
    const got = this.seen.slice(this.cursor);
    this.cursor = this.seen.length;
    return got;
  }

  async join(name, channel = '', key = '', password = undefined) {
    let text = `join\n${name}\n${channel}\n${key}`;
    if (password !== undefined) text += `\n${password}`;
    this.send(text);
    return this.until((m) => m.type === 'joined' || m.type === 'error', 'joined');
  }

  close() { this.ws.terminate(); }
}

export const isRecord = (kind, from, text) => (m) =>
  m.type === 'msg' && m.msg.kind === kind && (from === undefined || m.msg.from === from) &&
  (text === undefined || (text instanceof RegExp ? text.test(m.msg.text) : m.msg.text === text));

export async function httpGet(port, target) {
  const response = await fetch(`http://127.0.0.1:${port}${target}`);
  return { status: response.status, body: await response.text() };
}

// One request from a chosen local address (127.0.0.2 plays the network):
// the status code and the body.
export function rawRequest(port, method, target, localAddress, body = '') {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1', localAddress });
    let received = '';
    socket.on('connect', () => socket.write(`${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n` +
                                            `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`));
    socket.on('data', (data) => { received += String(data); });
    socket.on('close', () => {
      const status = Number((/^HTTP\/1\.1 (\d+)/.exec(received) || [])[1] || 0);
      resolve({ status, body: received.slice(received.indexOf('\r\n\r\n') + 4) });
    });
    socket.on('error', () => resolve({ status: 0, body: '' }));
  });
}

export async function httpPost(port, target, body = '') {
  const response = await fetch(`http://127.0.0.1:${port}${target}`, { method: 'POST', body });
  return { status: response.status, body: await response.text() };
}

// The truthy value test() gives, asked every `every` ms; fails after ms.
export async function eventually(test, label, ms = 8000, every = 100) {
  const deadline = Date.now() + patience(ms);
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out: ${label}`);
    await new Promise((resolve) => setTimeout(resolve, every));
  }
}

// A bot's inbox.log in the workspace of the root ("" when it has none).
export function inboxOf(root, bot) {
  try { return fs.readFileSync(path.join(dotDir(root), 'bots', bot, 'inbox.log'), 'utf8'); } catch { return ''; }
}

export async function check(label, body) {
  await body();
  console.log(`ok - ${label}`);
}
