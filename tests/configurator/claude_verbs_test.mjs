// The claude.* verbs against Claude Code itself (the pinned version),
// offline in private namespaces (claude_world.mjs): port 9999 is this
// test's own, so the resident there is ours.
//
// A copy of mw outside the build folder; after claude.bonestock --apply, in
// a project with a CLAUDE.md, the doctor ends "all systems go.". Then, each
// seen through claude -p and the request the model would get:
// md.set global puts the text before the managed block; skills.disable
// drops a skill from the session context; init.heal turns two hook groups
// into one hook run; startup.set mcp off|on changes claude mcp get. The MCP
// SDK runs claude.setup (apply) and claude.doctor as "mcp"; a chat bot's
// ">claude.md.set ... --apply" is refused and changes nothing.
// Usage: node claude_verbs_test.mjs <path of mw>   (exit 77: skipped)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Member, isRecord } from '../chat/chat_harness.mjs';
import { claudeEnv, enterNamespaces, residentAnswers, run, startMessagesApi, stopResident, waitFor } from './claude_world.mjs';

const built = path.resolve(process.argv[2]);
enterNamespaces(fileURLToPath(import.meta.url), [built]);
const api = await startMessagesApi();

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_claude_verbs_'));
const home = path.join(root, 'home');
const work = path.join(root, 'project');
const bin = path.join(root, 'bin');
for (const folder of [home, work, bin]) fs.mkdirSync(folder, { recursive: true });
for (const name of ['mw', 'mw-engine']) fs.copyFileSync(path.join(path.dirname(built), name), path.join(bin, name));
for (const name of ['mw', 'mw-engine']) fs.chmodSync(path.join(bin, name), 0o755);
const mw = path.join(bin, 'mw');
const env = claudeEnv(home, root, api.url);
const claudeDir = path.join(home, '.claude');
const globalMd = path.join(claudeDir, 'CLAUDE.md');
const dataRoot = path.join(home, '.local/share/Marrowin');
fs.writeFileSync(path.join(work, 'CLAUDE.md'), 'project rules\n');
// The user trusted the project folder, as Claude Code asks on a first start.
fs.writeFileSync(path.join(home, '.claude.json'), JSON.stringify({ projects: { [work]: { hasTrustDialogAccepted: true } } }));

const verb = async (...words) => {
  const result = await run(mw, [...words, '--no-color'], env, work);
  return result.out + result.err;
};

// One claude -p session: its hook runs and the request the model got.
async function session() {
  const first = api.requests.length;
  const result = await run('claude', ['-p', 'hi', '--output-format', 'stream-json', '--include-hook-events', '--verbose'],
    env, work);
  assert.equal(result.status, 0, result.err + result.out.slice(-2000));
  const events = result.out.split('\n').filter(Boolean).map((line) => JSON.parse(line));
  const hooks = events.filter((e) => e.subtype === 'hook_response' && e.hook_event === 'SessionStart');
  const request = api.requests.slice(first).map((r) => r.body).filter((b) => b.includes('"messages"')).pop();
  assert.ok(request, 'the session asked the model');
  return { hooks, request };
}
const inRequest = (request, text) => request.includes(JSON.stringify(text).slice(1, -1));
// The modules the session start hook chain-loaded, as the model was told.
const chainOf = (request) => (/chain-loaded \d+ module\(s\) at [^:]*:\d\d:\d\d: ([^.]*)\./.exec(request)?.[1] ?? '').split(', ');

