// The commands the setup hands an agent, through Claude Code itself (the
// version pinned in tests/package.json), offline as in claude_code_test.mjs.
// After mw --port P --conf D claude-setup, for a resident of that port and
// data root: what the model gets (the global CLAUDE.md and the skills the
// session start loads) names every mw command with --port P --conf D; the
// model runs the claude-config skill's "mw … claude.doctor" through Bash as
// written, and the doctor it reaches reports the resident of port P; the
// session's MCP server is connected; nothing answers on 9999 and the usual
// data root is never made.
// Usage: node claude_setup_commands_test.mjs <path of mw>   (exit 77: skipped)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { claudeEnv, enterNamespaces, residentAnswers, run, runScenarios, startMessagesApi, waitFor } from './claude_world.mjs';

const mw = path.resolve(process.argv[2]);
enterNamespaces(fileURLToPath(import.meta.url), [mw]);

const textOf = (content) => (typeof content === 'string' ? content
  : content.map((block) => (typeof block.content === 'string' ? block.content : block.text ?? textOf(block.content ?? []))).join('\n'));
// Everything a request shows the model: the system prompt and the messages.
const shown = (body) => [textOf(body.system ?? []), ...(body.messages ?? []).map((m) => textOf(m.content))].join('\n');

// The model: a prompt holding RUN<<doctor>> is answered with one Bash call
// of the doctor line the session was given; its result ends the turn.
const run1 = { id: 'toolu_bash_doctor', command: undefined, result: undefined, seen: '' };
const api = await startMessagesApi((body) => {
  const all = shown(body);
  if (!/RUN<<doctor>>/.test(all)) return undefined;
  const result = (body.messages ?? []).flatMap((m) => (typeof m.content === 'string' ? [] : m.content))
    .find((block) => block.type === 'tool_result' && block.tool_use_id === run1.id);
  if (result) {
    run1.result = textOf(typeof result.content === 'string' ? result.content : result.content ?? []);
    return [{ type: 'text', text: 'done' }];
  }
  run1.seen = all;
  run1.command = /^mw [^\n`]* claude\.doctor$/m.exec(all)?.[0];
  if (!run1.command) return [{ type: 'text', text: 'no doctor line was given' }];
  return [{ type: 'tool_use', id: run1.id, name: 'Bash', input: { command: run1.command, description: 'check the setup' } }];
});

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// "mw " that starts a command and is not followed by the options.
function bareCommands(text, options) {
  const bare = [];
  for (let at = text.indexOf('mw '); at >= 0; at = text.indexOf('mw ', at + 1)) {
    if (at > 0 && /[\w/.-]/.test(text[at - 1])) continue;
    if (!text.startsWith(options, at + 3)) bare.push(text.slice(Math.max(0, at - 40), at + 60));
  }
  return bare;
}

async function ownResident() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_claude_commands_'));
  const home = path.join(root, 'home');
  const work = path.join(root, 'work');
  const conf = path.join(root, 'my conf');
  for (const folder of [home, work]) fs.mkdirSync(folder, { recursive: true });
  const env = claudeEnv(home, root, api.url);
  // The agent's shell finds mw as a user's would.
  env.PATH = `${path.dirname(mw)}:${env.PATH}`;
  fs.writeFileSync(path.join(home, '.claude.json'), JSON.stringify({ projects: { [work]: { hasTrustDialogAccepted: true } } }));
  const port = await freePort();
  const at = ['--port', String(port), '--conf', conf];
  const options = `--port ${port} --conf '${conf}' `;
  try {
    const started = await run(mw, [...at, 'fsstat:stores'], env, work);
    assert.equal(started.status, 0, started.err);
    const setup = await run(mw, [...at, 'claude-setup'], env, work);
    assert.equal(setup.status, 0, setup.out + setup.err);

    const session = await run('claude', ['-p', 'Please check the setup: RUN<<doctor>>', '--output-format', 'stream-json',
      '--verbose', '--allowedTools', 'Bash'], env, work);
    assert.equal(session.status, 0, session.err + session.out.slice(-2000));
    const events = session.out.split('\n').filter(Boolean).map((line) => JSON.parse(line));
    const init = events.find((e) => e.type === 'system' && e.subtype === 'init');
    assert.deepEqual(init?.mcp_servers?.find((s) => s.name === 'Marrowin')?.status, 'connected', JSON.stringify(init));
    assert.equal(events.at(-1).result, 'done', session.out.slice(-2000));

    // What the model was given: the block's commands and the loaded skills',
    // every one for this resident.
    for (const command of ['`mw ' + options + 'claude-setup`', '`mw ' + options + 'mterm`', '\nmw ' + options + 'claude.doctor\n']) {
      assert.ok(run1.seen.includes(command), `the session was not given ${command}`);
    }
    assert.deepEqual(bareCommands(run1.seen, options), []);
    assert.equal(run1.command, `mw ${options}claude.doctor`);
    assert.match(run1.result ?? '', new RegExp(`resident +:${port} answers /health`), run1.result);

    assert.ok(!(await residentAnswers()), 'a resident answers on the default port');
    assert.ok(!fs.existsSync(path.join(home, '.local/share/Marrowin')), 'the usual data root was made');
  } finally {
    await run(mw, [...at, 'shutdown'], env, work);
    await waitFor('the resident to stop', async () => !(await residentAnswers(port)));
  }
  fs.rmSync(root, { recursive: true, force: true });
  console.log('ok - the setup\'s commands reach the resident of its port and data root');
}

await runScenarios(api, [ownResident]);
