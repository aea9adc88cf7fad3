// Crew tasks from the clients that really reach them: npm "ws" bots that
// run task verbs as chat commands (each acts only as itself), a member of
// "all-hands" that sees a finished task announced, and the MCP SDK, whose
// mrw.run acts as "mcp" or, inside a worker's process tree, as that worker.
// Usage: node crew_clients_test.mjs <path of mw>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Member, check, freePort, isRecord, makeRoot, startResident } from '../chat/chat_harness.mjs';

const mw = path.resolve(process.argv[2]);
const root = makeRoot('mw_crew_clients_');
const conf = path.join(root, 'conf');
const port = await freePort();
const resident = await startResident(mw, root, port);
const env = { PATH: process.env.PATH, HOME: path.join(root, 'home'), XDG_RUNTIME_DIR: path.join(root, 'run') };
const open = [];

// One command line as the person at the machine ("cli"): its reply.
function cli(line) {
  return new Promise((resolve) => {
    execFile(mw, ['--port', String(port), '--conf', conf, line], { env, cwd: path.join(root, 'work') },
             (error, stdout, stderr) => resolve((stdout + stderr).trimEnd()));
  });
}

async function bot(name, channel) {
  const member = await Member.open(port);
  open.push(member);
  assert.equal((await member.join(name, channel)).name, name);
  await member.until((m) => isRecord('interp', 'interp', /^terminal services: /)(m), 'the greeting');
  return member;
}

// A chat command of the bot and the engine's answer to it.
async function command(member, name, line) {
  member.send(`msg\n>${line}`);
  const reply = await member.until((m) => isRecord('interp', 'interp')(m) && m.msg.to === name, `the reply to ${line}`);
  return reply.msg.text.trimEnd();
}

async function mcpClient(mcpPort, extraEnv) {
  const transport = new StdioClientTransport({
    command: mw, args: ['--port', String(mcpPort), '--conf', conf, 'mcp'],
    env: { ...env, ...extraEnv }, cwd: path.join(root, 'work'), stderr: 'inherit',
  });
  const client = new Client({ name: 'crew-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

async function run(client, command) {
  const result = await client.callTool({ name: 'mrw.run', arguments: { command } });
  return result.content[0].text.trimEnd();
}

let failed = false;
try {
  await check('bots act as themselves: ada advances her leaf, bob can name nobody else and forge nothing', async () => {
    assert.equal(await cli('task.create crew, the job'), 'OK: created task crew-1');
    assert.equal(await cli('task.leaf crew, crew-1, B, 5, none, r, <![CDATA[cut, then test]]>'), 'OK: created crew-1/leaf1');
    assert.equal(await cli('task.assign crew, crew-1, 1, ada'), 'OK: assigned crew-1/leaf1 to ada');
    const ada = await bot('ada', 'crew');
    const bob = await bot('bob', 'crew');
    assert.equal(await command(ada, 'ada', 'task.advance crew, crew-1, 1, ada'), 'OK: crew-1/leaf1 step 0 started by ada');
    const refusals = [
      ['task.advance crew, crew-1, 1, ada', "ERROR: bob acts only as itself, not as 'ada'"],
      ['task.state crew, crew-1, canceled, system', "ERROR: bob acts only as itself, not as 'system'"],
      ['task.token crew, crew-1/leaf1, bob, ada', "ERROR: bob acts only as itself, not as 'ada'"],
      ['task.advance crew, crew-1, 1, bob', 'ERROR: bob does not hold the write-token (holder ada)'],
      ['task.archive crew, crew-1, canceled', 'ERROR: bob does not hold the write-token (holder system)'],
      ['task.create ../escape, x', "ERROR: bad crew name '../escape' (a-z, 0-9, '_' and '-', at most 40 bytes)"],
      ['task.leaf crew, crew-1, B, 5, none, r, token=bob at=1',
       'ERROR: a leaf spec may not begin like a record line (state=, token=, leaf=, advance=, complete=, ' +
         'escalated=, abandoned=, continued=, superseded-by=, verdict=)'],
    ];
    for (const [line, reply] of refusals) assert.equal(await command(bob, 'bob', line), reply, line);
    assert.equal(await command(ada, 'ada', 'task.complete crew, crew-1, 1, ada, PASS'),
                 'OK: crew-1/leaf1 step 0 completed by ada [pass]');
    const memos = await cli('memory.memos x, tasks/crew, task/crew-1/leaf1');
    assert.match(memos, /^OK: 'task\/crew-1\/leaf1' \u2014 5 memo\(s\)$/m, memos);
  });

  await check('a finished task is announced in "all-hands"', async () => {
    const watcher = await bot('watcher', 'all-hands');
    const chain = ['disseminating', 'breaking_down', 'under_review', 'accepted', 'distributed', 'in_progress',
                   'recomposing', 'in_review'];
    for (const state of chain) assert.match(await cli(`task.state crew, crew-1, ${state}, system`), /^OK: crew-1 /);
    assert.equal(await cli('task.state crew, crew-1, finished, system'),
                 "OK: crew-1 in_review -> finished\nOK: archived crew-1 (finished) to context 'master'; removed from tasks/crew");
    const notice = await watcher.until(isRecord('chat', 'server'), 'the notice');
    assert.equal(notice.msg.text, 'task crew-1 FINISHED (1 leaves) \u2014 completed by system');
  });

  await check('the MCP SDK\'s mrw.run acts as "mcp", or as the worker its environment names', async () => {
    assert.equal(await cli('task.create crew, over mcp'), 'OK: created task crew-2');
    assert.equal(await cli('task.token crew, crew-2, mcp, system'), 'OK: write-token for crew-2 handed to mcp');
    const plain = await mcpClient(port, {});
    assert.equal(await run(plain, 'task.state crew, crew-2, disseminating, mcp'), 'OK: crew-2 intake -> disseminating');
    assert.equal(await run(plain, 'task.state crew, crew-2, breaking_down, system'),
                 "ERROR: mcp acts only as itself, not as 'system'");
    await plain.close();
    assert.equal(await cli('task.token crew, crew-2, ada, system'), 'OK: write-token for crew-2 handed to ada');
    // Bridged to the resident: the worker its environment names.
    const worker = await mcpClient(port, { MW_WORKER_BOT: 'ada' });
    assert.equal(await run(worker, 'task.state crew, crew-2, breaking_down, mcp'),
                 "ERROR: ada acts only as itself, not as 'mcp'");
    assert.match(await run(worker, 'task.state crew, crew-2, breaking_down, ada'), /^OK: crew-2 [a-z_]+ -> /);
    await worker.close();
    // Served in its own process beside the data root's resident, a session
    // changes nothing: the resident holds the data root.
    const beside = await mcpClient(0, { MW_WORKER_BOT: 'ada' });
    assert.equal(await run(beside, 'task.state crew, crew-2, under_review, ada'),
                 `ERROR: this data root is served by the resident on port ${port}`);
    await beside.close();
    assert.equal(await cli('task.state crew, crew-2, under_review, system'), 'OK: crew-2 breaking_down -> under_review');
    // A system name in the environment buys nothing: the door acts as "mcp".
    const forged = await mcpClient(port, { MW_WORKER_BOT: 'system' });
    assert.equal(await run(forged, 'task.state crew, crew-2, canceled, system'),
                 "ERROR: mcp acts only as itself, not as 'system'");
    await forged.close();
  });
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  for (const m of open) m.close();
  resident.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