let failed = false;
try {
  // Bone-stock from nothing, then the resident of 9999 (ours).
  const bone = await verb('--port', '0', 'claude.bonestock', '--apply');
  assert.match(bone, /bone-stock config restored\. backup: bonestock-/, bone);
  const resident = run(mw, ['boot'], env, work, 600000);
  await waitFor('the resident of 9999', residentAnswers);
  const doctor = await verb('claude.doctor');
  assert.match(doctor, /:9999 answers \/health — Marrowin /, doctor);
  assert.match(doctor, new RegExp(`stable binary \\(${mw.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}\\)`), doctor);
  assert.match(doctor, /present \(.*project\)/, doctor);
  assert.ok(doctor.trimEnd().endsWith('all systems go.'), doctor);
  assert.doesNotMatch(doctor, / [!✗] /, doctor);
  console.log('ok - bone-stock: all systems go');

  // md.set global: the text stands before the block in what the model gets.
  assert.match(await verb('claude.md.set', 'global', 'hello', '--apply'), /written\. backup: /);
  assert.ok(fs.readFileSync(globalMd, 'utf8').startsWith('hello\n\n<!-- Marrowin -->\n'));
  let seen = await session();
  // Claude Code leaves the HTML comments (the markers) out of what it sends.
  assert.ok(inRequest(seen.request, 'CLAUDE.md (user\'s private global instructions for all projects):\n\nhello\n\n# Marrowin\n'),
            'the request holds the user text before the block');
  assert.ok(chainOf(seen.request).includes('marrowin-vc'), seen.request);
  assert.equal(seen.hooks.length, 1);
  // The session refreshed the evidence; the doctor still agrees.
  assert.ok((await verb('claude.doctor')).trimEnd().endsWith('all systems go.'));
  console.log('ok - md.set global');

  assert.match(await verb('claude.skills.disable', 'marrowin-vc', '--apply'), /done\./);
  seen = await session();
  assert.ok(!chainOf(seen.request).includes('marrowin-vc'), 'a disabled skill is not loaded');
  assert.ok(!inRequest(seen.request, '===== SKILL: marrowin-vc'));
  console.log('ok - skills.disable');

  // Two groups of our hook: two runs; init.heal leaves one. Claude Code
  // runs one command once however often it is listed, so the second group
  // spells the interpreter another way.
  const settingsPath = path.join(claudeDir, 'settings.json');
  const settings = JSON.parse(fs.readFileSync(settingsPath, 'utf8'));
  const twin = structuredClone(settings.hooks.SessionStart[0]);
  twin.hooks[0].command = twin.hooks[0].command.replace(/^'[^']*python3'/, 'python3');
  assert.notEqual(twin.hooks[0].command, settings.hooks.SessionStart[0].hooks[0].command);
  settings.hooks.SessionStart.push(twin);
  fs.writeFileSync(settingsPath, JSON.stringify(settings, null, 2));
  assert.equal((await session()).hooks.length, 2);
  assert.match(await verb('claude.init.heal', '--apply'), /mode=python · SessionStart groups now: 1/);
  assert.equal((await session()).hooks.length, 1);
  console.log('ok - init.heal');

  assert.match(await verb('claude.startup.set', 'mcp', 'off', '--apply'), /applied: mcp off/);
  assert.notEqual((await run('claude', ['mcp', 'get', 'Marrowin'], env, work)).status, 0);
  assert.match(await verb('claude.startup.set', 'mcp', 'off', '--apply'), /applied: mcp off/);
  assert.match(await verb('claude.startup.set', 'mcp', 'on', '--apply'), /applied: mcp on/);
  const get = await run('claude', ['mcp', 'get', 'Marrowin'], env, work);
  assert.equal(get.status, 0, get.err);
  assert.ok(get.out.includes(`Command: ${mw}`), get.out);
  console.log('ok - startup.set mcp');

  // The MCP SDK over mw mcp: the caller "mcp" commits.
  const client = new Client({ name: 'verbs-test', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: mw, args: ['mcp'], env, cwd: work, stderr: 'ignore' }));
  const tool = async (name, args) => (await client.callTool({ name, arguments: args })).content[0].text;
  assert.match(await tool('claude.setup', { apply: true }), /^claude\.setup — one-command full setup\/repair\n[\s\S]*setup complete\./);
  assert.match(await tool('claude.doctor', {}), /system check[\s\S]*── SURFACES/);
  await client.close();
  console.log('ok - MCP SDK');

  // A chat bot may look but not write.
  const before = fs.readFileSync(globalMd, 'utf8');
  const bot = await Member.open(9999);
  await bot.join('ada', 'general');
  bot.send('msg\n>claude.md.set global x --apply');
  const reply = await bot.until(isRecord('interp', undefined, /claude\.md\.set/), 'the refusal', 30000);
  assert.match(reply.msg.text, /ERROR: claude\.md\.set writes only from the console, the command line or mcp/);
  bot.close();
  assert.equal(fs.readFileSync(globalMd, 'utf8'), before);
  console.log('ok - a chat bot is refused');

  await stopResident(dataRoot);
  await resident;
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  api.close();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(failed ? 'FAILED' : 'all passed');
process.exit(failed ? 1 : 0);
