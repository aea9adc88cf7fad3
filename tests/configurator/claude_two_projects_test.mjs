// Two projects, one resident, two Claude Code sessions (the pinned version)
// at once: each session's write lands in the project it was started in,
// whichever project is the active store. Offline in private namespaces
// (claude_world.mjs): port 9999 is this test's own.
//
// ~/pa and ~/pb are enrolled, pb last (the active store). The front door
// typed in pa writes into pa; typed in pb it gives pb a first plan. Then
// claude -p runs in pa and in pb side by side; the stand-in model answers
// each session's prompt with a call of Marrowin's write tool (its name as
// the session's tools list gives it) for the relative path notes/plan.md,
// then with text. Each plan is in its caller's project only, the tool's
// answer the model got names that project, and mw history typed in pa
// shows pa's version, not pb's.
// Usage: node claude_two_projects_test.mjs <path of mw>   (exit 77: skipped)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { claudeEnv, enterNamespaces, run, skip, startMessagesApi, stopResident, toolCaller } from './claude_world.mjs';

const mw = path.resolve(process.argv[2]);
enterNamespaces(fileURLToPath(import.meta.url), [mw]);

// The model answers a prompt holding "ASK<<text>>" with one call of
// Marrowin's write tool putting that text into notes/plan.md.
const { script, calls: plans } = toolCaller(/mcp__Marrowin__fs.write/, (plan) => ({ path: 'notes/plan.md', content: plan }));
const api = await startMessagesApi(script);

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_claude_two_projects_'));
const home = path.join(root, 'home');
const pa = path.join(home, 'pa');
const pb = path.join(home, 'pb');
for (const folder of [pa, pb]) fs.mkdirSync(folder, { recursive: true });
const env = claudeEnv(home, root, api.url);
const dataRoot = path.join(home, '.local/share/Marrowin');
// The user trusted both project folders, as Claude Code asks on a first start.
fs.writeFileSync(path.join(home, '.claude.json'), JSON.stringify({
  projects: { [pa]: { hasTrustDialogAccepted: true }, [pb]: { hasTrustDialogAccepted: true } },
}));
const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '(missing)');
// The answer of mw typed in a folder (a refusal is on standard error).
const mwIn = async (folder, ...words) => {
  const result = await run(mw, words, env, folder);
  return result.status === 0 ? result.out : result.err;
};

// The day; gives the reason when this machine cannot play it.
async function day() {
  const setup = await run(mw, ['claude-setup'], env, root);
  assert.equal(setup.status, 0, setup.out + setup.err);
  assert.match(setup.out, /MCP \(stdio\): registered \(user scope\)/, setup.out);
  for (const project of [pa, pb]) {
    const enrolled = await mwIn(root, 'enroll', project);
    if (enrolled.includes(' of RAM but only ')) return 'too little free memory here';
    assert.ok(enrolled.startsWith(`OK: enrolled ${project}`), enrolled);
  }

  // The front door: each project's folder decides, pb being active or not.
  const cli = await mwIn(pa, 'write notes/cli.md content: from cli');
  assert.ok(cli.startsWith(`OK: created file notes/cli.md v1 (in ${pa})`), cli);
  assert.equal(read(path.join(pa, 'notes/cli.md')), 'from cli');
  assert.ok(!fs.existsSync(path.join(pb, 'notes/cli.md')), 'the front door wrote into pb');
  const draft = await mwIn(pb, 'write notes/plan.md content: draft of pb');
  assert.ok(draft.startsWith(`OK: created file notes/plan.md v1 (in ${pb})`), draft);
  console.log('ok - the front door writes where it is typed');

  // Two sessions at once, each in its own project.
  const session = (folder, plan) => run('claude', ['-p', `Please write our plan: ASK<<${plan}>>`, '--output-format',
    'stream-json', '--verbose', '--allowedTools', 'mcp__Marrowin'], env, folder);
  const [inA, inB] = await Promise.all([session(pa, 'plan of pa'), session(pb, 'plan of pb')]);
  for (const result of [inA, inB]) {
    assert.equal(result.status, 0, result.err + result.out.slice(-2000));
    const last = JSON.parse(result.out.trim().split('\n').at(-1));
    assert.equal(last.result, 'done', result.out.slice(-2000));
  }
  const byPlan = Object.fromEntries(plans);
  assert.deepEqual(Object.keys(byPlan).sort(), ['plan of pa', 'plan of pb'], JSON.stringify([...plans]));
  // The tool's answer the model got names the store when two are enrolled.
  const answerA = byPlan['plan of pa'].result ?? '';
  assert.ok(answerA.startsWith(`OK: created file notes/plan.md v1 (in ${pa})`), answerA);
  const answerB = byPlan['plan of pb'].result ?? '';
  assert.ok(answerB.startsWith(`OK: checked in notes/plan.md v2 (in ${pb})`), answerB);
  assert.equal(read(path.join(pa, 'notes/plan.md')), 'plan of pa');
  assert.equal(read(path.join(pb, 'notes/plan.md')), 'plan of pb');
  console.log(`ok - each session's ${byPlan['plan of pa'].tool} lands in its own project`);

  // History typed in pa is pa's file: one version, the MCP caller's; pb's
  // has the draft typed there and the session's plan.
  const history = await mwIn(pa, 'history', 'notes/plan.md');
  assert.match(history, /\(1 versions\)\n {2}v1 {2}mcp /, history);
  const historyB = await mwIn(pb, 'history', 'notes/plan.md');
  assert.match(historyB, /\(2 versions\)\n {2}v1 {2}cli [^\n]*\n {2}v2 {2}mcp /, historyB);
  console.log('ok - history follows the caller\'s folder');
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
