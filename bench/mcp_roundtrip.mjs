// MCP tool-call round trips through the official SDK client, p50 and p99,
// in one run: mw mcp served in-process, mw mcp bridged to a resident, the
// resident's /mcp over Streamable HTTP, and a minimal one-tool echo server
// on the same SDK over stdio and over its stateless JSON HTTP transport.
// mw's calls: mrw.script (answered by the door itself: pure protocol) and
// fs.read of a 1 KiB file. Not run by ctest.
// Usage: node bench/mcp_roundtrip.mjs <path of mw> [calls]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { freePort, waitForAnswer } from './lib/servers.mjs';

// The SDK's HTTP client adds an abort listener per request to one signal;
// its leak warning would bury the figures.
process.removeAllListeners('warning');

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.join(here, '..', 'tests', 'node_modules');
const load = (file) => import(pathToFileURL(path.join(modules, file)).href);
const { Client } = await load('@modelcontextprotocol/sdk/dist/esm/client/index.js');
const { StdioClientTransport } = await load('@modelcontextprotocol/sdk/dist/esm/client/stdio.js');
const { StreamableHTTPClientTransport } = await load('@modelcontextprotocol/sdk/dist/esm/client/streamableHttp.js');

const mw = path.resolve(process.argv[2]);
const calls = Number(process.argv[3] ?? 2000);
const warmup = Math.min(200, calls);
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_mcp_bench_'));
const env = { PATH: process.env.PATH, HOME: root, XDG_RUNTIME_DIR: root };

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function measure(client, name, args) {
  for (let i = 0; i < warmup; ++i) await client.callTool({ name, arguments: args });
  const times = [];
  for (let i = 0; i < calls; ++i) {
    const start = process.hrtime.bigint();
    await client.callTool({ name, arguments: args });
    times.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  times.sort((a, b) => a - b);
  return { p50: percentile(times, 50), p99: percentile(times, 99) };
}

async function connect(transport) {
  const client = new Client({ name: 'mw-bench', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

const mwStdio = (port, conf) =>
  new StdioClientTransport({ command: mw, args: ['--port', String(port), '--conf', conf, 'mcp'], env, cwd: root, stderr: 'ignore' });

const content = 'x'.repeat(1023) + '\n';
const rows = [];
async function benchMw(label, transport) {
  const client = await connect(transport);
  await client.callTool({ name: 'fs.write', arguments: { path: 'kib.txt', content } });
  rows.push([label, 'mrw.script', await measure(client, 'mrw.script', { source: 'x' })]);
  rows.push([label, 'fs.read 1 KiB', await measure(client, 'fs.read', { path: 'kib.txt' })]);
  await client.close();
}
async function benchPeer(label, transport) {
  const client = await connect(transport);
  rows.push([label, 'echo', await measure(client, 'echo', { text: 'x' })]);
  rows.push([label, 'echo 1 KiB', await measure(client, 'echo', { text: content })]);
  await client.close();
}

const port = await freePort();
const conf = path.join(root, 'conf-resident');
const children = [];
try {
  await benchMw('mw in-process (stdio)', mwStdio(0, path.join(root, 'conf-local')));
  children.push(spawn(mw, ['boot', '--port', String(port), '--conf', conf], { stdio: 'ignore', env, cwd: root }));
  await waitForAnswer(`http://127.0.0.1:${port}/health`);
  await benchMw('mw bridged (stdio)', mwStdio(port, conf));
  await benchMw('mw /mcp (HTTP)', new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`)));

  const peer = path.join(here, 'mcp_echo_peer.mjs');
  await benchPeer('SDK peer (stdio)', new StdioClientTransport({ command: process.execPath, args: [peer], stderr: 'ignore' }));
  const peerPort = await freePort();
  children.push(spawn(process.execPath, [peer, '--http', String(peerPort)], { stdio: 'ignore' }));
  await waitForAnswer(`http://127.0.0.1:${peerPort}/`);
  await benchPeer('SDK peer (HTTP)', new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${peerPort}/mcp`)));
} finally {
  for (const child of children) child.kill('SIGTERM');
  fs.rmSync(root, { recursive: true, force: true });
}

console.log(`${calls} calls each after ${warmup} warm-up calls; microseconds`);
console.log('road'.padEnd(24) + 'tool'.padEnd(16) + 'p50'.padStart(10) + 'p99'.padStart(10));
for (const [road, tool, { p50, p99 }] of rows)
  console.log(road.padEnd(24) + tool.padEnd(16) + p50.toFixed(0).padStart(10) + p99.toFixed(0).padStart(10));
