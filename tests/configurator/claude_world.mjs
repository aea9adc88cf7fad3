// What the tests of Claude Code itself share: the private namespaces they
// run in (no network, a port 9999 of their own, every process ended with
// them), a loopback stand-in of the Messages API that keeps the request
// bodies, the environment of an offline Claude Code and a few waits.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

export const kSkipped = 77;
export const claudeBin = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../node_modules/.bin');

export function skip(reason) {
  console.log(`SKIPPED: ${reason}`);
  process.exit(kSkipped);
}

// Outside the namespaces: checks what they need, then runs the script again
// inside them and exits with its status. Inside: returns.
export function enterNamespaces(script, args) {
  if (process.env.MW_CLAUDE_TEST_INSIDE === '1') return;
  if (!fs.existsSync(path.join(claudeBin, 'claude'))) skip('Claude Code is not installed (run npm ci in tests/)');
  const probe = spawnSync('unshare', ['-n', '-p', '-f', '--kill-child', 'sh', '-c', 'ip link set lo up'], {
    stdio: 'pipe',
  });
  if (probe.error || probe.status !== 0) {
    skip(`no private network namespace here (unshare -n -p with ip link: ${probe.error?.message ||
      String(probe.stderr).trim()})`);
  }
  const inside = spawnSync('unshare', ['-n', '-p', '-f', '--kill-child', 'sh', '-c',
    'ip link set lo up && exec "$0" "$@"', process.execPath, script, ...args], {
    stdio: 'inherit',
    env: { ...process.env, MW_CLAUDE_TEST_INSIDE: '1' },
  });
  process.exit(inside.status ?? 1);
}

