// The official MCP client against the real mw: its stdio transport starts
// "mw mcp" on both roads (served in-process with port 0, bridged to a
// resident of a free port), and its Streamable HTTP transport drives the
// resident's /mcp door. Every road negotiates 2025-06-18, lists the 37
// tools in order and reaches every family; "ERROR:" replies set isError,
// and what the protocol rules out comes back as the error MCP names.
// Usage: node mcp_sdk_test.mjs <path of mw>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { freePort } from '../free_port.mjs';
import { stopResident } from '../stop_resident.mjs';

const mw = path.resolve(process.argv[2]);
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_mcp_sdk_'));
const home = path.join(root, 'home');
const run = path.join(root, 'run');
const work = path.join(root, 'work');
for (const folder of [home, run, work]) fs.mkdirSync(folder, { mode: 0o700 });

const kTools = [
  'mrw.run', 'mrw.query', 'mrw.script', 'claude.doctor', 'claude.show', 'claude.status', 'claude.setup',
  'config.modules', 'config.describe', 'callsigns.list', 'callsigns.create', 'find', 'fs.read', 'fs.write',
  'fs.list', 'fs.remove', 'fs.move', 'fs.restore', 'vc.log', 'vc.diff', 'vc.revert', 'vc.open_version',
  'stores.list', 'enroll', 'memory.contexts', 'memory.browse', 'memory.add', 'memory.addmemo', 'memory.memos',
  'memory.getmemo', 'memory.retrieve', 'memory.keywords', 'memory.deletememo', 'memory.delete', 'turns',
  'chat.say', 'chat.read',
];

// Records the protocol version of the initialize answer on its way in.
function watchVersion(transport) {
  const seen = { version: null };
  let inner;
  Object.defineProperty(transport, 'onmessage', {
    configurable: true,
    get: () => inner,
    set: (handler) => {
      inner = (message, extra) => {
        if (message?.result?.protocolVersion) seen.version = message.result.protocolVersion;
        handler?.(message, extra);
      };
    },
  });
  return seen;
}

function stdioTransport(port, conf, cwd = work) {
  return new StdioClientTransport({
    command: mw,
    args: ['--port', String(port), '--conf', conf, 'mcp'],
    env: { PATH: process.env.PATH, MW_TEST_RUN: process.env.MW_TEST_RUN, HOME: home, XDG_RUNTIME_DIR: run },
    cwd,
    stderr: 'inherit',
  });
}

