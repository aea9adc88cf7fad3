// Claude Code itself (the version pinned in tests/package.json) against the
// real mw, offline: every claude runs with a temporary HOME, telemetry and
// updates off from its first run, a dummy key and ANTHROPIC_BASE_URL at a
// loopback stand-in of the Messages API (a canned reply; the request bodies
// are kept), inside a private network namespace with only lo up, so
// nothing can reach the network and port 9999 is this test's own. In a
// PID namespace too: whatever was started ends with the test.
//
// For python mode, mw mode and once with CLAUDE_CONFIG_DIR: after
// mw claude-setup, claude mcp list/get show the server connected (stdio,
// the front door, "mcp"); claude -p runs exactly one SessionStart hook that
// succeeds with mw skillify's context; the session's init has the server
// connected with its tools; the request the model would get holds the
// managed block and the context header, the pointer lines and no disabled
// skill. A second setup is "current" and makes no backup set; the resident
// of port 9999 that Claude Code's health check starts writes nothing.
//
// A resident of its own port and data root: after
// mw --port P --conf D claude-setup, claude mcp list/get show the server
// connected with "--port P --conf D mcp"; a session's call of Marrowin's
// memory.add is answered by that resident (mw --port P --conf D recalls
// it), and no resident answers on 9999 nor is the usual data root made.
// Usage: node claude_code_test.mjs <path of mw>   (exit 77: skipped)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  claudeEnv, contextOf, enterNamespaces, residentAnswers, run, runScenarios, startMessagesApi, stopResident, toolCaller, waitFor,
} from './claude_world.mjs';

const mw = path.resolve(process.argv[2]);
enterNamespaces(fileURLToPath(import.meta.url), [mw]);
// The model: a prompt holding "ASK<<text>>" is answered with a call of
// memory.add keeping text under notes/plan; any other gets the canned reply.
const { script, calls } = toolCaller(/mcp__Marrowin__memory.add(?![a-z])/,
  (text) => ({ context: 'notes', topic: 'plan', content: text }));
const api = await startMessagesApi(script);
const { requests } = api;
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');

// Our files, byte for byte: what a start that only checks must leave alone
// (last_load.json is the record every session start rewrites).
function snapshot(files) {
  const seen = {};
  const walk = (p) => {
    let st;
    try { st = fs.lstatSync(p); } catch { return; }
    if (st.isDirectory()) {
      for (const name of fs.readdirSync(p).sort()) walk(path.join(p, name));
    } else if (path.basename(p) !== 'last_load.json') {
      seen[p] = `${st.mode} ${st.mtimeMs} ${fs.readFileSync(p, 'latin1')}`;
    }
  };
  files.forEach(walk);
  return seen;
}

