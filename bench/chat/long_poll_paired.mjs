// Long-poll wake latency, paired: 100 readers wait on mw's /chat/next (a
// real resident on a free loopback port) and on a minimal Node long-poll
// server; one writer says a line; the latency of each reader is its
// answer's arrival minus the say's start. Rounds alternate between the two
// servers (which goes first alternates too), so both see the same load.
// The readers are spread over worker threads (one event loop reading 100
// answers is itself milliseconds of the figure). Reports, per server, the
// median over rounds of each round's p50 and p99, the p99 of all latencies,
// the server's CPU time per round (from /proc), and the load average.
// Several builds of mw, comma-separated, are each a side of their own (a
// change against its base): every round visits every side, in an order
// that turns each round.
// Usage: node long_poll_paired.mjs <path of mw>[,<path of mw>...] [rounds=30] [readers=100] [threads=4]
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';
import { cpuMs, now, sleep, startPeer, startResident } from '../lib/servers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const mws = process.argv[2].split(',').map((file) => path.resolve(file));
const rounds = Number(process.argv[3] ?? 30);
const readers = Number(process.argv[4] ?? 100);
const threads = Number(process.argv[5] ?? 4);
const warmup = 3;
const agent = new http.Agent({ keepAlive: false, maxSockets: 1000 });

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const median = (values) => percentile(values, 50);

function post(port, target, body) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, path: target, method: 'POST', agent }, (response) => {
      response.resume();
      response.on('end', resolve);
    });
    request.on('error', reject);
    request.end(body);
  });
}

function startReaders(port, isMw, tag) {
  const share = Math.ceil(readers / threads);
  return Array.from({ length: threads }, (_, w) => new Worker(path.join(here, 'long_poll_reader.mjs'), {
    workerData: {
      port, isMw,
      names: Array.from({ length: Math.min(share, readers - w * share) }, (_, i) => `${tag}${w * share + i}`),
    },
  }));
}

// Asks a worker for a round: resolves `sent` once its polls have left and
// `done` with their arrivals; `polled` hears of every later poll (one that
// follows an answer without the marker: a join, a roster, a heartbeat).
function ask(worker, marker, polled) {
  let sent, done;
  const result = { sent: new Promise((resolve) => { sent = resolve; }), done: new Promise((resolve) => { done = resolve; }) };
  const listen = (message) => {
    if (message.sent) return sent();
    if (message.polled) return polled();
    worker.off('message', listen);
    done(message.arrivals);
  };
  worker.on('message', listen);
  worker.postMessage({ marker });
  return result;
}

async function peerWaiting(port) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: '/waiting', agent }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve(Number(body)));
    }).on('error', reject);
  });
}

// One round: every reader polls until an answer holds the marker; the say
// goes once every poll has left its reader and had time to be waiting: 200
// ms after the last poll left (a poll sent again after an answer without
// the marker, such as the resident's heartbeat, restarts the wait), and for
// the peer, once it says all of them wait.
async function round(side, marker) {
  let lastPoll = 0;
  const replies = side.workers.map((worker) => ask(worker, marker, () => { lastPoll = now(); }));
  await Promise.all(replies.map((reply) => reply.sent));
  lastPoll = Math.max(lastPoll, now());
  while (now() - lastPoll < 200) await sleep(200 - (now() - lastPoll));
  if (!side.isMw)
    for (let i = 0; i < 500 && (await peerWaiting(side.server.port)) < readers; ++i) await sleep(10);
  const cpuBefore = cpuMs(side.server.pid);
  const start = now();
  await post(side.server.port, side.isMw ? '/chat/say?bot=speaker&channel=lp' : '/say', marker);
  const latencies = [];
  for (const arrivals of await Promise.all(replies.map((reply) => reply.done)))
    latencies.push(...arrivals.map((at) => at - start));
  return { latencies, cpu: cpuMs(side.server.pid) - cpuBefore };
}

const trace = (...a) => { if (process.env.BENCH_TRACE) console.error(...a); };
const sides = [];
const servers = mws.map((mw, i) => [mws.length > 1 ? `mw#${i + 1}` : 'mw', () => startResident(mw), true]);
const peer = () => startPeer(path.join(here, 'chat_peers.mjs'), ['poll']);
const loads = [];
try {
  for (const [label, start, isMw] of [...servers, ['node peer', peer, false]]) {
    const server = await start();
    trace('started', label, server.port);
    sides.push({ label, isMw, server, workers: startReaders(server.port, isMw, 'p'), p50: [], p99: [], all: [], cpu: [] });
  }
  for (let r = -warmup; r < rounds; ++r) {
    const turn = ((r % sides.length) + sides.length) % sides.length;
    const order = [...sides.slice(turn), ...sides.slice(0, turn)];
    for (const side of order) {
      const { latencies, cpu } = await round(side, `round ${side.label} ${r}`);
      if (process.env.BENCH_TRACE) console.error(side.label, r, percentile(latencies, 99).toFixed(2));
      if (r < 0) continue;
      side.p50.push(percentile(latencies, 50));
      side.p99.push(percentile(latencies, 99));
      side.all.push(...latencies);
      side.cpu.push(cpu);
    }
    if (r >= 0) loads.push(os.loadavg()[0]);
  }
} finally {
  for (const side of sides) {
    await Promise.all(side.workers.map((worker) => worker.terminate()));
    await side.server.stop();
  }
}
const f = (ms) => ms.toFixed(2);
console.log(`${readers} readers in ${threads} threads, ${rounds} paired rounds; load average ` +
            `${f(Math.min(...loads))}-${f(Math.max(...loads))} (median ${f(median(loads))}) on ${os.cpus().length} cores`);
for (const side of sides)
  console.log(`${side.label.padEnd(10)} say -> answer: median of round p50 ${f(median(side.p50))} ms, ` +
              `median of round p99 ${f(median(side.p99))} ms, p99 of all ${f(percentile(side.all, 99))} ms; ` +
              `server CPU per round median ${f(median(side.cpu))} ms`);
const peerSide = sides[sides.length - 1];
for (const side of sides.slice(0, -1))
  console.log(`ratio ${side.label} / peer: p50 ${(median(side.p50) / median(peerSide.p50)).toFixed(2)}, ` +
              `p99 ${(median(side.p99) / median(peerSide.p99)).toFixed(2)}`);
if (mws.length > 1) console.log(mws.map((file, i) => `mw#${i + 1} = ${file}`).join('\n'));
process.exit(0);