function text(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

async function call(client, name, args, expectError) {
  const result = await client.callTool({ name, arguments: args });
  const out = text(result);
  assert.equal(result.isError, out.startsWith('ERROR:'), `${name}: isError follows the reply: ${out}`);
  if (expectError !== undefined) assert.equal(result.isError, expectError, `${name} -> ${out}`);
  return out;
}

// One road: the same session of calls, in a workspace of its own.
async function exercise(label, transport, tree = null) {
  const errors = [];
  const seen = watchVersion(transport);
  const client = new Client({ name: 'mw-test', version: '1.0.0' });
  client.onerror = (error) => errors.push(error);
  await client.connect(transport);
  assert.equal(seen.version, '2025-06-18', label);
  assert.equal(client.getServerVersion().name, 'Marrowin-mcp');

  if (label === 'http') {
    // The bridged session ran on this resident, not in its own process.
    assert.match(await call(client, 'stores.list', {}, false), /bridged-tree-/);
  }

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), kTools, label);

  const content = 'line one ]]> and `ticks` $(echo no)\nline two\n';
  assert.equal(await call(client, 'fs.write', { path: 'doc.md', content }, false), 'OK: created file doc.md v1');
  assert.equal(await call(client, 'fs.read', { path: 'doc.md' }, false), content);
  assert.match(await call(client, 'fs.write', { path: 'doc.md', content: 'two\n' }, false), /^OK: checked in doc.md v2/);
  assert.match(await call(client, 'fs.list', {}, false), /doc\.md/);
  assert.match(await call(client, 'vc.log', { path: 'doc.md' }, false), /v2/);
  await call(client, 'vc.diff', { path: 'doc.md', a: '1', b: '2' }, false);
  assert.equal(await call(client, 'vc.open_version', { path: 'doc.md', version: '1' }, false), content);
  assert.match(await call(client, 'vc.revert', { path: 'doc.md', version: '1' }, false), /^OK: reverted/);
  assert.match(await call(client, 'fs.move', { src: 'doc.md', dst: 'moved.md' }, false), /^OK: moved/);
  assert.match(await call(client, 'fs.remove', { path: 'moved.md' }, false), /^OK: tombstoned/);
  assert.match(await call(client, 'fs.restore', { path: 'moved.md' }, false), /^OK: restored/);
  assert.match(await call(client, 'fs.read', { path: 'no-such.md' }, true), /^ERROR: no such file/);
  assert.match(await call(client, 'mrw.run', { command: 'fs:cat moved.md' }, false), /line one/);
  await call(client, 'stores.list', {}, false);
  const enrolled = tree ?? fs.mkdtempSync(path.join(root, `${label}-tree-`));
  assert.match(await call(client, 'enroll', { directory: enrolled }, false), /^OK: enrolled/);
  await call(client, 'turns', {});
  // The freshly enrolled folder is now the active store, and it is empty.
  assert.equal(await call(client, 'find', { name: '*.md' }, false), 'OK: no match');
  await call(client, 'mrw.query', { expr: 'path("*.md")' });
  assert.match(await call(client, 'mrw.script', { source: 'x' }, true), /don't ride the MCP lane/);
  // A name holding a blank is one name, written and read back whole.
  assert.match(await call(client, 'fs.write', { path: `a b ${label}.md`, content: 'blank\n' }, false), /^OK: created file/);
  assert.equal(await call(client, 'fs.read', { path: `a b ${label}.md` }, false), 'blank\n');
  assert.match(await call(client, 'memory.add', { context: 'notes', topic: 't', content: 'x ]]> y' }, false), /^OK/);
  assert.equal(await call(client, 'memory.retrieve', { context: 'notes', topic: 't' }, false), 'OK:\nx ]]> y');
  assert.match(await call(client, 'memory.contexts', {}, false), /notes/);
  assert.match(await call(client, 'memory.browse', { context: 'a, b' }, true), /^ERROR: argument 'context'/);
  // The configurator answers whatever its family answers in this build.
  await call(client, 'claude.status', {});
  // The chat: a line said as "mcp" in "general", then read back by the
  // same name's long poll, which its first line joined.
  assert.equal(await call(client, 'chat.say', { text: `hello from ${label}` }, false), 'posted');
  const read = JSON.parse(await call(client, 'chat.read', {}, false));
  assert.equal(read.channel, 'general');
  assert.ok(read.messages.some((m) => m.type === 'msg' && m.msg.kind === 'chat' && m.msg.from === 'mcp' &&
                                      m.msg.text === `hello from ${label}`), JSON.stringify(read));
  // What the tool's name or schema rules out is a protocol error, not a result.
  await assert.rejects(client.callTool({ name: 'no.such', arguments: {} }),
                       (error) => error.code === -32602 && /unknown tool 'no\.such'/.test(error.message));
  await assert.rejects(client.callTool({ name: 'fs.read', arguments: { path: 7 } }),
                       (error) => error.code === -32602 && /argument 'path' must be a string/.test(error.message));
  await assert.rejects(client.setLoggingLevel('loud'), (error) => error.code === -32602);
  await client.setLoggingLevel('warning');
  await assert.rejects(client.readResource({ uri: 'mrw:///file/no-such.md' }), (error) => error.code === -32002);
  // Names a URI must escape: a listed URI is already what a client that
  // normalises it (new URL(u).href) makes of it, and reads back; so does
  // the raw spelling, except where a raw "%" would be a bad escape, which
  // is refused as invalid params, never read as some other name.
  const odd = ['my notes.txt', '100%.txt', '\u00fcn\u00ef.txt', 'a#b?c.txt'].map((name) => `${label}-${name}`);
  for (const name of odd) {
    const made = await call(client, 'mrw.run', { command: `fsmk:file <path>${name}</path><content>${name}</content>` });
    assert.match(made, /^OK/, `${label}: ${name}`);
  }
  const { resources } = await client.listResources();
  for (const name of odd) {
    const listed = resources.find((r) => r.name === name || r.name.endsWith(`/${name}`));
    assert.ok(listed, `${label}: ${name} is listed`);
    assert.equal(new URL(listed.uri).href, listed.uri, `${label}: ${name}`);
    assert.equal((await client.readResource({ uri: new URL(listed.uri).href })).contents[0].text, name);
    const raw = decodeURIComponent(listed.uri);
    if (name.includes('%')) {
      await assert.rejects(client.readResource({ uri: raw }), (error) => error.code === -32602, `${label}: ${name}`);
    } else {
      assert.equal((await client.readResource({ uri: raw })).contents[0].text, name);
    }
  }
  await assert.rejects(client.getPrompt({ name: 'no-such' }), (error) => error.code === -32602);

  await client.ping();
  await client.close();
  assert.deepEqual(errors, [], `${label}: transport errors`);
  console.log(`ok - ${label}`);
}

// A resident of the port, started as a client would start it ("boot",
// detached), awaited longer than a client waits, so a loaded machine does
// not turn the bridged road into the in-process one. Its process leads a
// group of its own.
async function startResident(port, conf) {
  const child = spawn(mw, ['boot', '--port', String(port), '--conf', conf], {
    detached: true, stdio: 'ignore', cwd: work, env: { PATH: process.env.PATH, MW_TEST_RUN: process.env.MW_TEST_RUN,
        HOME: home, XDG_RUNTIME_DIR: run },
  });
  child.unref();
  residents.push({ port, conf, pid: child.pid });
  for (let i = 0; i < 600; ++i) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/health`)).ok) return;
    } catch {}
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('the resident did not come up');
}

let failed = false;
const residents = [];
try {
  // Each stdio session sends its folder: it works in the tree it enrolls,
  // since a change from a folder no project holds is refused once a
  // project is the active store.
  const localTree = fs.mkdtempSync(path.join(root, 'in-process-tree-'));
  await exercise('in-process', stdioTransport(0, path.join(root, 'conf-local'), localTree), localTree);

  const port = await freePort();
  const conf = path.join(root, 'conf-resident');
  await startResident(port, conf);
  const tree = fs.mkdtempSync(path.join(root, 'bridged-tree-'));
  await exercise('bridged', stdioTransport(port, conf, tree), tree);

  // The same resident over HTTP: the bridged session's files are there.
  await exercise('http', new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`)));
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  // A resident that did not stop is a failure, and is ended here.
  for (const { port, conf, pid } of residents) {
    const stopped = await stopResident(port, conf).catch((error) => {
      console.error('stopping the resident:', error);
      return false;
    });
    if (!stopped) {
      failed = true;
      console.error(`the resident of port ${port} did not stop`);
      try { process.kill(-pid, 'SIGKILL'); } catch {}
    }
  }
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
