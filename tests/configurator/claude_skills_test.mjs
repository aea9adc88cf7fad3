// Many skills through Claude Code itself (the version pinned in
// tests/package.json), offline as in claude_code_test.mjs: Claude Code
// replaces a SessionStart context past its limit with a short preview, so
// with 60 and with 300 enabled skills the request the model would get must
// hold mw's whole context (within 10,000 characters), name every skill in
// its header and carry the firewall skill whole.
// Usage: node claude_skills_test.mjs <path of mw>   (exit 77: skipped)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { claudeEnv, enterNamespaces, run, runScenarios, startMessagesApi, stopResident } from './claude_world.mjs';

const mw = path.resolve(process.argv[2]);
enterNamespaces(fileURLToPath(import.meta.url), [mw]);
const api = await startMessagesApi();
const { requests } = api;

// Names as users give them: words of different lengths.
const words = ['notes', 'review', 'deploy', 'release-checklist', 'sql', 'frontend-style', 'incident', 'docs',
  'api-contracts', 'perf', 'oncall-handbook', 'ux'];
const skillName = (i) => `${words[i % words.length]}-${words[(i * 7 + 3) % words.length]}-${i}`;

async function scenario(total) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `mw_claude_skills_${total}_`));
  const home = path.join(root, 'home');
  // Whatever happens, the resident the session started is stopped and the
  // tree goes.
  try {
    const work = path.join(root, 'work');
    fs.mkdirSync(work, { recursive: true });
    fs.mkdirSync(home, { recursive: true });
    const env = claudeEnv(home, root, api.url);
    const claudeDir = path.join(home, '.claude');
    fs.writeFileSync(path.join(home, '.claude.json'),
      JSON.stringify({ projects: { [work]: { hasTrustDialogAccepted: true } } }));
    const setup = await run(mw, ['claude-setup'], env, work);
    assert.equal(setup.status, 0, setup.err);
    const shipped = fs.readdirSync(path.join(claudeDir, 'skills'));
    const names = [...shipped];
    for (let i = 0; names.length < total; ++i) {
      const name = skillName(i);
      names.push(name);
      fs.mkdirSync(path.join(claudeDir, 'skills', name), { recursive: true });
      fs.writeFileSync(path.join(claudeDir, 'skills', name, 'SKILL.md'),
        `---\nname: ${name}\ndescription: the team's ${name} habits\n---\n# ${name}\n${'Do the careful thing. '.repeat(40)}\n`);
    }

    const first = requests.length;
    const session = await run('claude', ['-p', 'hi', '--output-format', 'stream-json', '--include-hook-events', '--verbose'],
      env, work);
    assert.equal(session.status, 0, session.err + session.out.slice(-2000));
    const events = session.out.split('\n').filter(Boolean).map((line) => JSON.parse(line));
    const responses = events.filter((e) => e.subtype === 'hook_response' && e.hook_event === 'SessionStart');
    assert.equal(responses.length, 1, JSON.stringify(responses).slice(0, 500));
    assert.equal(responses[0].outcome, 'success', JSON.stringify(responses[0]).slice(0, 500));
    const context = JSON.parse(responses[0].output).hookSpecificOutput.additionalContext;
    assert.ok(context.length <= 10000, `context of ${context.length} characters`);

    // What the model would get: the whole context, not a preview of it.
    const kept = requests.slice(first).map((r) => r.body).filter((b) => b.includes('"messages"')).pop();
    assert.ok(kept, 'the session asked the model');
    const received = JSON.parse(kept).messages.flatMap((m) => (typeof m.content === 'string' ? [m.content]
      : m.content.map((part) => part.text || ''))).join('\n');
    assert.ok(received.includes(context), `the model gets the whole context (${received.slice(0, 300)})`);
    assert.ok(!received.includes('Output too large'), 'no preview in place of the context');
    const header = context.slice(0, context.indexOf('\n'));
    assert.match(header, new RegExp(`chain-loaded ${total} module\\(s\\)`));
    const listed = header.slice(header.indexOf(': ', header.indexOf(' at ')) + 2, -1).split(', ');
    assert.deepEqual([...listed].sort(), [...names].sort(), 'the header names every skill once');
    assert.ok(context.includes('\n\n===== SKILL: firewall =====\n'), 'the firewall is inlined');
    assert.equal(context.indexOf('\n\n===== SKILL: '), context.indexOf('\n\n===== SKILL: firewall =====\n'),
      'the firewall comes first');
    console.log(`ok - ${total} skills: a context of ${context.length} characters`);
  } finally {
    await stopResident(path.join(home, '.local/share/Marrowin')).catch((error) => console.error(error));
    fs.rmSync(root, { recursive: true, force: true });
  }
}

await runScenarios(api, [() => scenario(60), () => scenario(300)]);
