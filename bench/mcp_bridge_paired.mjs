// Bridged `mw mcp` over stdio against the MCP SDK's echo server over stdio,
// in paired rounds: each round runs one batch of tool calls per side, the
// sides' order turning from round to round, so a loaded machine weighs on
// both alike. Both sides are driven by the same SDK client in this process.
// mw's call is mrw.script (answered by the door itself: the protocol road
// and nothing else), the peer's is echo; with "--kib" also fs.read of a
// 1 KiB file against an echo of 1 KiB. The last build also serves the
// same call in-process (`mw mcp` with no resident), the road without the
// hop to the resident.
// Reported per side: the medians over rounds of each round's p50 and p99
// (microseconds), and the CPU time per call of the serving processes (the
// bridge plus the resident for mw, the echo server for the peer), beside
// the load average before and after, and each bridged side's p50 against
// the goal (at most 1.0x the peer). Several mw builds may be given,
// comma-separated, to compare them in the same rounds. Not run by ctest.
// Usage: node bench/mcp_bridge_paired.mjs <mw>[,<mw>...] [calls per round] [rounds] [--kib]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { cpuMs, freePort, load as loadAverage, waitForAnswer } from './lib/servers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.join(here, '..', 'tests', 'node_modules');
const load = (file) => import(pathToFileURL(path.join(modules, file)).href);
const { Client } = await load('@modelcontextprotocol/sdk/dist/esm/client/index.js');
const { StdioClientTransport } = await load('@modelcontextprotocol/sdk/dist/esm/client/stdio.js');

const args = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const withKib = process.argv.includes('--kib');
const kGoal = 1.0;  // bridged p50 at most this many times the peer's
if (args.length < 1) {
  console.error('usage: node bench/mcp_bridge_paired.mjs <mw>[,<mw>...] [calls per round] [rounds] [--kib]');
  process.exit(2);
}
const builds = args[0].split(',').map((p) => path.resolve(p));
const calls = Number(args[1] ?? 500);
const rounds = Number(args[2] ?? 10);
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_mcp_paired_'));
const env = { PATH: process.env.PATH, HOME: root, XDG_RUNTIME_DIR: root };

