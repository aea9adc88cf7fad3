// The real clients of each agent protocol against one resident on a free
// port: the MCP SDK reads resources and prompts over /mcp, the A2A SDK finds
// the door through the card, runs commands and meets failed tasks and
// unknown task ids, and the openai client lists the members that can
// answer, meets the gateway's errors and talks to a chat member (npm "ws")
// as a model, whole and streamed; with "silent", the gateway's minute-long
// wait for a member that never answers.
// Usage: node agent_clients_test.mjs <path of mw> [silent]
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ClientFactory, TaskNotCancelableError, TaskNotFoundError } from '@a2a-js/sdk/client';
import OpenAI from 'openai';
import WebSocket from 'ws';
import { freePort } from '../free_port.mjs';
import { stopResident } from '../stop_resident.mjs';

const mw = path.resolve(process.argv[2]);
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_agent_clients_'));
const home = path.join(root, 'home');
const run = path.join(root, 'run');
const work = path.join(root, 'work');
const conf = path.join(root, 'conf');
for (const folder of [home, run, work]) fs.mkdirSync(folder, { mode: 0o700 });

// Its process is the leader of a group of its own.
let residentPid = 0;
async function startResident(port) {
  const child = spawn(mw, ['boot', '--port', String(port), '--conf', conf], {
    detached: true, stdio: 'ignore', cwd: work, env: { PATH: process.env.PATH, MW_TEST_RUN: process.env.MW_TEST_RUN,
        HOME: home, XDG_RUNTIME_DIR: run },
  });
  child.unref();
  residentPid = child.pid;
  for (let i = 0; i < 600; ++i) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/health`)).ok) return;
    } catch {}
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('the resident did not come up');
}

async function interp(port, command) {
  const answer = await fetch(`http://127.0.0.1:${port}/interp`, { method: 'POST', body: command });
  assert.equal(answer.status, 200);
  return answer.text();
}

function textOf(prompt) {
  return prompt.messages[0].content.text;
}

