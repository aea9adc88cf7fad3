// The peer of bench_ws_broadcast: a minimal Node "ws" server broadcasting
// frames of the same size at the same rate to 200 npm "ws" clients (plus one
// that never reads), measured alike: event -> last receipt and first -> last
// spread, p50/p99.
// Usage: node ws_broadcast_peer.mjs [events=200] [interval_ms=20] [frame_bytes=130]
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const modules = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'node_modules');
const { WebSocketServer, WebSocket } = (await import(pathToFileURL(path.join(modules, 'ws', 'index.js')).href)).default;

const events = Number(process.argv[2] ?? 200);
const intervalMs = Number(process.argv[3] ?? 20);
const frameBytes = Number(process.argv[4] ?? 130);
const kClients = 200;

const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
await new Promise((resolve) => server.on('listening', resolve));
const url = `ws://127.0.0.1:${server.address().port}/`;
const received = Array.from({ length: kClients }, () => new Array(events));
let done = 0;
const finished = new Promise((resolve) => {
  for (let c = 0; c < kClients; ++c) {
    const ws = new WebSocket(url);
    let count = 0;
    ws.on('message', () => {
      received[c][count++] = process.hrtime.bigint();
      if (count === events && ++done === kClients) resolve();
    });
  }
});
// One client that connects and never reads.
const stalled = net.connect(server.address().port, '127.0.0.1', () => {
  stalled.write('GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
                'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n');
  stalled.pause();
});
while (server.clients.size < kClients + 1) await new Promise((resolve) => setTimeout(resolve, 10));

const sent = [];
for (let e = 0; e < events; ++e) {
  const start = process.hrtime.bigint();
  sent.push(start);
  const text = JSON.stringify({ type: 'file_edit', n: e }).padEnd(frameBytes, ' ');
  for (const client of server.clients) client.send(text);
  const wait = intervalMs - Number(process.hrtime.bigint() - start) / 1e6;
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, wait)));
}
await finished;

const percentile = (values, p) => values.sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(p * values.length))];
const toLast = [], spread = [];
for (let e = 0; e < events; ++e) {
  let first = received[0][e], last = received[0][e];
  for (let c = 1; c < kClients; ++c) {
    if (received[c][e] < first) first = received[c][e];
    if (received[c][e] > last) last = received[c][e];
  }
  toLast.push(Number(last - sent[e]) / 1e6);
  spread.push(Number(last - first) / 1e6);
}
console.log(`node ws peer: ${kClients} clients (+1 not reading), ${events} events every ${intervalMs} ms, ` +
            `frame ${frameBytes} bytes`);
console.log(`  event -> last receipt  p50 ${percentile(toLast, 0.5).toFixed(2)} ms  p99 ${percentile(toLast, 0.99).toFixed(2)} ms`);
console.log(`  first -> last spread   p50 ${percentile(spread, 0.5).toFixed(2)} ms  p99 ${percentile(spread, 0.99).toFixed(2)} ms`);
process.exit(0);
