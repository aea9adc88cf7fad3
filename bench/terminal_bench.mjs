// Terminal throughput and keystroke latency of a real resident.
//
//   node bench/terminal_bench.mjs <path to mw> [megabytes, default 100]
//
// 1. cat of a text file inside a terminal, timed from /term/open until
//    /term/read has returned the end marker, against `script -q -c 'cat F'
//    /dev/null > /dev/null` and a tmux pane running the same cat until it
//    exits, all in one run.
// 2. Keystroke to echo: one byte sent with /term/send?raw=1 to a terminal
//    running `cat`, until /term/read returns its echo (p50, p99): with a
//    new connection per request (as mw mterm), and over kept connections
//    (as the web page's fetch). Beside it the floor: the same byte through
//    `script` running the same `cat`, with no resident at all; on a busy
//    machine the pty's own wake-ups set the tail.
//
// The machine's load average is printed first: figures from a loaded
// machine are not comparable with a quiet one.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const mw = path.resolve(process.argv[2]);
const megabytes = Number(process.argv[3] || 100);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_term_bench_'));
// The 100 MB file and the resident's folder go however the run ends.
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
const file = path.join(dir, 'big.txt');

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const port = server.address().port;
      server.close(() => resolve(port));
    });
  });
}

function request(port, method, target, body = '', agent = false) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, agent,
      headers: { 'Content-Length': Buffer.byteLength(body) } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;

// A text file of lines of printable characters.
const line = 'The quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmnopqrstuvwxyz.\n';
const block = line.repeat(Math.ceil(1048576 / line.length)).slice(0, 1048576);
const fd = fs.openSync(file, 'w');
for (let i = 0; i < megabytes; ++i) fs.writeSync(fd, block);
fs.closeSync(fd);

const port = await freePort();
const conf = path.join(dir, 'conf');
fs.mkdirSync(conf);
const resident = spawn(mw, ['--port', String(port), '--conf', conf, 'boot'], { stdio: 'ignore', cwd: dir });
process.on('exit', () => resident.kill('SIGKILL'));
console.log(`load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')} on ${os.cpus().length} cores`);
let up = false;
for (let i = 0; i < 600 && !up; ++i) {
  try { up = (await request(port, 'GET', '/health')).includes('Marrowin'); } catch {}
  if (!up) await sleep(50);
}
if (!up) throw new Error('the resident did not start');

function median(values) { const s = [...values].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; }

async function mwCat() {
  const start = now();
  const opened = JSON.parse(await request(port, 'POST', '/term/open', `cat '${file}'`));
  let since = 0;
  for (;;) {
    const read = JSON.parse(await request(port, 'GET', `/term/read?id=${opened.id}&since=${since}`));
    since = read.len;
    if (read.data.includes('[session ended, exit 0]')) break;
    if (!read.alive && read.data === '') throw new Error('ended without marker');
  }
  return (now() - start) / 1000;
}

function scriptCat() {
  const start = now();
  execFileSync('sh', ['-c', `script -q -c "cat '${file}'" /dev/null > /dev/null`]);
  return (now() - start) / 1000;
}

function tmuxCat() {
  const socket = `mwbench${process.pid}`;
  const start = now();
  execFileSync('tmux', ['-L', socket, 'new-session', '-d', '-x', '120', '-y', '30', '-s', 'b', `cat '${file}'`]);
  for (;;) {
    try { execFileSync('tmux', ['-L', socket, 'has-session', '-t', 'b'], { stdio: 'ignore' }); } catch { break; }
    execFileSync('sleep', ['0.01']);
  }
  return (now() - start) / 1000;
}

const runs = 3;
const results = { mw: [], script: [], tmux: [] };
for (let i = 0; i < runs; ++i) {
  results.mw.push(await mwCat());
  results.script.push(scriptCat());
  results.tmux.push(tmuxCat());
}
console.log(`cat of ${megabytes} MB in a terminal, median of ${runs} (s): ` +
  `mw ${median(results.mw).toFixed(2)}  script ${median(results.script).toFixed(2)}  tmux ${median(results.tmux).toFixed(2)}`);

// Keystroke to echo.
const keystrokes = 300;
function percentiles(what, latencies) {
  latencies.sort((a, b) => a - b);
  console.log(`keystroke to echo ${what} (ms): p50 ${latencies[Math.floor(latencies.length / 2)].toFixed(2)}  ` +
    `p99 ${latencies[Math.floor(latencies.length * 0.99)].toFixed(2)}  max ${latencies.at(-1).toFixed(2)}`);
}

const echo = JSON.parse(await request(port, 'POST', '/term/open', 'stty raw -echo; cat'));
await sleep(300);
async function mwEcho(agent) {
  let since = JSON.parse(await request(port, 'GET', `/term/read?id=${echo.id}&since=0`, '', agent)).len;
  const latencies = [];
  for (let i = 0; i < keystrokes; ++i) {
    const start = now();
    await request(port, 'POST', `/term/send?id=${echo.id}&raw=1`, 'k', agent);
    for (;;) {
      const read = JSON.parse(await request(port, 'GET', `/term/read?id=${echo.id}&since=${since}`, '', agent));
      if (read.len > since) { since = read.len; break; }
    }
    latencies.push(now() - start);
  }
  return latencies;
}

async function ptyFloorEcho() {
  const child = spawn('script', ['-q', '-c', 'stty raw -echo; echo ready; cat', '/dev/null'],
    { stdio: ['pipe', 'pipe', 'ignore'] });
  let seen = '';
  let wake = null;
  child.stdout.on('data', (d) => { seen += d.toString(); if (wake) { const w = wake; wake = null; w(); } });
  const until = async (text) => { while (!seen.includes(text)) await new Promise((r) => { wake = r; }); };
  await until('ready');
  await sleep(300);
  const latencies = [];
  for (let i = 0; i < keystrokes; ++i) {
    seen = '';
    const start = now();
    child.stdin.write('k');
    await until('k');
    latencies.push(now() - start);
  }
  child.kill('SIGKILL');
  return latencies;
}

percentiles('over /term/send and /term/read, a connection per request', await mwEcho(false));
const kept = new http.Agent({ keepAlive: true, maxSockets: 1 });
percentiles('over /term/send and /term/read, kept connections', await mwEcho(kept));
kept.destroy();
percentiles('floor: through script, no resident', await ptyFloorEcho());

await request(port, 'GET', `/term/close?id=${echo.id}`);
resident.kill('SIGTERM');
await new Promise((r) => resident.on('exit', r));
fs.rmSync(dir, { recursive: true, force: true });
