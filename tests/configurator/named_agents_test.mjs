// Named agents seen by real clients of a resident: a nameless npm "ws"
// member reporting for duty takes the callsign that callsigns.create
// enrolled, node reads config.modules --json, and the MCP SDK's
// callsigns.create refuses a name that carries an option.
// Usage: node named_agents_test.mjs <path of mw>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Member, check, dotDir, freePort, isRecord, makeRoot, startResident } from '../chat/chat_harness.mjs';

const mw = path.resolve(process.argv[2]);
const root = makeRoot('mw_named_agents_');
const port = await freePort();
const env = { PATH: process.env.PATH, HOME: path.join(root, 'home'), XDG_RUNTIME_DIR: path.join(root, 'run') };
const conf = path.join(root, 'conf');
const resident = await startResident(mw, root, port);
const marker = fs.readFileSync(path.join(dotDir(root), 'config/bot.cfg'), 'utf8').trim();
const line = (...words) => spawnSync(mw, ['--port', String(port), '--conf', conf, ...words],
                                     { env, cwd: path.join(root, 'work'), encoding: 'utf8' });
const members = [];

try {
  await check('a nameless client reporting for duty takes the created callsign', async () => {
    const created = line('callsigns.create', 'nightowl', '--apply');
    assert.match(created.stdout, /'nightowl' is configured/, created.stdout + created.stderr);
    const taken = await Member.open(port);
    members.push(taken);
    await taken.join(marker, 'general');
    const anon = await Member.open(port);
    members.push(anon);
    await anon.join('', 'general');
    anon.send('msg\nREPORTING_FOR_DUTY');
    await taken.until(isRecord('sys', 'server', 'hello nightowl your callsign is now nightowl'));
  });

  await check('config.modules --json is JSON with the eight modules', async () => {
    const modules = JSON.parse(line('config.modules', '--json').stdout).modules;
    assert.deepEqual(modules.map((m) => m.id),
                     ['claude', 'callsigns', 'Marrowin-memory', 'openclaw', 'hermes', 'mem0', 'letta', 'langmem']);
    assert.deepEqual(modules.find((m) => m.id === 'callsigns'),
                     { id: 'callsigns', label: 'Marrowin CallSigns', active: true, category: 'identity', verbs: 7,
                       doc: 'modules/callsigns.module.md', describe: 'config.describe callsigns --json',
                       summary: modules[1].summary });
  });

  await check('the MCP SDK: a name carrying an option is refused, a plain one previews', async () => {
    const client = new Client({ name: 'named-agents-test', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: mw, args: ['--port', String(port), '--conf', conf, 'mcp'],
                                                     env, stderr: 'ignore' }));
    const refused = await client.callTool({ name: 'callsigns.create', arguments: { name: 'ada --apply' } });
    assert.ok(refused.isError, JSON.stringify(refused));
    const preview = await client.callTool({ name: 'callsigns.create', arguments: { name: 'ada', personality: 'calm, exact' } });
    assert.match(preview.content[0].text, /calm, exact[\s\S]*preview only/);
    const described = JSON.parse((await client.callTool({ name: 'config.describe', arguments: { module: 'callsigns' } }))
      .content[0].text);
    assert.equal(described.verbs.length, 7);
    await client.close();
    assert.ok(!fs.existsSync(path.join(dotDir(root), 'bots/ada')));
    assert.ok(!fs.readFileSync(path.join(dotDir(root), 'config/bot.cfg'), 'utf8').includes('ada'));
  });
} finally {
  for (const member of members) member.close();
  const token = fs.readFileSync(path.join(conf, 'config', 'shutdown.token'), 'utf8').trim();
  await fetch(`http://127.0.0.1:${port}/shutdown`, { method: 'POST', headers: { 'X-Mrw-Control': token } }).catch(() => {});
  await new Promise((resolve) => (resident.exitCode !== null ? resolve() : resident.once('exit', resolve)));
  fs.rmSync(root, { recursive: true, force: true });
}