// The stand-in of the Messages API: a canned streamed reply, bodies kept.
// A test that plays the model passes script(request body parsed), which
// gives the content blocks of the answer (text and tool_use) or nothing for
// the canned reply. Gives {url, requests, close()}.
export async function startMessagesApi(script = () => undefined) {
  const requests = [];
  const api = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      requests.push({ url: req.url, body });
      let parsed = {};
      try { parsed = JSON.parse(body); } catch {}
      const content = script(parsed) || [{ type: 'text', text: 'canned reply' }];
      const stopReason = content.some((block) => block.type === 'tool_use') ? 'tool_use' : 'end_turn';
      const message = {
        id: 'msg_stand_in', type: 'message', role: 'assistant', model: parsed.model || 'stand-in',
        content, stop_reason: stopReason, stop_sequence: null, usage: { input_tokens: 10, output_tokens: 2 },
      };
      if (req.url.startsWith('/v1/messages/count_tokens')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end('{"input_tokens":10}');
      } else if (!req.url.startsWith('/v1/messages')) {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end('{"type":"error","error":{"type":"not_found_error","message":"stand-in"}}');
      } else if (!parsed.stream) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(message));
      } else {
        res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
        const send = (type, data) => res.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
        send('message_start', { message: { ...message, content: [], stop_reason: null } });
        content.forEach((block, index) => {
          if (block.type === 'tool_use') {
            send('content_block_start', { index, content_block: { ...block, input: {} } });
            send('content_block_delta', { index, delta: { type: 'input_json_delta', partial_json: JSON.stringify(block.input) } });
          } else {
            send('content_block_start', { index, content_block: { type: 'text', text: '' } });
            send('content_block_delta', { index, delta: { type: 'text_delta', text: block.text } });
          }
          send('content_block_stop', { index });
        });
        send('message_delta', { delta: { stop_reason: stopReason, stop_sequence: null }, usage: { output_tokens: 2 } });
        send('message_stop', {});
        res.end();
      }
    });
  });
  await new Promise((resolve) => api.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${api.address().port}`, requests, close: () => api.close() };
}

// The model, as a real one would play it, calling one of Marrowin's tools:
// a prompt holding "ASK<<text>>" is answered with one call of the tool whose
// name (as the session's tools list gives it) matches toolName, its input
// inputOf(text); while the session defers its MCP tools (only their names
// are listed), a ToolSearch call fetches the tool first. The tool's result
// is answered with the text "done". Gives {script, calls}: script for
// startMessagesApi, calls by text each with the tool called and its result.
export function toolCaller(toolName, inputOf) {
  const calls = new Map();
  const textOf = (content) => (typeof content === 'string' ? content : content.map((block) => block.text ?? '').join(''));
  const script = (body) => {
    const raw = JSON.stringify(body);
    const name = toolName.exec(raw)?.[0];
    const prompt = (body.messages ?? []).find((m) => m.role === 'user' && /ASK<</.test(textOf(m.content)));
    if (!name || !prompt) return undefined;
    const text = /ASK<<([^>]*)>>/.exec(textOf(prompt.content))[1];
    const results = new Map((body.messages ?? []).flatMap((m) => (typeof m.content === 'string' ? [] : m.content))
      .filter((block) => block.type === 'tool_result').map((block) => [block.tool_use_id, textOf(block.content)]));
    if (!calls.has(text)) calls.set(text, { search: `toolu_search_${calls.size + 1}`, use: `toolu_use_${calls.size + 1}` });
    const call = calls.get(text);
    if (results.has(call.use)) {
      call.result = results.get(call.use);
      return [{ type: 'text', text: 'done' }];
    }
    const callable = (body.tools ?? []).some((tool) => tool.name === name && !tool.defer_loading);
    if (callable || results.has(call.search)) {
      call.tool = name;
      return [{ type: 'tool_use', id: call.use, name, input: inputOf(text) }];
    }
    return [{ type: 'tool_use', id: call.search, name: 'ToolSearch', input: { query: `select:${name}` } }];
  };
  return { script, calls };
}

// The environment of an offline Claude Code and of mw beside it.
export function claudeEnv(home, root, apiUrl) {
  return {
    HOME: home, PATH: `${claudeBin}:/usr/bin:/bin`, XDG_RUNTIME_DIR: root, LANG: 'C.UTF-8',
    DISABLE_TELEMETRY: '1', CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1', DISABLE_AUTOUPDATER: '1',
    ANTHROPIC_API_KEY: 'sk-ant-dummy-key', ANTHROPIC_BASE_URL: apiUrl, MCP_CONNECTION_NONBLOCKING: 'false',
  };
}

// Runs a program to its end without blocking this process: the stand-in
// above answers from the same event loop.
export function run(program, args, env, cwd, timeoutMs = 120000) {
  return new Promise((resolve) => {
    const child = spawn(program, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '', err = '';
    child.stdout.on('data', (chunk) => (out += chunk));
    child.stderr.on('data', (chunk) => (err += chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('close', (status) => {
      clearTimeout(timer);
      resolve({ status, out, err });
    });
  });
}

// The additionalContext of a hook output, the load time taken out.
export function contextOf(hookJson) {
  return JSON.parse(hookJson).hookSpecificOutput.additionalContext
    .replace(/\d{4}-\d\d-\d\d \d\d:\d\d:\d\d/, 'T');
}

export async function waitFor(what, test, ms = 60000) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await test()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Whether a resident answers /health on port (the namespace's own 9999 unless named).
export async function residentAnswers(port = 9999) {
  try {
    return (await fetch(`http://127.0.0.1:${port}/health`)).ok;
  } catch {
    return false;
  }
}

export async function stopResident(dataRoot) {
  if (!(await residentAnswers())) return;
  const token = fs.readFileSync(path.join(dataRoot, 'config', 'shutdown.token'), 'utf8').trim();
  await fetch('http://127.0.0.1:9999/shutdown', { method: 'POST', headers: { 'X-Mrw-Control': token } });
  await waitFor('the resident to stop', async () => !(await residentAnswers()));
}


// Runs the scenarios one after the other until one fails, closes the
// stand-in of the Messages API and ends the process with the result.
export async function runScenarios(api, scenarios) {
  let passed = 0;
  try {
    for (const scenario of scenarios) {
      await scenario();
      ++passed;
    }
  } catch (error) {
    console.error(error);
  } finally {
    api.close();
  }
  const failed = passed < scenarios.length;
  console.log(`${passed} passed, ${failed ? 1 : 0} failed`);
  process.exit(failed ? 1 : 0);
}
