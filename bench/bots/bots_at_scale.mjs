// Bots and terminals at scale, against tmux panes running the same program.
//
//   node bench/bots/bots_at_scale.mjs <path to mw> [counts, default "100,1000"] [rounds, default 1]
//
// For each count N, a fresh resident (its launch line in spawn.cfg is
// "/bin/sleep 100000", a trivial command) and a fresh tmux server:
// - memory: the resident's RSS growth per bot after N POST /bots/spawn, and
//   per terminal after N POST /term/open of the same command, against the
//   tmux server's RSS growth per pane after N `tmux new-window` of it. One
//   kept-alive HTTP connection carries every request, so one server thread
//   serves them all and no idle connection thread is counted; a warm-up bot
//   and terminal are started and ended first (one-time costs: reaper thread,
//   guard, log folder, channel).
// - despawn: paired, alternating one mw despawn (then one terminal close)
//   with one `tmux kill-pane`, each timed from the request to the program
//   no longer running (ended: a zombie or gone) and to its /proc entry gone
//   (reaped); medians and p90, and CPU per operation (the resident's, against
//   the tmux server's plus the tmux client's).
// - survivors: every program started must be gone after the runs.
// Figures go with the load average (the machine is shared).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { cpuMs, load, now, readOr, rssKb, sleep, startResident, threads } from '../lib/servers.mjs';

const mw = path.resolve(process.argv[2]);
const counts = (process.argv[3] || '100,1000').split(',').map(Number);
const rounds = Number(process.argv[4] || 1);
const sleepLine = '/bin/sleep 100000';

const state = (pid) => /^State:\s+(\S)/m.exec(readOr(`/proc/${pid}/status`))?.[1] || '';
const running = (pid) => { const s = state(pid); return s !== '' && s !== 'Z' && s !== 'X'; };
const present = (pid) => fs.existsSync(`/proc/${pid}`);
function pct(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}
async function waitUntil(test, limitMs = 30000) {
  const until = now() + limitMs;
  while (!test()) {
    if (now() > until) throw new Error('timed out');
    await sleep(0.2);
  }
}
// Busy wait (no timer granularity) for the short waits that are timed.
function spinUntil(test, limitMs = 30000) {
  const until = now() + limitMs;
  while (!test()) if (now() > until) throw new Error('timed out');
}

// A resident whose spawned bots run the trivial command.
class Resident {
  async start() {
    this.server = await startResident(mw, { spawnLine: sleepLine });
    this.pid = this.server.pid;
  }
  request(method, target, body = '') { return this.server.request(method, target, body); }
  async spawnBot(name) {
    const answer = JSON.parse(await this.request('POST', `/bots/spawn?name=${name}`));
    if (!answer.ok) throw new Error(answer.message);
    return Number(/\(pid (\d+)\)/.exec(answer.message)[1]);
  }
  async openTerminal() {
    const answer = JSON.parse(await this.request('POST', `/term/open?cmd=${encodeURIComponent(sleepLine)}`));
    if (!answer.ok) throw new Error(answer.error);
    return answer.id;
  }
  // The program of each terminal, by its id: the resident's child whose
  // marker "MARROWIN_TERMINAL=<resident>:<n>" numbers it as the id "t<n>"
  // does (every open here succeeds at once).
  terminalPids() {
    const pids = new Map();
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      const stat = readOr(`/proc/${entry}/stat`);
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) !== this.pid) continue;
      const marker = new RegExp(`MARROWIN_TERMINAL=${this.pid}:(\\d+)`).exec(readOr(`/proc/${entry}/environ`));
      if (marker) pids.set(`t${marker[1]}`, Number(entry));
    }
    return pids;
  }
  async stop() {
    if (this.server) await this.server.stop();
  }
}

class Tmux {
  constructor(dir) {
    this.socket = path.join(dir, 'tmux.sock');
    this.env = { ...process.env, HOME: path.join(dir, 'home') };
  }
  run(...args) { return execFileSync('tmux', ['-S', this.socket, '-f', '/dev/null', ...args], { env: this.env, encoding: 'utf8' }); }
  start() {
    this.run('new-session', '-d', '-s', 'bench', '-x', '120', '-y', '30', 'sleep 100000');
    this.pid = Number(this.run('display-message', '-p', '#{pid}').trim());
  }
  open() {
    return this.run('new-window', '-d', '-t', 'bench', '-P', '-F', '#{pane_id} #{pane_pid}', sleepLine).trim().split(' ');
  }
  stop() { try { this.run('kill-server'); } catch {} }
}

// Every marked or pane program still running.
function leftovers(pids) { return pids.filter(running).length; }

