// The CPU a server spends closing a terminal: a resident's /term/close
// against tmux's kill-pane, in paired rounds (the sides' order turning from
// round to round, so a loaded machine weighs on both alike).
//
//   node bench/terminal_close_paired.mjs <mw>[,<mw>...] [closes per round, default 20] [rounds, default 5]
//
// Each round opens the same number of interactive shells on both sides
// (bash, no profile or rc files), waits until every one of them has shown its
// prompt, then closes them one after another, each close awaited until the
// shell's process is gone. Reported per side: the server's CPU time
// (utime + stime of /proc/<pid>/stat, all its threads) from before the
// first close until the last shell is gone, divided by the closes; the
// resident's work after a close (its reader and reaper threads) is in it,
// as the tmux server's is. Printed: the medians over rounds, the ratio
// against tmux, the goal (at most 1.5x tmux) and the load average of
// each round. Several mw builds, comma-separated, are measured in the same
// rounds. Not run by ctest.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { cpuMs, load, now, readOr, sleep, startResident } from './lib/servers.mjs';

const args = process.argv.slice(2);
if (args.length < 1) {
  console.error('usage: node bench/terminal_close_paired.mjs <mw>[,<mw>...] [closes per round] [rounds]');
  process.exit(2);
}
const builds = args[0].split(',').map((p) => path.resolve(p));
const closes = Number(args[1] ?? 20);
const rounds = Number(args[2] ?? 5);
const kGoal = 1.5;
const shell = "PS1='ready$ ' exec bash --noprofile --norc";

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_term_close_'));
const env = { PATH: process.env.PATH, HOME: dir, SHELL: '/bin/bash', TERM: 'xterm-256color' };
const socket = path.join(dir, 'tmux.sock');
const tmux = (...words) => execFileSync('tmux', ['-S', socket, '-f', '/dev/null', ...words], { env, encoding: 'utf8' });

const gone = (pid) => !fs.existsSync(`/proc/${pid}`);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
async function waitUntil(test, what, limitMs = 60000) {
  for (const until = now() + limitMs; !(await test());) {
    if (now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(2);
  }
}
// The children of a process now (every thread's list).
function childrenOf(pid) {
  const found = new Set();
  for (const task of fs.readdirSync(`/proc/${pid}/task`))
    for (const child of readOr(`/proc/${pid}/task/${task}/children`).split(' ').filter(Boolean)) found.add(Number(child));
  return found;
}

// One round of a resident: opens, waits for every prompt, closes.
async function mwRound(resident) {
  const request = (method, target, body = '') => resident.request(method, target, body, { ownConnection: true });
  const sessions = [];
  for (let i = 0; i < closes; ++i) {
    const before = childrenOf(resident.pid);
    const { id } = JSON.parse(await request('POST', `/term/open?cmd=${encodeURIComponent(shell)}`));
    if (!id) throw new Error('open failed');
    let pid = 0;
    await waitUntil(() => {
      pid = [...childrenOf(resident.pid)].find((child) => !before.has(child)) ?? 0;
      return pid !== 0;
    }, 'the shell process');
    sessions.push({ id, pid });
  }
  for (const { id } of sessions)
    await waitUntil(async () => JSON.parse(await request('GET', `/term/read?id=${id}&since=0`)).data.includes('ready$'),
                    `the prompt of ${id}`);
  const start = cpuMs(resident.pid);
  for (const { id, pid } of sessions) {
    await request('GET', `/term/close?id=${id}`);
    await waitUntil(() => gone(pid), `the end of ${id}`);
  }
  return (cpuMs(resident.pid) - start) / closes;
}

// One round of tmux: the same shells as windows of a kept session.
async function tmuxRound(server) {
  const panes = [];
  for (let i = 0; i < closes; ++i) {
    const [pane, pid] = tmux('new-window', '-d', '-P', '-F', '#{pane_id} #{pane_pid}', '-t', 'keep', shell).trim().split(' ');
    panes.push({ pane, pid: Number(pid) });
  }
  for (const { pane } of panes)
    await waitUntil(() => tmux('capture-pane', '-p', '-t', pane).includes('ready$'), `the prompt of ${pane}`);
  const start = cpuMs(server);
  for (const { pane, pid } of panes) {
    tmux('kill-pane', '-t', pane);
    await waitUntil(() => gone(pid), `the end of ${pane}`);
  }
  return (cpuMs(server) - start) / closes;
}

const residents = [];
try {
  for (const mw of builds) residents.push(await startResident(mw, { env: { SHELL: '/bin/bash' } }));
  tmux('new-session', '-d', '-s', 'keep', '-x', '120', '-y', '30', 'sleep 100000');
  const tmuxServer = Number(tmux('display-message', '-p', '#{pid}').trim());
  const sides = [
    ...residents.map((resident, k) => ({ label: builds.length > 1 ? `mw[${k}]` : 'mw', run: () => mwRound(resident) })),
    { label: 'tmux kill-pane', run: () => tmuxRound(tmuxServer) },
  ];
  const figures = sides.map(() => []);
  const loads = [];
  await sides[0].run();  // warm-up: pages of both servers faulted in once
  await sides.at(-1).run();
  for (let round = 0; round < rounds; ++round) {
    loads.push(fs.readFileSync('/proc/loadavg', 'utf8').trim());
    for (let k = 0; k < sides.length; ++k) {
      const at = (k + round) % sides.length;
      figures[at].push(await sides[at].run());
    }
  }
  const peer = median(figures.at(-1));
  console.log(`${rounds} rounds of ${closes} closes per side, order turning; server CPU ms per close, medians over rounds`);
  for (const [round, line] of loads.entries()) console.log(`round ${round + 1} /proc/loadavg: ${line}`);
  for (const [k, side] of sides.entries()) {
    const figure = median(figures[k]);
    const byRound = figures[k].map((f) => f.toFixed(1)).join(' ');
    const ratio = k === sides.length - 1 ? '' : `  ${(figure / peer).toFixed(2)}x tmux (goal <= ${kGoal}x)`;
    console.log(`${side.label.padEnd(16)} ${figure.toFixed(2).padStart(7)} ms${ratio}   by round: ${byRound}`);
  }
  console.log(`load average now: ${load()}`);
} finally {
  try { tmux('kill-server'); } catch {}
  for (const resident of residents) await resident.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