async function scenario(name, { mode, configDir }) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `mw_claude_${name}_`));
  const home = path.join(root, 'home');
  const work = path.join(root, 'work');
  fs.mkdirSync(work, { recursive: true });
  fs.mkdirSync(home, { recursive: true });
  const claudeDir = configDir ? path.join(root, 'claude-config') : path.join(home, '.claude');
  const env = claudeEnv(home, root, api.url);
  if (configDir) env.CLAUDE_CONFIG_DIR = claudeDir;
  const dataRoot = path.join(home, '.local/share/Marrowin');
  // A skill the user turned off, and (mw mode) the mode the user chose.
  fs.mkdirSync(path.join(claudeDir, 'skills/my-notes'), { recursive: true });
  fs.writeFileSync(path.join(claudeDir, 'skills/my-notes/SKILL.md.off'), 'OFF-SKILL-SECRET\n');
  if (mode) {
    fs.mkdirSync(path.join(claudeDir, 'hooks'), { recursive: true });
    fs.writeFileSync(path.join(claudeDir, 'hooks/skillifier.mode'), `${mode}\n`);
  }
  // The user trusted the project folder once, as Claude Code asks on a first
  // start there; only in a trusted folder does it check MCP servers.
  const userConfig = configDir ? path.join(claudeDir, '.claude.json') : path.join(home, '.claude.json');
  fs.writeFileSync(userConfig, JSON.stringify({ projects: { [work]: { hasTrustDialogAccepted: true } } }));

  const setup = await run(mw, ['claude-setup'], env, work);
  assert.equal(setup.status, 0, setup.err);
  assert.match(setup.out, /\[claude-setup\] skills: 9 file\(s\) written; global CLAUDE.md: updated; MCP \(stdio\): registered \(user scope\); boot: registered \(XDG autostart\); sessionstart: skillifier installed/, setup.out);
  const ours = [path.join(claudeDir, 'CLAUDE.md'), path.join(claudeDir, 'settings.json'), path.join(claudeDir, 'hooks'),
    path.join(claudeDir, 'skills'), path.join(home, '.config'), path.join(dataRoot, 'claude-backups'),
    path.join(dataRoot, 'claude-journal.jsonl')];
  const before = snapshot(ours);

  // The health check starts mw mcp, which starts the resident of 9999.
  const list = await run('claude', ['mcp', 'list'], env, work);
  assert.equal(list.status, 0, list.err);
  assert.match(list.out, new RegExp(`Marrowin: ${escaped(mw)} mcp - .*Connected`), list.out);
  const get = await run('claude', ['mcp', 'get', 'Marrowin'], env, work);
  assert.equal(get.status, 0, get.err);
  for (const line of ['Type: stdio', `Command: ${mw}`, 'Args: mcp']) assert.ok(get.out.includes(line), get.out);
  assert.match(get.out, /Status: .*Connected/, get.out);
  assert.ok(await residentAnswers(), 'the health check started the resident of port 9999');

  const skillify = await run(mw, ['skillify'], env, work);
  assert.equal(skillify.status, 0);
  const first = requests.length;
  const session = await run('claude', ['-p', 'hi', '--output-format', 'stream-json', '--include-hook-events', '--verbose'],
    env, work);
  assert.equal(session.status, 0, session.err + session.out.slice(-2000));
  const events = session.out.split('\n').filter(Boolean).map((line) => JSON.parse(line));
  const responses = events.filter((e) => e.subtype === 'hook_response' && e.hook_event === 'SessionStart');
  assert.equal(responses.length, 1, JSON.stringify(responses));
  assert.equal(responses[0].outcome, 'success', JSON.stringify(responses[0]).slice(0, 500));
  assert.equal(contextOf(responses[0].output), contextOf(skillify.out));
  const init = events.find((e) => e.subtype === 'init');
  assert.deepEqual(init.mcp_servers.find((s) => s.name === 'Marrowin')?.status, 'connected', JSON.stringify(init.mcp_servers));
  assert.ok(init.tools.some((t) => t.startsWith('mcp__Marrowin__')), JSON.stringify(init.tools));

  const kept = requests.slice(first).map((r) => r.body).filter((b) => b.includes('"messages"')).pop();
  assert.ok(kept, 'the session asked the model');
  for (const text of ['## Every session', 'mcp__Marrowin__*', 'SESSION START -- Marrowin skillifier chain-loaded 9 module(s)',
    '===== NOT INLINED: read <name>/SKILL.md in ', '===== SKILL: firewall =====']) {
    assert.ok(kept.includes(JSON.stringify(text).slice(1, -1)), `the request holds ${text}`);
  }
  assert.ok(!kept.includes('OFF-SKILL-SECRET'), 'no disabled skill reaches the model');

  // Again: everything current, no new backup set.
  const sets = fs.readdirSync(path.join(dataRoot, 'claude-backups'));
  const again = await run(mw, ['claude-setup'], env, work);
  assert.equal(again.status, 0, again.err);
  assert.match(again.out, /skills: current; global CLAUDE.md: current; MCP \(stdio\): current; boot: current; sessionstart: current/, again.out);
  assert.deepEqual(fs.readdirSync(path.join(dataRoot, 'claude-backups')), sets);

  // The resident's start checked and wrote nothing of ours.
  assert.deepEqual(snapshot(ours), before);
  await stopResident(dataRoot);
  fs.rmSync(root, { recursive: true, force: true });
  console.log(`ok - ${name}`);
}

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The setup run for a resident of another port and data root registers
// that resident, and Claude Code reaches it and no other.
async function ownResident() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_claude_own_'));
  const home = path.join(root, 'home');
  const work = path.join(root, 'work');
  const conf = path.join(root, 'conf');
  for (const folder of [home, work]) fs.mkdirSync(folder, { recursive: true });
  const env = claudeEnv(home, root, api.url);
  fs.writeFileSync(path.join(home, '.claude.json'), JSON.stringify({ projects: { [work]: { hasTrustDialogAccepted: true } } }));
  const port = await freePort();
  const at = ['--port', String(port), '--conf', conf];
  try {
    const started = await run(mw, [...at, 'fsstat:stores'], env, work);
    assert.equal(started.status, 0, started.err);
    assert.ok(await residentAnswers(port), started.err);
    const setup = await run(mw, [...at, 'claude-setup'], env, work);
    assert.equal(setup.status, 0, setup.out + setup.err);
    assert.match(setup.out, /MCP \(stdio\): registered \(user scope\)/, setup.out);

    const registered = `${mw} --port ${port} --conf ${conf} mcp`;
    const list = await run('claude', ['mcp', 'list'], env, work);
    assert.equal(list.status, 0, list.err);
    assert.match(list.out, new RegExp(`Marrowin: ${escaped(registered)} - .*Connected`), list.out);
    const get = await run('claude', ['mcp', 'get', 'Marrowin'], env, work);
    assert.equal(get.status, 0, get.err);
    assert.ok(get.out.includes(`Args: --port ${port} --conf ${conf} mcp`), get.out);
    assert.match(get.out, /Status: .*Connected/, get.out);

    const session = await run('claude', ['-p', 'Please remember ASK<<the plan of the own resident>>', '--output-format',
      'stream-json', '--verbose', '--allowedTools', 'mcp__Marrowin'], env, work);
    assert.equal(session.status, 0, session.err + session.out.slice(-2000));
    assert.equal(JSON.parse(session.out.trim().split('\n').at(-1)).result, 'done', session.out.slice(-2000));
    const call = calls.get('the plan of the own resident');
    assert.ok(call?.result !== undefined, JSON.stringify([...calls]));
    const recalled = await run(mw, [...at, 'memory.retrieve x, notes, plan'], env, work);
    assert.equal(recalled.status, 0, recalled.err);
    assert.ok(recalled.out.includes('the plan of the own resident'), `${call.result}\n${recalled.out}`);

    // No other resident was started on the way.
    assert.ok(!(await residentAnswers()), 'a resident answers on the default port');
    assert.ok(!fs.existsSync(path.join(home, '.local/share/Marrowin')), 'the usual data root was made');
  } finally {
    await run(mw, [...at, 'shutdown'], env, work);
    await waitFor('the resident to stop', async () => !(await residentAnswers(port)));
  }
  fs.rmSync(root, { recursive: true, force: true });
  console.log(`ok - own_resident (${calls.get('the plan of the own resident').tool})`);
}

await runScenarios(api, [() => scenario('python', {}), () => scenario('mw', { mode: 'mw' }),
  () => scenario('config_dir', { configDir: true }), ownResident]);
