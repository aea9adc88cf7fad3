// What a WebSocket chat member costs the resident, and where it goes.
//
//   node bench/bots/ws_members_memory.mjs <mw> [<other mw> ...] [--members 20,100] [--rounds 3] [--join]
//
// For each round, each count N and each build (the builds take turns, their
// order turned every round, so a pair runs in the same minute): a fresh
// resident; its RSS and mappings read; N members connect to /chat one
// after another and register as bots ("register-bot", what a docked bot's
// bridge sends; --join for a plain "join"), each waited for until it is
// answered; after a short settle the same readings again. Per member:
// the resident's RSS growth, split by /proc/<pid>/smaps into thread stacks
// (a writable mapping with its guard page right below it), malloc arenas
// (a writable mapping at a 64 MiB boundary: glibc's per-thread heaps), the
// main heap and the rest; and threads. Medians over rounds per build and
// count, each with the load average of its run.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { load, now, readOr, sleep, startResident, threads } from '../lib/servers.mjs';

const require = createRequire(path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../tests/package.json'));
const WebSocket = require('ws');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const [value] = args.splice(at, 2).slice(1);
  return value;
};
const join = args.includes('--join');
if (join) args.splice(args.indexOf('--join'), 1);
const counts = option('--members', '20,100').split(',').map(Number);
// --env NAME=VALUE: added to every resident's environment (e.g. a malloc tunable to compare).
const extra = option('--env', '');
const residentEnv = extra === '' ? {} : { [extra.slice(0, extra.indexOf('='))]: extra.slice(extra.indexOf('=') + 1) };
const rounds = Number(option('--rounds', '3'));
const builds = args.map((mw) => path.resolve(mw));
if (builds.length === 0) {
  console.error('usage: ws_members_memory.mjs <mw> [<other mw> ...] [--members 20,100] [--rounds 3] [--join]');
  process.exit(2);
}

const kHeapBoundary = 64 * 1024 * 1024;

// The resident set of the process by kind of mapping, in kB.
function mappings(pid) {
  const text = readOr(`/proc/${pid}/smaps`);
  const sums = { rss: 0, stack: 0, stacks: 0, arena: 0, arenas: 0, heap: 0, rest: 0 };
  let previous = null;
  let current = null;
  const close = () => {
    if (current === null) return;
    const { start, end, perms, name, rss } = current;
    sums.rss += rss;
    if (name === '[heap]') sums.heap += rss;
    else if (name === '' && perms.startsWith('rw') && start % kHeapBoundary === 0 && end - start < kHeapBoundary) {
      sums.arena += rss;
      sums.arenas += 1;
    } else if (name === '' && perms.startsWith('rw') && previous !== null && previous.name === '' &&
               previous.perms.startsWith('---') && previous.end === start) {
      sums.stack += rss;
      sums.stacks += 1;
    } else sums.rest += rss;
    previous = current;
    current = null;
  };
  for (const line of text.split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      close();
      current = { start: Number.parseInt(head[1], 16), end: Number.parseInt(head[2], 16), perms: head[3],
                  name: head[4].trim(), rss: 0 };
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss && current !== null) current.rss = Number(rss[1]);
  }
  close();
  return sums;
}

// Opens one member and waits until the chat has answered its registration.
function member(port, name) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/chat`);
    const timer = setTimeout(() => reject(new Error(`${name}: no answer within 60 s`)), 60000);
    socket.on('error', reject);
    socket.on('open', () => socket.send(join ? `join\n${name}\ngeneral\n` : `register-bot\n${name}\nclaude_code\n`));
    socket.on('message', (data) => {
      const text = data.toString();
      if (text.includes('"type":"error"')) reject(new Error(`${name}: ${text}`));
      if (text.includes('"type":"joined"')) {
        clearTimeout(timer);
        resolve(socket);
      }
    });
  });
}

async function measure(mw, count) {
  const server = await startResident(mw, { env: residentEnv });
  const sockets = [];
  try {
    await sleep(1000);
    const before = { ...mappings(server.pid), threads: threads(server.pid) };
    for (let i = 0; i < count; ++i) sockets.push(await member(server.port, `m${String(i + 1).padStart(3, '0')}`));
    await sleep(1500);
    const after = { ...mappings(server.pid), threads: threads(server.pid) };
    const per = {};
    for (const key of Object.keys(after)) per[key] = (after[key] - before[key]) / count;
    return { per, load: load() };
  } finally {
    for (const socket of sockets) socket.terminate();
    await server.stop();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const results = new Map();  // `${build}|${count}` -> list of runs
const show = (label, per) =>
  `${label} RSS ${per.rss.toFixed(1)} kB/member (stack ${per.stack.toFixed(1)}, arenas ${per.arena.toFixed(1)}, ` +
  `heap ${per.heap.toFixed(1)}, rest ${per.rest.toFixed(1)}), threads ${per.threads.toFixed(2)}, ` +
  `stacks ${per.stacks.toFixed(2)}, arenas ${per.arenas.toFixed(2)} per member`;
const t0 = now();
for (let round = 0; round < rounds; ++round) {
  const order = round % 2 === 0 ? builds : [...builds].reverse();
  for (const count of counts) {
    for (const mw of order) {
      const run = await measure(mw, count);
      const key = `${mw}|${count}`;
      if (!results.has(key)) results.set(key, []);
      results.get(key).push(run);
      console.log(`round ${round + 1} ${count} members ${mw}: ${show('', run.per)} [load ${run.load}]`);
    }
  }
}
console.log(`\nmedians of ${rounds} rounds (${join ? 'join' : 'register-bot'}), ${((now() - t0) / 1000).toFixed(0)} s:`);
for (const count of counts) {
  for (const mw of builds) {
    const runs = results.get(`${mw}|${count}`);
    const per = {};
    for (const key of Object.keys(runs[0].per)) per[key] = median(runs.map((run) => run.per[key]));
    console.log(`${count} members ${mw}:${show('', per)} [loads ${runs.map((run) => run.load.split(' ')[0]).join(', ')}]`);
  }
}