async function mcpResourcesAndPrompts(port) {
  // 298 plain files, one with a blank and one action record: 300 entries.
  for (let i = 0; i < 298; ++i) await interp(port, `fsmk:file <path>f${i}.txt</path><content>${i}</content>`);
  await interp(port, 'fsmk:file <path>a b.txt</path><content>blank name</content>');
  await interp(port, 'fsmk:file <path>action_deploy.md</path><content>fs:ls</content>');

  const client = new Client({ name: 'mw-test', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`)));
  const first = await client.listResources();
  assert.equal(first.resources.length, 250);
  assert.equal(first.nextCursor, '250');
  const second = await client.listResources({ cursor: first.nextCursor });
  assert.equal(second.resources.length, 50);
  assert.equal(second.nextCursor, undefined);
  const uris = [...first.resources, ...second.resources].map((r) => r.uri);
  // A file's URI holds its absolute path (under the store's root).
  const blank = uris.find((uri) => uri.endsWith('/a%20b.txt'));
  assert.ok(blank && blank.startsWith('mrw:///file//'), blank);

  const { resourceTemplates } = await client.listResourceTemplates();
  assert.deepEqual(resourceTemplates.map((t) => t.uriTemplate),
    ['mrw:///file/{path}', 'mrw:///ctx/{context}', 'mrw:///ctx/{context}/{topic}', 'mrw:///query/{expr}',
      'mrw:///turns']);

  const read = async (uri) => (await client.readResource({ uri })).contents[0].text;
  assert.equal(await read(blank), 'blank name');
  assert.equal(await read('mrw:///file/a b.txt'), 'blank name');
  // Whatever the command answers is the resource's text.
  assert.equal(typeof await read('mrw:///turns'), 'string');
  assert.match(await read('mrw:///query/path%28%22%2A.txt%22%29'), /^OK: \d+ match\(es\)/);
  // A context, topic or file that does not exist is "resource not found";
  // reading a context nobody made makes none.
  await assert.rejects(read('mrw:///ctx/notes'), (error) => error.code === -32002);
  await assert.rejects(read('mrw:///ctx/notes/plans'), (error) => error.code === -32002);
  await assert.rejects(read('mrw:///file/no-such.txt'), (error) => error.code === -32002);
  await assert.rejects(read('mrw:///turns/x'), (error) => error.code === -32602 && /unknown resource uri/.test(error.message));

  const { prompts } = await client.listPrompts();
  const names = prompts.map((p) => p.name);
  assert.equal(names.length, 12);
  assert.equal(names[0], 'firewall');
  assert.deepEqual(names.slice(10), ['mrw.manual', 'deploy']);
  assert.match(textOf(await client.getPrompt({ name: 'marrowin-vc' })), /^---\nname: marrowin-vc/);
  assert.ok(textOf(await client.getPrompt({ name: 'mrw.manual' })).length > 0);
  assert.equal(textOf(await client.getPrompt({ name: 'deploy' })), 'fs:ls');
  await assert.rejects(client.getPrompt({ name: 'undeployed' }), (error) => error.code === -32602);
  await client.close();
  console.log('ok - mcp resources and prompts');
}

async function a2a(port) {
  await interp(port, 'fsmk:file <path>a.txt</path><content>hello from a</content>');
  const client = await new ClientFactory().createFromUrl(`http://127.0.0.1:${port}`);
  const send = (text) => client.sendMessage({
    message: { kind: 'message', role: 'user', messageId: 'm1', parts: [{ kind: 'text', text }] },
  });
  const reply = await send('fs:cat a.txt');
  assert.equal(reply.kind, 'message');
  assert.equal(reply.parts[0].text, 'hello from a');
  // Each reply has a messageId of its own, never the request's.
  const again = await send('fs:cat a.txt');
  assert.notEqual(again.messageId, reply.messageId);
  assert.notEqual(reply.messageId, 'm1');

  // A command that fails is a failed task, found again by its id.
  const failed = await send('fs:cat missing.txt');
  assert.equal(failed.kind, 'task');
  assert.equal(failed.status.state, 'failed');
  assert.equal(failed.status.message.parts[0].text, 'ERROR: no such file: missing.txt');
  assert.deepEqual(await client.getTask({ id: failed.id }), failed);
  await assert.rejects(client.cancelTask({ id: failed.id }), TaskNotCancelableError);
  // A shell line fails by its status.
  assert.equal((await send('!exit 4')).status.state, 'failed');
  // Ids that name no task.
  await assert.rejects(client.getTask({ id: 't1' }), TaskNotFoundError);
  await assert.rejects(client.cancelTask({ id: 't1' }), TaskNotFoundError);
  console.log('ok - a2a');
}

async function openai(port) {
  const client = new OpenAI({ baseURL: `http://127.0.0.1:${port}/v1`, apiKey: 'unused', maxRetries: 0 });
  const ask = (body) => client.chat.completions.create(body);
  // No bot folder and no model.
  assert.deepEqual((await client.models.list()).data, []);
  await assert.rejects(ask({ messages: [{ role: 'user', content: 'hi' }] }),
    (e) => e instanceof OpenAI.BadRequestError && e.message.includes('no bots online'));

  // A bot folder with nobody to answer as it is no model, and asking it is
  // refused at once, also by a client that would retry.
  fs.mkdirSync(path.join(conf, '.Marrowin', 'bots', 'helper'), { recursive: true });
  fs.mkdirSync(path.join(conf, '.Marrowin', 'bots', 'quiet'), { recursive: true });
  assert.deepEqual((await client.models.list()).data, []);
  const retrying = new OpenAI({ baseURL: `http://127.0.0.1:${port}/v1`, apiKey: 'unused' });
  const start = Date.now();
  await assert.rejects(retrying.chat.completions.create({ model: 'helper', messages: [{ role: 'user', content: 'hi' }] }),
    (e) => e instanceof OpenAI.NotFoundError && e.code === 'model_not_found');
  // At once: well within the minute a wait for an answer would take.
  assert.ok(Date.now() - start < 30000, `refused after ${Date.now() - start} ms`);

  // The bot: a chat member that answers every direct message, after a
  // stranger has written to the same participant first.
  const helper = await chatMember(port, 'helper');
  const stranger = await chatMember(port, 'stranger');
  const listed = (await client.models.list()).data;
  assert.deepEqual(listed.map((m) => m.id), ['helper']);
  // One model is found as the list shows it; a folder nobody answers as,
  // and a name with no folder, are "model_not_found" in the error shape.
  assert.deepEqual(await client.models.retrieve('helper'), listed[0]);
  for (const missing of ['quiet', 'no such/bot'])
    await assert.rejects(client.models.retrieve(missing),
      (e) => e instanceof OpenAI.NotFoundError && e.code === 'model_not_found' && e.message.includes(`'${missing}'`));
  await assert.rejects(ask({ model: 'helper', messages: [{ role: 'user', content: '' }] }),
    (e) => e instanceof OpenAI.BadRequestError && e.message.includes('no user message in request'));
  const asked = [];
  helper.on('message', (data) => {
    const { type, msg } = JSON.parse(String(data));
    if (type !== 'msg' || msg.kind !== 'dm' || msg.to !== 'helper') return;
    asked.push(msg);
    stranger.send(`dm\n${msg.from}\nnot the bot`);
    // "fail" stands for an agent program that cannot start.
    const answer = msg.text === 'fail' ? 'ERROR: claude could not be started: is it on PATH?'
      : `re: ${msg.text}\t"q" \\n \u00e9`;
    setTimeout(() => helper.send(`dm\n${msg.from}\n${answer}`), 50);
  });
  const history = [{ role: 'system', content: 'ignored' }, { role: 'user', content: 'first' },
    { role: 'assistant', content: 'ignored' }];
  const plain = await ask({ model: 'helper', messages: [...history, { role: 'user', content: 'hi there' }] });
  assert.equal(plain.model, 'helper');
  assert.equal(plain.choices[0].message.content, 're: hi there\t"q" \\n \u00e9');
  assert.equal(plain.choices[0].finish_reason, 'stop');
  const stream = await ask({ model: 'helper', stream: true,
    messages: [{ role: 'user', content: [{ type: 'text', text: 'streamed' }] }] });
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  assert.deepEqual(chunks.map((c) => [c.choices[0].delta.content, c.choices[0].finish_reason]),
    [['re: streamed\t"q" \\n \u00e9', null], [undefined, 'stop']]);
  // The agent could not start: a 502 with the reason, asked once even by a
  // client that retries.
  await assert.rejects(retrying.chat.completions.create({ model: 'helper', messages: [{ role: 'user', content: 'fail' }] }),
    (e) => e.status === 502 && e.message.includes('claude could not be started'));
  // Each request wrote as a participant of its own.
  assert.deepEqual(asked.map((m) => m.text), ['hi there', 'streamed', 'fail']);
  assert.match(asked[0].from, /^oai-gateway#\d+$/);
  assert.notEqual(asked[0].from, asked[1].from);
  helper.close();
  stranger.close();
  console.log('ok - openai');
}

// A chat member joined to "general" under the name.
async function chatMember(port, name) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/chat`);
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  const joined = new Promise((resolve) => ws.on('message', (data) => {
    if (JSON.parse(String(data)).type === 'joined') resolve();
  }));
  ws.send(`join\n${name}\ngeneral`);
  await joined;
  return ws;
}

// A member that never answers: the gateway gives up after a minute, once
// (no retry), and leaves nothing of its participant behind.
async function silentBot(port) {
  const client = new OpenAI({ baseURL: `http://127.0.0.1:${port}/v1`, apiKey: 'unused' });
  const bots = path.join(conf, '.Marrowin', 'bots');
  fs.mkdirSync(path.join(bots, 'quiet'), { recursive: true });
  const quiet = await chatMember(port, 'quiet');
  const start = Date.now();
  await assert.rejects(client.chat.completions.create({ model: 'quiet', messages: [{ role: 'user', content: 'hi' }] }),
    (e) => e.status === 504 && e.message.includes('bot did not reply within 60s'));
  assert.ok(Date.now() - start >= 59000, `gave up after ${Date.now() - start} ms`);
  assert.ok(Date.now() - start < 90000, `retried: ${Date.now() - start} ms`);
  assert.deepEqual(fs.readdirSync(bots).filter((name) => name.startsWith('oai-gateway')), []);
  quiet.close();
  console.log('ok - silent bot');
}

let failed = false;
const port = await freePort();
try {
  await startResident(port);
  if (process.argv[3] === 'silent') {
    await silentBot(port);
  } else {
    await mcpResourcesAndPrompts(port);
    await a2a(port);
    await openai(port);
  }
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  // A resident that did not stop is a failure, and is ended here.
  const stopped = residentPid === 0 || await stopResident(port, conf).catch((error) => {
    console.error('stopping the resident:', error);
    return false;
  });
  if (!stopped) {
    failed = true;
    console.error(`the resident of port ${port} did not stop`);
    try { process.kill(-residentPid, 'SIGKILL'); } catch {}
  }
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
