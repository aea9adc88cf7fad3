// Agent doors against their protocols' own minimal servers, p50 in one run:
// A2A message/send of "fs:cat a.txt" through the A2A SDK client against an
// echoing SDK server; resources/read of a 1 KiB file through the MCP SDK's
// HTTP client against an SDK server with one static resource; and
// a chat completion through the gateway against the same bot's direct-
// message round trip over the chat; and resources/list against one
// fsstat:paths through the same door, on a workspace of N files. Not run
// by ctest.
// Usage: node bench/agent_doors.mjs <path of mw> [calls] [files]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

process.removeAllListeners('warning');
const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.join(here, '..', 'tests', 'node_modules');
const load = (file) => import(pathToFileURL(path.join(modules, file)).href);
const { Client } = await load('@modelcontextprotocol/sdk/dist/esm/client/index.js');
const { StreamableHTTPClientTransport } = await load('@modelcontextprotocol/sdk/dist/esm/client/streamableHttp.js');
const { ClientFactory } = await load('@a2a-js/sdk/dist/client/index.js');
const { default: OpenAI } = await load('openai/index.mjs');
const { default: WebSocket } = await load('ws/wrapper.mjs');

const mw = path.resolve(process.argv[2]);
const calls = Number(process.argv[3] ?? 1000);
const files = Number(process.argv[4] ?? 2000);
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_doors_bench_'));
const conf = path.join(root, 'conf');
const env = { PATH: process.env.PATH, HOME: root, XDG_RUNTIME_DIR: root };
const children = [];

const freePort = () =>
  new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

function startPeer(mode, port) {
  const child = spawn(process.execPath, [path.join(here, 'agent_doors_peer.mjs'), mode, String(port)],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(child);
  return new Promise((resolve) => child.stdout.once('data', resolve));
}

async function startResident(port) {
  children.push(spawn(mw, ['--port', String(port), '--conf', conf, 'boot'], { env, cwd: root, stdio: 'ignore' }));
  for (let i = 0; i < 600; ++i) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/health`)).ok) return;
    } catch {}
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('no resident');
}

async function p50(label, n, once) {
  for (let i = 0; i < Math.min(100, n); ++i) await once();
  const times = [];
  for (let i = 0; i < n; ++i) {
    const start = process.hrtime.bigint();
    await once();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(n / 2)];
  console.log(`${label.padEnd(44)} p50 ${median.toFixed(3)} ms  p99 ${times[Math.floor(n * 0.99)].toFixed(3)} ms`);
  return median;
}

// A chat member joined to "general" under the name.
async function chatMember(port, name) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/chat`);
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  const joined = new Promise((resolve) => ws.on('message', (data) => {
    if (JSON.parse(String(data)).type === 'joined') resolve();
  }));
  ws.send(`join\n${name}\ngeneral`);
  await joined;
  return ws;
}

const interp = (port, command) =>
  fetch(`http://127.0.0.1:${port}/interp`, { method: 'POST', body: command }).then((answer) => answer.text());

try {
  const [mwPort, a2aPort, mcpPort] = [await freePort(), await freePort(), await freePort()];
  await Promise.all([startResident(mwPort), startPeer('a2a', a2aPort), startPeer('mcp', mcpPort)]);
  await interp(mwPort, 'fsmk:file <path>a.txt</path><content>small</content>');
  await interp(mwPort, `fsmk:file <path>k.txt</path><content>${'x'.repeat(1023)}\n</content>`);

  const message = { message: { kind: 'message', role: 'user', messageId: 'm', parts: [{ kind: 'text', text: 'fs:cat a.txt' }] } };
  const mwA2a = await new ClientFactory().createFromUrl(`http://127.0.0.1:${mwPort}`);
  const peerA2a = await new ClientFactory().createFromUrl(`http://127.0.0.1:${a2aPort}`);
  const a = await p50('a2a message/send, mw fs:cat', calls, () => mwA2a.sendMessage(message));
  const b = await p50('a2a message/send, SDK echo server', calls, () => peerA2a.sendMessage(message));
  console.log(`  ratio ${(a / b).toFixed(2)} (target <= 0.75)`);

  const connect = async (port, route) => {
    const client = new Client({ name: 'bench', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}${route}`)));
    return client;
  };
  const mwMcp = await connect(mwPort, '/mcp');
  const peerMcp = await connect(mcpPort, '/');
  const c = await p50('resources/read 1 KiB, mw', calls, () => mwMcp.readResource({ uri: 'mrw:///file/k.txt' }));
  const d = await p50('resources/read 1 KiB, SDK static server', calls, () => peerMcp.readResource({ uri: 'mem:///one.txt' }));
  console.log(`  ratio ${(c / d).toFixed(2)} (target <= 0.75)`);

  // The gateway against the same bot's direct-message round trip: a chat
  // member "alpha" answers every direct message at once.
  const alpha = await chatMember(mwPort, 'alpha');
  alpha.on('message', (data) => {
    const { type, msg } = JSON.parse(String(data));
    if (type === 'msg' && msg.kind === 'dm' && msg.to === 'alpha') alpha.send(`dm\n${msg.from}\npong`);
  });
  const user = await chatMember(mwPort, 'user');
  let answered = null;
  user.on('message', (data) => {
    const { type, msg } = JSON.parse(String(data));
    if (type === 'msg' && msg.kind === 'dm' && msg.from === 'alpha' && answered) answered();
  });
  const g = await p50('chat dm round trip, ws member to alpha', calls, () => new Promise((resolve) => {
    answered = resolve;
    user.send('dm\nalpha\nping');
  }));
  const openai = new OpenAI({ baseURL: `http://127.0.0.1:${mwPort}/v1`, apiKey: 'unused', maxRetries: 0 });
  const h = await p50('chat completion, openai client to alpha', calls,
    () => openai.chat.completions.create({ model: 'alpha', messages: [{ role: 'user', content: 'ping' }] }));
  console.log(`  difference ${(h - g).toFixed(3)} ms (target <= 2 ms)`);
  alpha.close();
  user.close();

  let next = 0;
  const maker = async () => {
    for (let i = next++; i < files; i = next++) await interp(mwPort, `fsmk:file <path>many/f${i}.txt</path><content>${i}</content>`);
  };
  await Promise.all(Array.from({ length: 8 }, maker));
  const listCalls = Math.max(20, Math.floor(calls / 20));
  const e = await p50(`resources/list, ${files + 2} files (first page)`, listCalls, () => mwMcp.listResources());
  const f = await p50(`tools/call mrw.run fsstat:paths, ${files + 2} files`, listCalls,
    () => mwMcp.callTool({ name: 'mrw.run', arguments: { command: 'fsstat:paths' } }));
  console.log(`  ratio ${(e / f).toFixed(2)} (target <= 1.2)`);
} finally {
  for (const child of children) child.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(0);
