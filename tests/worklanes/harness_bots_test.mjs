// The pair-programming harness through the real mw and a resident: the
// operator's /task routes, npm "ws" bots that plan, combine, code and
// review by "task:" lines and get their turns as direct messages byte for
// byte, a meistro that reads by long poll, a bot that is never connected
// (its inbox), the memory records and the review log, the refusals and
// statuses, kill -9 in the middle of saves, and a new resident that loads
// what the old one saved, hand-edited files included.
// Usage: node harness_bots_test.mjs <path of mw>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
  Member, check, dotDir, eventually, freePort, httpGet, httpPost, inboxOf, isRecord, makeRoot, rawRequest, startResident,
  writeFixture,
} from '../chat/chat_harness.mjs';

const mw = path.resolve(process.argv[2]);
const root = makeRoot('mw_harness_');
let port = await freePort();
let resident = await startResident(mw, root, port);
const members = [];
async function bot(name, channel = 'general') {
  const made = await Member.open(port);
  members.push(made);
  await made.join(name, channel);
  return made;
}
const route = async (method, target, body = '') => {
  const answer = method === 'GET' ? await httpGet(port, target) : await httpPost(port, target, body);
  return { status: answer.status, json: JSON.parse(answer.body) };
};
const getTask = async (name) => (await route('GET', `/task/get?name=${name}`)).json.task;
const tasksDir = () => path.join(dotDir(root), 'tasks');
const inbox = (name) => inboxOf(root, name);
// One line of the command language through the real front door.
function mwLine(line) {
  const run = spawnSync(mw, ['--port', String(port), '--conf', path.join(root, 'conf'), line], {
    encoding: 'utf8', cwd: path.join(root, 'work'),
    env: { PATH: process.env.PATH, MW_TEST_RUN: process.env.MW_TEST_RUN,
        HOME: path.join(root, 'home'), XDG_RUNTIME_DIR: path.join(root, 'run') },
  });
  return run.stdout + run.stderr;
}
// A request with headers of our choosing (a browser's Origin).
function requestWithHeaders(method, target, headers) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1' });
    let received = '';
    socket.on('connect', () => socket.write(`${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n${headers}` +
                                            'Content-Length: 0\r\nConnection: close\r\n\r\n'));
    socket.on('data', (data) => { received += String(data); });
    socket.on('close', () => resolve(Number((/^HTTP\/1\.1 (\d+)/.exec(received) || [])[1] || 0)));
  });
}

const harnessDm = (to, text) => (m) => m.type === 'msg' && m.msg.kind === 'dm' && m.msg.from === 'taskharness' &&
  m.msg.to === to && (text === undefined || (text instanceof RegExp ? text.test(m.msg.text) : m.msg.text === text));
const event = (task, text) => isRecord('sys', 'taskharness', `[${task}] ${text}`);
const D = ' \u2014 ';
const rules = (task) => "RULES: all code moves EXCLUSIVELY through the version-controlled store, via '>' commands in " +
  'chat (>fs:read <path> \u00b7 >fsvctl:checkin <path>p</path><content><![CDATA[...]]></content> \u00b7 ' +
  '>fsvctl:log <path>p</path> \u00b7 >fsvctl:diff \u2014 every save versions itself; never touch files any other ' +
  `way). The task definition lives in memory context '${task}': >memory.browse <you>, ${task}  \u00b7  ` +
  `>memory.retrieve <you>, ${task}, <topic>.`;
const notValid = (verb, task, state) => `taskharness: '${verb}' not valid for task '${task}' right now (state ${state}).` +
  ' Verbs: plan, planfinal, planok, planno, arbitrate (meistro), proceed (meistro), stepdone, reviewpass, reviewfail.';