// User plus system CPU seconds of the processes so far.
const cpuSeconds = (pids) => pids.reduce((sum, pid) => sum + cpuMs(pid), 0) / 1000;

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function connect(transport) {
  const client = new Client({ name: 'mw-bench', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// One side: a client, the tool call it repeats, and the processes that serve it.
async function batch(side, count) {
  const times = [];
  const cpuBefore = cpuSeconds(side.pids());
  for (let i = 0; i < count; ++i) {
    const start = process.hrtime.bigint();
    const result = await side.client.callTool({ name: side.tool, arguments: side.args });
    times.push(Number(process.hrtime.bigint() - start) / 1000);
    // mrw.script's answer is an error text by design; any tool result counts.
    if (!Array.isArray(result.content)) throw new Error(`${side.label}: ${JSON.stringify(result)}`);
  }
  const cpu = cpuSeconds(side.pids()) - cpuBefore;
  times.sort((a, b) => a - b);
  return { p50: percentile(times, 50), p99: percentile(times, 99), cpuPerCall: (cpu / count) * 1e6 };
}

const content = 'x'.repeat(1023) + '\n';
const children = [];
const sides = [];
try {
  const peer = path.join(here, 'mcp_echo_peer.mjs');
  const peerTransport = new StdioClientTransport({ command: process.execPath, args: [peer], stderr: 'ignore' });
  const peerClient = await connect(peerTransport);
  sides.push({ label: 'SDK peer echo', client: peerClient, tool: 'echo', args: { text: 'x' }, pids: () => [peerTransport.pid] });
  if (withKib)
    sides.push({ label: 'SDK peer echo 1 KiB', client: peerClient, tool: 'echo', args: { text: content }, pids: () => [peerTransport.pid] });

  for (const [index, mw] of builds.entries()) {
    const port = await freePort();
    const conf = path.join(root, `conf-${index}`);
    const resident = spawn(mw, ['boot', '--port', String(port), '--conf', conf], { stdio: 'ignore', env, cwd: root });
    children.push(resident);
    await waitForAnswer(`http://127.0.0.1:${port}/health`);
    const transport = new StdioClientTransport({
      command: mw, args: ['--port', String(port), '--conf', conf, 'mcp'], env, cwd: root, stderr: 'ignore',
    });
    const client = await connect(transport);
    const name = builds.length > 1 ? `mw[${index}] ` : 'mw ';
    const pids = () => [transport.pid, resident.pid];
    sides.push({ label: `${name}bridged mrw.script`, client, tool: 'mrw.script', args: { source: 'x' }, pids });
    if (index === builds.length - 1) {
      // The same door served by the mw process the client started (no
      // resident): the road without the hop, for the floor.
      const local = new StdioClientTransport({
        command: mw, args: ['--port', '0', '--conf', path.join(root, 'conf-local'), 'mcp'], env, cwd: root, stderr: 'ignore',
      });
      const localClient = await connect(local);
      sides.push({ label: `${name}in-process mrw.script`, client: localClient, tool: 'mrw.script', args: { source: 'x' },
                   pids: () => [local.pid] });
    }
    if (withKib) {
      await client.callTool({ name: 'fs.write', arguments: { path: 'kib.txt', content } });
      sides.push({ label: `${name}bridged fs.read 1 KiB`, client, tool: 'fs.read', args: { path: 'kib.txt' }, pids });
    }
  }

  const loadBefore = loadAverage();
  for (const side of sides) await batch(side, Math.min(200, calls));  // warm-up
  const figures = sides.map(() => []);
  for (let round = 0; round < rounds; ++round) {
    for (let k = 0; k < sides.length; ++k) {
      const at = (k + round) % sides.length;
      figures[at].push(await batch(sides[at], calls));
    }
  }
  const loadAfter = loadAverage();

  console.log(`${rounds} rounds of ${calls} calls per side, order turning; microseconds, medians over rounds`);
  console.log(`load average before: ${loadBefore}; after: ${loadAfter}`);
  console.log('side'.padEnd(28) + 'p50'.padStart(8) + 'p99'.padStart(9) + 'cpu/call'.padStart(10) + '  p50 ÷ peer');
  for (const [k, side] of sides.entries()) {
    const p50 = median(figures[k].map((f) => f.p50));
    const p99 = median(figures[k].map((f) => f.p99));
    const cpu = median(figures[k].map((f) => f.cpuPerCall));
    const peerIndex = side.label.includes('1 KiB') && withKib ? 1 : 0;
    const peerP50 = median(figures[peerIndex].map((f) => f.p50));
    const ratio = side.label.startsWith('SDK') ? ''
      : `${(p50 / peerP50).toFixed(2)}${side.label.includes('bridged') ? ` (goal <= ${kGoal.toFixed(1)}x)` : ''}`;
    console.log(side.label.padEnd(28) + p50.toFixed(0).padStart(8) + p99.toFixed(0).padStart(9) +
                cpu.toFixed(0).padStart(10) + '  ' + ratio);
  }
  // Round by round ratios, so the spread of the pairing shows.
  for (const [k, side] of sides.entries()) {
    if (side.label.startsWith('SDK')) continue;
    const peerIndex = side.label.includes('1 KiB') && withKib ? 1 : 0;
    const ratios = figures[k].map((f, r) => (f.p50 / figures[peerIndex][r].p50).toFixed(2));
    console.log(`${side.label}: p50 ÷ peer by round: ${ratios.join(' ')}`);
  }
} finally {
  for (const side of sides) await side.client.close().catch(() => {});
  for (const child of children) child.kill('SIGTERM');
  await new Promise((resolve) => setTimeout(resolve, 200));
  fs.rmSync(root, { recursive: true, force: true });
}