// A failed run still ends its resident (and with it every bot and
// terminal) and its tmux server.
async function runCount(count, round) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_bots_scale_'));
  const resident = new Resident();
  const tmux = new Tmux(dir);
  try {
    return await measure(count, round, resident, tmux, dir);
  } finally {
    tmux.stop();
    await resident.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function measure(count, round, resident, tmux, dir) {
  await resident.start();
  fs.mkdirSync(path.join(dir, 'home'), { recursive: true });
  tmux.start();
  const out = { count, round, loadStart: load() };

  // Warm-up: one bot and one terminal started and ended.
  const warmPid = await resident.spawnBot('warm');
  await resident.request('POST', '/bots/despawn?name=warm');
  await waitUntil(() => !present(warmPid));
  const warmTerm = await resident.openTerminal();
  await resident.request('POST', `/term/close?id=${warmTerm}`);
  await waitUntil(() => resident.terminalPids().size === 0);
  await sleep(500);

  // Bots.
  const base = { rss: rssKb(resident.pid), threads: threads(resident.pid) };
  const names = Array.from({ length: count }, (_, i) => `b${String(i + 1).padStart(4, '0')}`);
  const botPids = [];
  let t0 = now();
  for (const name of names) botPids.push(await resident.spawnBot(name));
  out.spawnMsPerBot = (now() - t0) / count;
  await sleep(500);
  const withBots = { rss: rssKb(resident.pid), threads: threads(resident.pid) };
  // Terminals.
  const termIds = [];
  t0 = now();
  for (let i = 0; i < count; i++) termIds.push(await resident.openTerminal());
  out.openMsPerTerminal = (now() - t0) / count;
  await sleep(500);
  const withTerms = { rss: rssKb(resident.pid), threads: threads(resident.pid) };
  const termPids = resident.terminalPids();
  // tmux panes.
  const tmuxBase = rssKb(tmux.pid);
  const panes = [];
  t0 = now();
  for (let i = 0; i < count; i++) panes.push(tmux.open());
  out.newWindowMsPerPane = (now() - t0) / count;
  await sleep(500);
  const tmuxLoaded = rssKb(tmux.pid);
  out.botKb = (withBots.rss - base.rss) / count;
  out.botThreads = (withBots.threads - base.threads) / count;
  out.terminalKb = (withTerms.rss - withBots.rss) / count;
  out.terminalThreads = (withTerms.threads - withBots.threads) / count;
  out.paneKb = (tmuxLoaded - tmuxBase) / count;

  // Paired ends: one despawn, one close, one kill-pane, in turn.
  const despawn = { ended: [], reaped: [] }, close = { ended: [], reaped: [] }, kill = { ended: [], reaped: [] };
  let residentCpuBots = 0, residentCpuTerms = 0, tmuxCpu = 0;
  const order = [...termIds.keys()];
  for (const i of order) {
    let cpu = cpuMs(resident.pid);
    t0 = now();
    await resident.request('POST', `/bots/despawn?name=${names[i]}`);
    spinUntil(() => !running(botPids[i]));
    despawn.ended.push(now() - t0);
    spinUntil(() => !present(botPids[i]));
    despawn.reaped.push(now() - t0);
    residentCpuBots += cpuMs(resident.pid) - cpu;

    const termPid = termPids.get(termIds[i]);
    cpu = cpuMs(resident.pid);
    t0 = now();
    await resident.request('POST', `/term/close?id=${termIds[i]}`);
    if (termPid) {
      spinUntil(() => !running(termPid));
      close.ended.push(now() - t0);
      spinUntil(() => !present(termPid));
      close.reaped.push(now() - t0);
    }
    residentCpuTerms += cpuMs(resident.pid) - cpu;

    const [paneId, panePid] = panes[i];
    cpu = cpuMs(tmux.pid) + cpuMs(process.pid, true) - cpuMs(process.pid);
    t0 = now();
    tmux.run('kill-pane', '-t', paneId);
    spinUntil(() => !running(Number(panePid)));
    kill.ended.push(now() - t0);
    spinUntil(() => !present(Number(panePid)));
    kill.reaped.push(now() - t0);
    tmuxCpu += cpuMs(tmux.pid) + cpuMs(process.pid, true) - cpuMs(process.pid) - cpu;
  }
  out.despawn = despawn;
  out.close = close;
  out.kill = kill;
  out.cpuPerDespawn = residentCpuBots / count;
  out.cpuPerClose = residentCpuTerms / count;
  out.cpuPerKill = tmuxCpu / count;
  out.loadEnd = load();
  await sleep(300);
  out.survivors = leftovers([...botPids, ...termPids.values(), ...panes.map(([, pid]) => Number(pid))]);
  return out;
}

const f = (v) => v.toFixed(1);
const row = (label, values) => `  ${label.padEnd(30)} p50 ${f(pct(values, 50)).padStart(7)} ms  p90 ${f(pct(values, 90)).padStart(7)} ms`;
for (let round = 1; round <= rounds; round++) {
  for (const count of counts) {
    const r = await runCount(count, round);
    console.log(`N=${count} round ${round}  load ${r.loadStart} -> ${r.loadEnd}`);
    console.log(`  memory per bot       ${f(r.botKb)} kB RSS (${r.botThreads.toFixed(2)} threads)   spawn ${f(r.spawnMsPerBot)} ms`);
    console.log(`  memory per terminal  ${f(r.terminalKb)} kB RSS (${r.terminalThreads.toFixed(2)} threads)   open ${f(r.openMsPerTerminal)} ms`);
    console.log(`  memory per tmux pane ${f(r.paneKb)} kB RSS   new-window ${f(r.newWindowMsPerPane)} ms`);
    console.log(row('despawn -> ended', r.despawn.ended));
    console.log(row('despawn -> reaped', r.despawn.reaped));
    console.log(row('term close -> ended', r.close.ended));
    console.log(row('term close -> reaped', r.close.reaped));
    console.log(row('tmux kill-pane -> ended', r.kill.ended));
    console.log(row('tmux kill-pane -> reaped', r.kill.reaped));
    console.log(`  CPU per despawn ${f(r.cpuPerDespawn)} ms, per close ${f(r.cpuPerClose)} ms, per kill-pane (server + client) ${f(r.cpuPerKill)} ms`);
    console.log(`  still running after the runs: ${r.survivors}`);
  }
}