let failed = false;
let savedTask = '';
try {
  await check('create, assign and start a task; two ws bots drive it to "finished" through every verb', async () => {
    const created = await route('POST', '/task/create?name=My%20Task!&nprog=0', 'fix the parser\n1. Lexer :: split tokens | 2. Parser');
    assert.equal(created.status, 200);
    assert.equal(created.json.task.name, 'mytask');
    assert.equal(created.json.task.nprog, 1);
    assert.deepEqual(created.json.task.steps.map((s) => [s.title, s.status]), [['Lexer', 'pending'], ['Parser', 'pending']]);
    assert.equal((await getTask('mytask')).events[0].text,
                 `task created${D}goal: fix the parser (2 seed steps, 1 programmer + 1 reviewer slots)`);
    assert.deepEqual(await route('POST', '/task/create?name=mytask', 'again'), { status: 409, json: { ok: false, error: 'task exists' } });

    const ann = await bot('ann');
    const bob = await bot('bob');
    const cy = await bot('cy');
    assert.equal((await route('POST', '/task/assign?name=mytask&progs=ann&revs=bob')).status, 200);
    const started = await route('POST', '/task/start?name=mytask');
    assert.equal(started.json.task.state, 'planning');
    await cy.until(event('mytask', `STARTED${D}planning phase: ann (programmer) and bob (reviewer) each break the goal ` +
                                   'into granular steps, then combine'));
    const planning = `TASK 'mytask'${D}PLANNING PHASE. GOAL: fix the parser\nOperator-suggested steps: \n` +
      `  1. [pending] Lexer${D}split tokens\n  2. [pending] Parser\n\n` +
      'Break the goal into granular, ACHIEVABLE steps. Submit YOUR plan as ONE chat message:\n' +
      'task:plan mytask | <title> :: <description> :: <keywords> | <next step> :: ... :: ...\n';
    await ann.until(harnessDm('ann', `${planning}You are the PROGRAMMER planner; bob plans in parallel as reviewer.`));
    await bob.until(harnessDm('bob', `${planning}You are the REVIEWER planner; ann plans in parallel as programmer.`));

    cy.send('msg\ntask:plan mytask | mine');
    await cy.until(harnessDm('cy', "taskharness: you are not a planner on 'mytask'"));
    cy.send('msg\ntask:PLAN MyTask | x');
    await cy.until(harnessDm('cy', "taskharness: no task named 'MyTask'"));
    ann.send('msg\ntask:plan mytask | Lexer :: split tokens | Parser :: build tree');
    await cy.until(event('mytask', 'ann submitted a plan (2 steps parsed)'));
    bob.send('msg\n  task:plan mytask | Lexer | Parser | Printer');
    await cy.until(event('mytask', `both plans in${D}exchanging them; ann combines, bob approves`));
    await ann.until(harnessDm('ann', `TASK 'mytask'${D}COMBINE PHASE. Here is bob's plan:\nLexer | Parser | Printer\n` +
      'Compare it with your own plan, take the best of both, and submit the ONE combined plan:\n' +
      'task:planfinal mytask | <title> :: <desc> :: <keywords> | ...'));
    await bob.until(harnessDm('bob', `TASK 'mytask'${D}COMBINE PHASE. Here is ann's plan:\nLexer :: split tokens | ` +
      'Parser :: build tree\nReview it against yours. ann submits the combined plan; the harness will show it to you ' +
      'for approval (task:planok mytask / task:planno mytask <reason>).'));

    bob.send('msg\ntask:planok mytask');
    await bob.until(harnessDm('bob', notValid('planok', 'mytask', 'combining')));
    ann.send('msg\ntask:planfinal mytask | :: nothing');
    await ann.until(harnessDm('ann', `taskharness: could not parse any steps${D}format: task:planfinal mytask | title :: desc :: keywords | ...`));
    const finalPlan = 'task:planfinal mytask | 1. Lexer :: split tokens :: lex | 2. Parser :: build the tree :: parse, tree';
    ann.send(`msg\n${finalPlan}`);
    const approve = `TASK 'mytask'${D}FINAL PLAN submitted by ann:\n  1. [pending] Lexer${D}split tokens\n` +
      `  2. [pending] Parser${D}build the tree\nApprove with: task:planok mytask   or object with: task:planno mytask <reason>`;
    await bob.until(harnessDm('bob', approve));
    bob.send('msg\ntask:planno mytask too coarse');
    await ann.until(harnessDm('ann', "TASK 'mytask': bob objects: too coarse\nRevise and resubmit: task:planfinal mytask | ..."));
    bob.send('msg\ntask:planok mytask');
    await bob.until(harnessDm('bob', notValid('planok', 'mytask', 'combining')));
    ann.send(`msg\n${finalPlan}`);
    await bob.until(harnessDm('bob', approve));
    bob.send('msg\ntask:planok mytask');
    await cy.until(event('mytask', `plan approved${D}task defined in context 'mytask' (2 step topics). Step 1 programming: ann, review: bob`));
    const step1 = `TASK 'mytask'${D}STEP 1/2 PROGRAMMING: Lexer\nsplit tokens\n${rules('mytask')}\n` +
      'When the step is complete and checked in, report:\ntask:stepdone mytask <what you did + files touched>   (reviewer this step: bob)';
    await ann.until(harnessDm('ann', step1));

    bob.send('msg\ntask:stepdone mytask not mine');
    await bob.until(harnessDm('bob', notValid('stepdone', 'mytask', 'running')));
    ann.send('msg\ntask:stepdone mytask added lexer.cpp');
    const review1 = `TASK 'mytask'${D}STEP 1/2 REVIEW: Lexer\nCoder ann reports: added lexer.cpp\n` +
      'Inspect the code via >fsvctl:log / >fsvctl:diff / >fsvctl:open on the touched files. Then give your verdict:\n' +
      'task:reviewpass mytask <notes>   or   task:reviewfail mytask <what must change>';
    await bob.until(harnessDm('bob', review1));
    bob.send('msg\ntask:reviewfail mytask needs tests');
    await ann.until(harnessDm('ann', step1.replace('split tokens\n', 'split tokens\nREVIEW NOTES to address: needs tests\n')));
    ann.send('msg\ntask:stepdone mytask added lexer_test.cpp');
    await bob.until(harnessDm('bob', /REVIEW: Lexer\nCoder ann reports: added lexer_test.cpp\n/));
    bob.send('msg\ntask:reviewpass mytask looks good ]]> $(rm -rf /) `id`');
    await cy.until(event('mytask', `step 2 begins${D}roles alternate: programming bob, review ann`));
    await bob.until(harnessDm('bob', /^TASK 'mytask' — STEP 2\/2 PROGRAMMING: Parser\nbuild the tree\nRULES:[^]*\(reviewer this step: ann\)$/));

    // Paused: the report is taken, the reviewer is told nothing until the start route resumes.
    assert.equal((await route('POST', '/task/pause?name=mytask')).json.task.paused, true);
    await ann.until(event('mytask', `PAUSED${D}reports still accepted, no new instructions until Start`));
    bob.send('msg\ntask:stepdone mytask wrote parser.cpp');
    await ann.until(event('mytask', `step 2 coded by bob${D}review turn: ann`));
    assert.equal((await route('POST', '/task/start?name=mytask')).json.task.paused, false);
    const resumed = await ann.until(event('mytask', 'RESUMED (state running)'));
    const review2 = await ann.until(harnessDm('ann', /STEP 2\/2 REVIEW: Parser\nCoder bob reports: wrote parser.cpp\n/));
    assert.ok(ann.seen.indexOf(review2) > ann.seen.indexOf(resumed), 'the review turn came only after the resume');
    assert.equal(ann.seen.filter(harnessDm('ann', /REVIEW: Parser/)).length, 1);

    ann.send('msg\ntask:reviewpass mytask ok');
    for (const [member, name] of [[ann, 'ann'], [bob, 'bob']])
      await member.until(harnessDm(name, `TASK 'mytask' is FINISHED. Thank you${D}stand down.`));
    await cy.until(event('mytask', `TASK FINISHED${D}all 2 steps programmed and reviewed`));
    ann.send('msg\ntask:stepdone mytask more');
    await ann.until(harnessDm('ann', notValid('stepdone', 'mytask', 'finished')));

    // The memory records ran as "taskharness" once the chat let go: one "store: " event per line.
    const task = await eventually(async () => {
      const got = await getTask('mytask');
      return got.events.filter((e) => e.text.startsWith('store: ')).length === 5 && got;
    }, 'the five memory records');
    assert.equal(task.state, 'finished');
    assert.equal(task.cur, 2);
    assert.match(mwLine('memory.retrieve x, mytask, goal'), /fix the parser/);
    assert.match(mwLine('memory.retrieve x, mytask, step-01-lexer'), /Lexer\n\nsplit tokens/);
    assert.match(mwLine('memory.retrieve x, mytask, step-01-lexer-review'),
                 /reviewed by bob — PASS\nlooks good \]\]> \$\(rm -rf \/\) `id`/);
    assert.equal(fs.readFileSync(path.join(tasksDir(), 'mytask.finished.md'), 'utf8'),
                 `## step 1${D}Lexer\nreviewed by bob${D}PASS\nlooks good ]]> $(rm -rf /) \`id\`\n\n` +
                 `## step 2${D}Parser\nreviewed by ann${D}PASS\nok\n\n`);
    const file = fs.readFileSync(path.join(tasksDir(), 'mytask.task'), 'utf8');
    assert.equal(file.split('\n').slice(0, 13).join('\n'),
                 'name\tmytask\ngoal\tfix the parser\nnprog\t1\nnrev\t1\nstate\tfinished\npaused\t0\ncur\t2\nmeistro\t\n' +
                 'planprog\tLexer :: split tokens | Parser :: build tree\nplanrev\tLexer | Parser | Printer\n' +
                 'planflags\t1 1 1\nprog\tann\nrev\tbob');
    assert.match(file, /\nstep\tdone\tLexer\tsplit tokens\tlex\tadded lexer_test.cpp\n/);
    savedTask = JSON.stringify(task);
  });

  await check('a meistro reading by long poll arbitrates and gives the go; refusals are direct messages', async () => {
    const next = async () => JSON.parse((await httpGet(port, '/chat/next?bot=max&channel=general')).body).messages;
    await next();  // joins
    const ann = await bot('ann2');
    const bob = await bot('bob2');
    assert.equal((await route('POST', '/task/create?name=duo&meistro=max', 'ship it')).status, 200);
    await route('POST', '/task/assign?name=duo&progs=ann2&revs=bob2');
    await route('POST', '/task/start?name=duo');
    ann.send('msg\ntask:plan duo | A');
    bob.send('msg\ntask:plan duo | B');
    await bob.until(harnessDm('bob2', /COMBINE PHASE/));
    ann.send('msg\ntask:planfinal duo | A | B');
    await bob.until(harnessDm('bob2', /FINAL PLAN/));
    bob.send('msg\ntask:planno duo | we need C');
    const outOfSync = `TASK 'duo'${D}the pair is OUT OF SYNC; you have the FINAL SAY.\nPROGRAMMER (ann2) plan:\nA\n` +
      'REVIEWER (bob2) plan:\nB\nObjection: we need C\nReturn the definitive, fully-broken-down step list:\n' +
      'task:arbitrate duo | <title> :: <desc> :: <keywords> | ...';
    const texts = async () => (await next()).filter(harnessDm('max')).map((m) => m.msg.text);
    assert.deepEqual(await eventually(async () => { const t = await texts(); return t.length ? t : null; }, 'the escalation'),
                     [outOfSync]);
    ann.send('msg\ntask:arbitrate duo | A | C');
    await ann.until(harnessDm('ann2', notValid('arbitrate', 'duo', 'arbitrating')));
    await httpPost(port, '/chat/say?bot=max&channel=general', 'task:arbitrate duo | A :: first | C');
    assert.deepEqual(await texts(), [
      "Definitive plan recorded on 'duo'. Start the task with:  task:proceed duo",
      `TASK 'duo'${D}READY FOR WORK (2 steps). Issue the go:  task:proceed duo`,
    ]);
    ann.send('msg\ntask:proceed duo');
    await ann.until(harnessDm('ann2', notValid('proceed', 'duo', 'ready')));
    await httpPost(port, '/chat/say?bot=max&channel=general', 'task:proceed duo');
    await ann.until(event('duo', `meistro max: PROCEED AS YOU DO${D}task is live (green). Step 1 programming: ann2, review: bob2`));
    await ann.until(harnessDm('ann2', /^TASK 'duo' — STEP 1\/2 PROGRAMMING: A\nfirst\nRULES/));
  });

  await check('a bot that is not connected finds its turn in its inbox', async () => {
    await route('POST', '/task/create?name=solo', 'alone');
    await route('POST', '/task/assign?name=solo&progs=hal&revs=zed');
    await route('POST', '/task/start?name=solo');
    const line = await eventually(() => inbox('zed').split('\n').find((l) => l.includes('PLANNING PHASE')), 'the inbox line');
    const record = JSON.parse(line);
    assert.equal(record.from, 'taskharness');
    assert.match(record.text, /You are the REVIEWER planner; hal plans in parallel as programmer\.$/);
  });

  await check('a "task:" line said by a shell line while it runs: the memory records wait for the line, no deadlock', async () => {
    const say = (bot, text) => httpPost(port, `/chat/say?bot=${bot}&channel=general`, text);
    await route('POST', '/task/create?name=nested', 'nest it');
    await route('POST', '/task/assign?name=nested&progs=hal2&revs=zed2');
    await route('POST', '/task/start?name=nested');
    await say('hal2', 'task:plan nested | A');
    await say('zed2', 'task:plan nested | B');
    await say('hal2', 'task:planfinal nested | A | B');
    const script = path.join(root, 'work', 'approve.mjs');
    fs.writeFileSync(script, `await fetch('http://127.0.0.1:${port}/chat/say?bot=zed2&channel=general', ` +
                             "{ method: 'POST', body: 'task:planok nested' });\nconsole.log('approved');\n");
    const started = Date.now();
    assert.match(mwLine(`!node ${script}`), /approved/);
    assert.ok(Date.now() - started < 60000);  // a deadlock would hold the line for its 120 s limit
    const stored = await eventually(async () => {
      const events = (await getTask('nested')).events.filter((e) => e.text.startsWith('store: OK'));
      return events.length === 3 && events;
    }, 'the three memory records');
    assert.match(stored[0].text, /'goal'/);
  });

  await check('refusals and statuses: 400, 404, 409, and 403 outside loopback and for a foreign page', async () => {
    const cases = [
      ['POST', '/task/create', 'goal', 400, 'name required'],
      ['POST', '/task/create?name=x', '\nseed', 400, 'goal required (first body line)'],
      ['POST', '/task/create?name=x&meistro=a%0Aevent%0917%09forged', 'goal', 400, 'meistro must not hold control bytes'],
      ['POST', '/task/assign?name=solo&progs=a%0Db', '', 400, 'slot names must not hold control bytes'],
      ['GET', '/task/get?name=nope', '', 404, 'no such task'],
      ['POST', '/task/start?name=nope', '', 404, 'no such task'],
      ['POST', '/task/assign?name=solo&progs=x&revs=y', '', 409, 'slots can only be filled before start'],
    ];
    for (const [method, target, body, status, error] of cases) {
      assert.deepEqual(await route(method, target, body), { status, json: { ok: false, error } }, target);
    }
    assert.equal((await route('POST', '/task/create?name=pair', 'g')).status, 200);
    assert.equal((await route('POST', '/task/start?name=pair')).json.error, 'fill at least one programmer and one reviewer slot');
    await route('POST', '/task/assign?name=pair&progs=ann&revs=ann');
    assert.equal((await route('POST', '/task/start?name=pair')).json.error, 'need two distinct bots to alternate turns');
    assert.deepEqual(await route('POST', '/task/delete?name=pair'), { status: 200, json: { ok: true } });
    assert.equal((await route('POST', '/task/delete?name=pair')).status, 404);
    assert.ok(!fs.existsSync(path.join(tasksDir(), 'pair.task')));
    for (const [method, target] of [['GET', '/task/list'], ['GET', '/task/get?name=solo'], ['GET', '/task/roster'],
                                    ['POST', '/task/create?name=far'], ['POST', '/task/pause?name=solo']]) {
      const far = await rawRequest(port, method, target, '127.0.0.2', 'goal');
      assert.deepEqual([far.status, JSON.parse(far.body)], [403, { ok: false, error: 'loopback only' }], target);
      assert.equal(await requestWithHeaders(method, target, 'Origin: http://evil.example\r\n'), 403, target);
    }
    assert.equal((await getTask('solo')).paused, false);
    const roster = (await route('GET', '/task/roster')).json.roster;
    assert.ok(['ann', 'bob', 'cy', 'max'].every((name) => roster.includes(name)), JSON.stringify(roster));
    assert.deepEqual(roster, [...roster].sort());
  });

  await check('kill -9 amid saves leaves whole files; a new resident serves the same tasks, hand-edited ones too', async () => {
    await route('POST', '/task/create?name=busy', 'saved often');
    // Saves one after another, with a few in flight, until the resident is gone.
    let alive = true;
    const saver = async (lane) => {
      for (let i = 0; alive; ++i) {
        await httpPost(port, `/task/assign?name=busy&progs=p${lane}-${i}&revs=r${i}`).catch(() => { alive = false; });
      }
    };
    const savers = [saver(1), saver(2), saver(3)];
    await eventually(() => /\nprog\tp\d-[1-9]/.test(fs.readFileSync(path.join(tasksDir(), 'busy.task'), 'utf8')), 'a few saves');
    resident.kill('SIGKILL');
    await Promise.all(savers);
    for (const name of fs.readdirSync(tasksDir()).filter((n) => n.endsWith('.task'))) {
      const text = fs.readFileSync(path.join(tasksDir(), name), 'utf8');
      assert.ok(text.endsWith('\n') && text.startsWith('name\t') && text.includes('\nplanflags\t'), `${name} is whole`);
    }
    // Hand-edited files: CRLF line ends, a name line that differs from the file, a name the routes could not
    // make, a file without a name, and files of other kinds beside them.
    writeFixture(root, 'tasks/crlf.task', 'name\tcrlf\r\ngoal\tline one\\nline two\r\nstate\tplanning\r\nprog\tann\r\nrev\tbob\r\n' +
                 'event\tnot-a-time\tedited\r\nevent\twithout tab\r\n');
    writeFixture(root, 'tasks/alpha.task', 'name\tbeta\ngoal\tfrom alpha\n');
    writeFixture(root, 'tasks/bad.task', 'name\tBad Name\ngoal\tx\n');
    writeFixture(root, 'tasks/anon.task', 'goal\tnobody\n');
    writeFixture(root, 'tasks/someone.otask', 'T\tx\n');
    writeFixture(root, 'tasks/notes.task.tmp$', 'name\ttmp\n');
    port = await freePort();
    resident = await startResident(mw, root, port);
    assert.equal(JSON.stringify(await getTask('mytask')), savedTask);
    const names = (await route('GET', '/task/list')).json.tasks.map((t) => t.name);
    assert.deepEqual(names, ['beta', 'busy', 'crlf', 'duo', 'mytask', 'nested', 'solo']);
    const crlf = await getTask('crlf');
    assert.equal(crlf.goal, 'line one\nline two');
    assert.deepEqual(crlf.events, [{ ts: 0, text: 'edited' }, { ts: 0, text: 'without tab' }]);
    assert.equal((await getTask('beta')).goal, 'from alpha');
  });
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  for (const m of members) m.close();
  resident.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
