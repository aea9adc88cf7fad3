// Spawning and ending 20 docked bots through a real resident, against tmux
// running the same bridge command lines.
//
//   node bench/bots/spawn_vs_tmux.mjs <path to mw> [bots, default 20]
//
// Per bot: spawn-to-joined (POST /bots/spawn until the chat shows the bot's
// registration) and despawn-to-reaped (POST /bots/despawn until the
// bridge's process is gone), against `tmux new -d` of the same bridge argv
// (until the same registration) and `tmux kill-pane` (until the pane's
// process is gone). Resident RSS and threads at 0 and N bots against the
// tmux server's (the resident once its idle HTTP threads have ended);
// survivors counted by the worker marker and by pid.
// A stand-in "claude" is first on PATH; no bot is asked anything.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { now, readOr, rssKb, sleep, startResident, threads } from '../lib/servers.mjs';

const require = createRequire(path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../tests/package.json'));
const WebSocket = require('ws');

const mw = path.resolve(process.argv[2]);
const count = Number(process.argv[3] || 20);
// The stand-in "claude" and the tmux socket; the resident has a root of its own.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_bots_bench_'));
fs.mkdirSync(path.join(dir, 'bin'));
fs.writeFileSync(path.join(dir, 'bin/claude'), '#!/bin/sh\necho "stand-in: $2"\n', { mode: 0o755 });
const searchPath = `${path.join(dir, 'bin')}:${process.env.PATH}`;
const server = await startResident(mw, { env: { PATH: searchPath } });
const { port } = server;
const resident = { pid: server.pid };
// tmux runs the bridges with the resident's home and runtime folder.
const env = {
  ...process.env,
  HOME: path.join(server.root, 'home'),
  XDG_RUNTIME_DIR: path.join(server.root, 'run'),
  PATH: searchPath,
};
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;

const alive = (pid) => fs.existsSync(`/proc/${pid}`) && !/^State:\s+Z/m.test(readOr(`/proc/${pid}/status`));
const status = (pid) => ({ rssKb: rssKb(pid), threads: threads(pid) });
function pct(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}
// One request per connection (no kept connection holding a server thread).
const post = (target, body = '') => server.request('POST', target, body, { ownConnection: true });
async function waitUntil(test, limitMs = 60000) {
  const until = now() + limitMs;
  while (!test()) {
    if (now() > until) throw new Error('timed out');
    await sleep(2);
  }
}
// Live processes whose environment carries the marker of this resident.
function marked(residentPid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    if (readOr(`/proc/${entry}/environ`).includes(`MARROWIN_WORKER=${residentPid}:`) && alive(Number(entry)))
      found.push(Number(entry));
  }
  return found;
}

const socket = path.join(dir, 'tmux.sock');
const tmux = (...args) => execFileSync('tmux', ['-S', socket, ...args], { env, encoding: 'utf8' });
// A failed run still ends the tmux server, the resident (and with it its
// bridges) and removes both folders.
try {
  // The observer sees every registration in "general".
  const registered = new Map();
  const observer = new WebSocket(`ws://127.0.0.1:${port}/chat`);
  await new Promise((r) => observer.on('open', r));
  observer.on('message', (data) => {
    const match = /remote botnode '([^']+)' registered/.exec(data.toString());
    if (match) registered.set(match[1], now());
  });
  observer.send('join\nbench-observer\ngeneral\n');
  await sleep(300);

  const names = Array.from({ length: count }, (_, i) => `b${String(i + 1).padStart(2, '0')}`);
  for (const name of names) await post(`/adapters/dock?type=claude_code&name=${name}`, 'exec=--model haiku');
  // Threads that served HTTP requests idle for 30 s before they end: the
  // resident is measured once they have gone.
  const kIdleSettleMs = Number(process.env.SETTLE_MS || 32000);
  await sleep(kIdleSettleMs);
  const before = status(resident.pid);

  const spawnMs = [], despawnMs = [], bridges = new Map();
  let commandLine = '';
  for (const name of names) {
    const t0 = now();
    const answer = JSON.parse(await post(`/bots/spawn?name=${name}`));
    if (!answer.ok) throw new Error(answer.message);
    bridges.set(name, Number(/\(pid (\d+)\)/.exec(answer.message)[1]));
    commandLine = answer.message.slice(answer.message.indexOf('): ') + 3);
    await waitUntil(() => registered.has(name));
    spawnMs.push(registered.get(name) - t0);
  }
  await sleep(kIdleSettleMs);
  const loaded = status(resident.pid);
  for (const name of names) {
    const pid = bridges.get(name);
    const t0 = now();
    await post(`/bots/despawn?name=${name}`);
    await waitUntil(() => !alive(pid));
    despawnMs.push(now() - t0);
  }
  await sleep(300);
  const residentSurvivors = marked(resident.pid).length;

  // tmux: the same bridge argv (bot names t01...), one detached session each.
  tmux('new-session', '-d', '-s', 'idle', 'sleep 100000');
  const tmuxServer = Number(tmux('display-message', '-p', '#{pid}').trim());
  await sleep(300);
  const tmuxBefore = status(tmuxServer);
  const tmuxSpawnMs = [], tmuxKillMs = [], panes = new Map();
  for (const name of names) {
    const bot = name.replace(/^b/, 't');
    const argv = commandLine.replace(/--bot \S+/, `--bot ${bot}`);
    const t0 = now();
    tmux('new-session', '-d', '-s', bot, argv);
    await waitUntil(() => registered.has(bot));
    tmuxSpawnMs.push(registered.get(bot) - t0);
    panes.set(bot, Number(tmux('list-panes', '-t', bot, '-F', '#{pane_pid}').trim()));
  }
  await sleep(500);
  const tmuxLoaded = status(tmuxServer);
  for (const [bot, pid] of panes) {
    const t0 = now();
    tmux('kill-pane', '-t', bot);
    await waitUntil(() => !alive(pid));
    tmuxKillMs.push(now() - t0);
  }
  await sleep(300);
  const tmuxSurvivors = [...panes.values()].filter(alive).length;

  try { tmux('kill-server'); } catch {}
  observer.close();
  await server.stop();
  const afterStop = marked(resident.pid).length;

  const row = (label, values) => `${label.padEnd(34)} p50 ${pct(values, 50).toFixed(1).padStart(7)} ms   p99 ${pct(values, 99).toFixed(1).padStart(7)} ms`;
  console.log(`${count} docked bots, one run`);
  console.log(row('mw spawn -> joined', spawnMs));
  console.log(row('tmux new -d -> joined', tmuxSpawnMs));
  console.log(row('mw despawn -> reaped', despawnMs));
  console.log(row('tmux kill-pane -> gone', tmuxKillMs));
  const perBot = (a, b) => ((b.rssKb - a.rssKb) / count).toFixed(1);
  console.log(`resident RSS ${before.rssKb} -> ${loaded.rssKb} kB (${perBot(before, loaded)} kB/bot), threads ${before.threads} -> ${loaded.threads} (${((loaded.threads - before.threads) / count).toFixed(2)}/bot)`);
  console.log(`tmux server RSS ${tmuxBefore.rssKb} -> ${tmuxLoaded.rssKb} kB (${perBot(tmuxBefore, tmuxLoaded)} kB/bot), threads ${tmuxBefore.threads} -> ${tmuxLoaded.threads}`);
  console.log(`survivors: mw after despawn ${residentSurvivors}, after stop ${afterStop}; tmux after kill-pane ${tmuxSurvivors}`);
} finally {
  try { execFileSync('tmux', ['-S', socket, 'kill-server'], { stdio: 'ignore' }); } catch {}
  await server.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
