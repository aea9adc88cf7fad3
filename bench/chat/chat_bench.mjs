// The chat's delivery against minimal Node peers, one run:
//  1. 50 npm "ws" clients in one channel and one sender at 500 msg/s: p50 and
//     p99 of send -> last receipt, with and without a 51st client that stops
//     reading, for mw and for a Node "ws" broadcast server.
//  2. 100 waiting long polls woken by one say: p50 and p99 of say -> each
//     answer, for mw's /chat/next and /chat/say and a Node long-poll server;
//     once with every reader in this process, once with the readers spread
//     over 4 worker threads (one event loop reading 100 answers is itself a
//     few milliseconds of the figure).
// Usage: node chat_bench.mjs <path of mw> [messages=2000] [rounds=30]
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Worker } from 'node:worker_threads';
import { now, sleep, startPeer, startResident } from '../lib/servers.mjs';
import { timedGet } from './timed_get.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.join(here, '..', '..', 'tests', 'node_modules');
const { WebSocket } = (await import(pathToFileURL(path.join(modules, 'ws', 'index.js')).href)).default;

const mw = path.resolve(process.argv[2]);
const messages = Number(process.argv[3] ?? 2000);
const rounds = Number(process.argv[4] ?? 30);
const kClients = 50;
const kRate = 500;
const kPollers = 100;
const agent = new http.Agent({ keepAlive: false, maxSockets: 1000 });

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
const fmt = (values) => `p50 ${percentile(values, 50).toFixed(2)} ms, p99 ${percentile(values, 99).toFixed(2)} ms`;
const peer = (kind) => startPeer(path.join(here, 'chat_peers.mjs'), [kind]);

// Broadcast: every receiver notes when message n arrived; the latency of n
// is its last arrival minus its send time.
async function broadcast(port, isMw, withStalled) {
  const arrivals = Array.from({ length: messages }, () => []);
  const clients = [];
  const pattern = /#(\d+)#/;
  for (let c = 0; c < kClients; ++c) {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
    await new Promise((resolve) => ws.once('open', resolve));
    ws.on('message', (data) => {
      const found = pattern.exec(String(data));
      if (found && (!isMw || String(data).includes('"kind":"chat"'))) arrivals[Number(found[1])].push(now());
    });
    if (isMw) ws.send(`join\nr${c}\nbench`);
    clients.push(ws);
  }
  let stalled = null;
  if (withStalled) {
    stalled = new WebSocket(`ws://127.0.0.1:${port}/`);
    await new Promise((resolve) => stalled.once('open', resolve));
    if (isMw) stalled.send('join\nstalled\nbench');
    await sleep(200);
    stalled._socket.pause();
  }
  const sender = new WebSocket(`ws://127.0.0.1:${port}/`);
  await new Promise((resolve) => sender.once('open', resolve));
  if (isMw) sender.send('join\nsender\nbench');
  await sleep(500);
  const sent = [];
  const start = now();
  const pad = 'x'.repeat(80);
  for (let n = 0; n < messages; ++n) {
    const due = start + (n * 1000) / kRate;
    while (now() < due) await sleep(Math.max(0, due - now() - 0.5));
    sent[n] = now();
    sender.send(isMw ? `msg\n#${n}# ${pad}` : `#${n}# ${pad}`);
  }
  const deadline = now() + 20000;
  while (arrivals.some((a) => a.length < kClients) && now() < deadline) await sleep(20);
  const complete = arrivals.filter((a) => a.length >= kClients).length;
  const latencies = arrivals.map((a, n) => (a.length >= kClients ? Math.max(...a) - sent[n] : Infinity));
  for (const ws of [...clients, sender, stalled]) if (ws) ws.terminate();
  return { latencies, complete };
}

// Long poll: kPollers readers wait; one say wakes them; the latency of each
// is its answer's arrival minus the say's start.
const get = (port, target) => timedGet(agent, now, port, target);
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

async function longPoll(port, isMw) {
  const latencies = [];
  // The first polls join (and answer at once); two rounds that are not
  // measured take what the joins queued for the others.
  if (isMw) await Promise.all(Array.from({ length: kPollers }, (_, i) => get(port, `/chat/next?bot=p${i}&channel=lp`)));
  for (let round = -2; round < rounds; ++round) {
    // An answer without this round's line (the resident's heartbeat wakes
    // long polls too) is followed by the next poll.
    const marker = `round ${round}`;
    const answers = Array.from({ length: kPollers }, async (_, i) => {
      for (;;) {
        const answer = await get(port, isMw ? `/chat/next?bot=p${i}&channel=lp` : '/next');
        if (answer.body.includes(marker)) return answer;
      }
    });
    await sleep(300);  // every poll is waiting
    const start = now();
    await post(port, isMw ? '/chat/say?bot=speaker&channel=lp' : '/say', marker);
    for (const answer of await Promise.all(answers)) if (round >= 0) latencies.push(answer.at - start);
  }
  return latencies;
}

// The same rounds with the readers spread over worker threads (the names
// joined in longPoll).
async function longPollSpread(port, isMw, threads = 4) {
  const workers = Array.from({ length: threads }, (_, w) => new Worker(path.join(here, 'poll_worker.mjs'), {
    workerData: { port, isMw, names: Array.from({ length: kPollers / threads }, (_, i) => `p${w * (kPollers / threads) + i}`) },
  }));
  const ask = (worker, message) => new Promise((resolve) => {
    worker.once('message', resolve);
    worker.postMessage(message);
  });
  const latencies = [];
  for (let round = -2; round < rounds; ++round) {
    const marker = `spread ${round}`;
    const replies = workers.map((worker) => ask(worker, { marker }));
    await sleep(300);
    const start = now();
    await post(port, isMw ? '/chat/say?bot=speaker&channel=lp' : '/say', marker);
    for (const { arrivals } of await Promise.all(replies)) if (round >= 0) latencies.push(...arrivals.map((at) => at - start));
  }
  await Promise.all(workers.map((worker) => worker.terminate()));
  return latencies;
}

const results = [];
const only = process.env.CHAT_BENCH_ONLY ?? '';
for (const [label, start, isMw] of [['mw', () => startResident(mw), true], ['node ws peer', () => peer('ws'), false]]) {
  if (only === 'poll') break;
  const server = await start();
  const plain = await broadcast(server.port, isMw, false);
  const stalled = await broadcast(server.port, isMw, true);
  await server.stop();
  results.push(`broadcast ${label}: 50 clients, ${messages} msgs at ${kRate}/s: ${fmt(plain.latencies)} ` +
               `(${plain.complete}/${messages} complete); one client not reading: ${fmt(stalled.latencies)} ` +
               `(${stalled.complete}/${messages} complete)`);
}
for (const [label, start, isMw] of [['mw', () => startResident(mw), true], ['node poll peer', () => peer('poll'), false]]) {
  if (only === 'ws') break;
  const server = await start();
  const latencies = await longPoll(server.port, isMw);
  const spread = await longPollSpread(server.port, isMw);
  await server.stop();
  results.push(`long poll ${label}: ${kPollers} waiting, ${rounds} rounds: say -> answer ${fmt(latencies)}; ` +
               `readers in 4 threads: ${fmt(spread)}`);
}
console.log(results.join('\n'));
process.exit(0);
