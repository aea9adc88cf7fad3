// The servers a benchmark measures, started the same way by every bench:
// a resident of its own, and a Node peer run as a process that prints its
// port. Also the few /proc readings the benches report beside their
// figures.
//
//   const resident = await startResident(mw, { spawnLine: '/bin/sleep 100000' });
//   await resident.request('POST', '/bots/spawn?name=b1');
//   await resident.stop();
//
// A resident gets a fresh temporary root (home, run, work and its data root
// conf), a free loopback port other than 9999 and an environment of PATH,
// HOME and XDG_RUNTIME_DIR only (plus what `env` adds), so nothing of the
// caller's shell reaches it. A resident that ends before /health answers,
// or never answers, fails the bench at once instead of leaving it to wait
// on nothing. stop() ends it (SIGTERM, SIGKILL after 10 s) and removes its
// root; a second stop() does nothing more.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const now = () => Number(process.hrtime.bigint()) / 1e6;

export function readOr(file) {
  try { return fs.readFileSync(file, 'utf8'); } catch { return ''; }
}
const statusField = (pid, field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(readOr(`/proc/${pid}/status`))?.[1] || 0);
export const rssKb = (pid) => statusField(pid, 'VmRSS');
export const threads = (pid) => statusField(pid, 'Threads');
// utime + stime in ms (and the reaped children's, when asked).
export function cpuMs(pid, children = false) {
  const text = readOr(`/proc/${pid}/stat`);
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  let ticks = Number(fields[11]) + Number(fields[12]);
  if (children) ticks += Number(fields[13]) + Number(fields[14]);
  return (ticks * 1000) / 100;  // USER_HZ
}
export const load = () => os.loadavg().map((v) => v.toFixed(1)).join(' ');

// A free loopback port, never 9999 (the resident a user may be running).
export async function freePort() {
  for (;;) {
    const port = await new Promise((resolve) => {
      const server = net.createServer().listen(0, '127.0.0.1', () => {
        const { port: found } = server.address();
        server.close(() => resolve(found));
      });
    });
    if (port !== 9999) return port;
  }
}

// Options: spawnLine (the data root's spawn.cfg, the command a spawned bot
// runs), env (added to the resident's environment).
export async function startResident(mw, { spawnLine, env = {} } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_bench_'));
  for (const folder of ['home', 'run', 'work', 'conf']) fs.mkdirSync(path.join(root, folder));
  if (spawnLine !== undefined) {
    fs.mkdirSync(path.join(root, 'conf/.Marrowin/config'), { recursive: true });
    fs.writeFileSync(path.join(root, 'conf/.Marrowin/config/spawn.cfg'), `${spawnLine}\n`);
  }
  const port = await freePort();
  const child = spawn(path.resolve(mw), ['boot', '--port', String(port), '--conf', path.join(root, 'conf')], {
    stdio: 'ignore', cwd: path.join(root, 'work'),
    env: { PATH: process.env.PATH, HOME: path.join(root, 'home'), XDG_RUNTIME_DIR: path.join(root, 'run'), ...env },
  });
  let exited = null;
  const exit = new Promise((resolve) => child.on('exit', (code, signal) => { exited = signal || code; resolve(); }));
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const remove = () => fs.rmSync(root, { recursive: true, force: true });
  const resident = {
    port, pid: child.pid, root,
    // One kept-alive connection carries every request, so one server thread
    // serves them all.
    request(method, target, body = '') {
      return new Promise((resolve, reject) => {
        const request = http.request({ host: '127.0.0.1', port, path: target, method, agent,
                                       headers: { 'Content-Length': Buffer.byteLength(body) } }, (answer) => {
          let text = '';
          answer.on('data', (chunk) => { text += chunk; });
          answer.on('end', () => resolve(text));
        });
        request.on('error', reject);
        request.end(body);
      });
    },
    async stop() {
      agent.destroy();
      if (exited === null) {
        child.kill('SIGTERM');
        const killer = setTimeout(() => child.kill('SIGKILL'), 10000);
        await exit;
        clearTimeout(killer);
      }
      remove();
    },
  };
  for (let i = 0; i < 600 && exited === null; ++i) {
    try {
      if ((await resident.request('GET', '/health')).startsWith('{')) return resident;
    } catch {}
    await sleep(50);
  }
  const why = exited === null ? 'did not answer /health within 30 s' : `ended (${exited}) before it answered`;
  await resident.stop();
  throw new Error(`resident ${mw} ${why}`);
}

// A Node peer server (a script that prints its port on standard output),
// ended by stop().
export async function startPeer(script, args = []) {
  const child = spawn(process.execPath, [script, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    child.stdout.once('data', (data) => resolve(Number(String(data))));
    child.once('exit', (code) => reject(new Error(`peer ${script} ended (${code}) before it listened`)));
  });
  return { port, pid: child.pid, stop: async () => { child.kill('SIGKILL'); } };
}
