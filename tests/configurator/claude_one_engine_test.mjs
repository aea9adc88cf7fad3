// One engine per data root, as a Claude Code session (the pinned version)
// meets it. Offline in private namespaces (claude_world.mjs): port 9999 is
// this test's own.
//
// ~/pa is enrolled. A session in ~/elsewhere, a folder no project holds,
// asks Marrowin's write tool for fromB.md: the model gets the refusal that
// names the folder, the resident and the data root, and nothing is written.
// Then the resident stops and another program takes port 9999: a session
// in pa gets, for its write, the error (JSON-RPC -32603) that names the
// holder and what to run; no engine of its own wrote anything, and once the port is
// free again pa's history holds no such version.
// Usage: node claude_one_engine_test.mjs <path of mw>   (exit 77: skipped)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { claudeEnv, enterNamespaces, run, skip, startMessagesApi, stopResident, toolCaller } from './claude_world.mjs';

const mw = path.resolve(process.argv[2]);
enterNamespaces(fileURLToPath(import.meta.url), [mw]);

// The model answers a prompt holding "ASK<<name>>" with one call of
// Marrowin's write tool writing that name.
const { script, calls } = toolCaller(/mcp__Marrowin__fs.write/, (name) => ({ path: name, content: `text of ${name}` }));
const api = await startMessagesApi(script);

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_claude_one_engine_'));
const home = path.join(root, 'home');
const pa = path.join(home, 'pa');
const elsewhere = path.join(home, 'elsewhere');
for (const folder of [pa, elsewhere]) fs.mkdirSync(folder, { recursive: true });
const env = claudeEnv(home, root, api.url);
const dataRoot = path.join(home, '.local/share/Marrowin');
fs.writeFileSync(path.join(home, '.claude.json'), JSON.stringify({
  projects: { [pa]: { hasTrustDialogAccepted: true }, [elsewhere]: { hasTrustDialogAccepted: true } },
}));

const session = (folder, name) => run('claude', ['-p', `Please write ASK<<${name}>>`, '--output-format',
  'stream-json', '--verbose', '--allowedTools', 'mcp__Marrowin'], env, folder);
const resultOf = (name) => Object.fromEntries(calls)[name]?.result ?? '(no tool result)';

async function day() {
  const setup = await run(mw, ['claude-setup'], env, root);
  assert.equal(setup.status, 0, setup.out + setup.err);
  const enrolled = await run(mw, ['enroll', pa], env, root);
  if (enrolled.out.includes(' of RAM but only ')) return 'too little free memory here';
  assert.ok(enrolled.out.startsWith(`OK: enrolled ${pa}`), enrolled.out + enrolled.err);

  // A folder no project holds: refused, and said where the model reads it.
  const outside = await session(elsewhere, 'fromB.md');
  assert.equal(outside.status, 0, outside.err + outside.out.slice(-2000));
  const refused = resultOf('fromB.md');
  assert.ok(refused.includes(`${elsewhere} is not enrolled in the resident on port 9999 (data root ${dataRoot}): ` +
    'enroll it'), refused);
  for (const folder of [pa, elsewhere]) assert.ok(!fs.existsSync(path.join(folder, 'fromB.md')), folder);
  console.log('ok - a write from a folder no project holds is refused, naming it');

  // Another program on the port: the session's write gets the reason, and
  // no engine serves beside it.
  await stopResident(dataRoot);
  const stranger = http.createServer((req, res) => res.writeHead(404).end('not Marrowin'));
  await new Promise((resolve) => stranger.listen(9999, '127.0.0.1', resolve));
  try {
    const held = await session(pa, 'held.md');
    assert.equal(held.status, 0, held.err + held.out.slice(-2000));
    const reason = resultOf('held.md');
    assert.match(reason, /port 9999 is held by another program, not a resident of this version; free it, run: mw boot/,
      reason);
  } finally {
    await new Promise((resolve) => stranger.close(resolve));
  }
  assert.ok(!fs.existsSync(path.join(pa, 'held.md')), 'an engine beside the stranger wrote held.md');
  assert.ok(!fs.existsSync(path.join(dataRoot, 'fs', 'held.md')), 'an engine beside the stranger wrote held.md');
  const history = await run(mw, ['history', 'held.md'], env, pa);
  assert.ok(!/v1 /.test(history.out), history.out + history.err);
  console.log('ok - beside another program on the port the session is told why, and nothing is written');
  return '';
}

let failed = false;
let skipped = '';
try {
  skipped = await day();
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await stopResident(dataRoot).catch((error) => console.error(error));
  api.close();
  fs.rmSync(root, { recursive: true, force: true });
}
if (skipped) skip(skipped);
console.log(failed ? 'FAILED' : 'all passed');
process.exit(failed ? 1 : 0);
