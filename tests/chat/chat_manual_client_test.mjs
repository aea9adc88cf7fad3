// The WebSocket client that `mw manual chat` shows, run as written against a
// real resident: it joins, says its line, and prints the lines and direct
// messages a member of its channel sends it. The page's own example frames
// and events are checked against what that member receives.
// Usage: node chat_manual_client_test.mjs <path of mw>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { Member, check, eventually, freePort, isRecord, makeRoot, startResident } from './chat_harness.mjs';

const mw = path.resolve(process.argv[2]);
const here = path.dirname(fileURLToPath(import.meta.url));
const page = fs.readFileSync(path.join(here, '..', '..', 'docs', 'manual', '22-chat.md'), 'utf8');

// The page's one block of JavaScript.
const blocks = [...page.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((match) => match[1]);
assert.equal(blocks.length, 1, 'the chat page shows one client');

const root = makeRoot('mw_chat_manual_');
const port = await freePort();
const resident = await startResident(mw, root, port);
// The client as a reader saves it, beside the "ws" the tests install.
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_chat_client_'));
fs.writeFileSync(path.join(folder, 'chat.mjs'), blocks[0]);
fs.symlinkSync(path.join(here, '..', 'node_modules'), path.join(folder, 'node_modules'));
let client = null;
let printed = '';
const ranger = await Member.open(port);
let failed = false;
try {
  await check('the manual\'s client joins, says its line and prints what the channel says to it', async () => {
    const joined = await ranger.join('ranger', 'general');
    assert.deepEqual(Object.keys(joined), ['type', 'channel', 'name', 'history']);
    client = spawn(process.execPath, ['chat.mjs', String(port), 'scout', 'general', 'hello from the manual'], {
      cwd: folder, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env },
    });
    client.stdout.on('data', (data) => { printed += String(data); });
    client.stderr.on('data', (data) => { printed += String(data); });
    const roster = await ranger.until((m) => m.type === 'roster' && m.users.includes('scout'), 'the roster with scout');
    assert.deepEqual(Object.keys(roster), ['type', 'channel', 'users', 'detail']);
    const line = await ranger.until(isRecord('chat', 'scout', 'hello from the manual'), 'the client\'s line');
    assert.deepEqual(Object.keys(line.msg), ['seq', 'ts', 'kind', 'from', 'text']);
    await eventually(() => printed.includes('scout: hello from the manual\n'), `its own line printed; printed ${printed}`);
    ranger.send('msg\nwelcome, scout');
    ranger.send('dm\nscout\njust you');
    const echo = await ranger.until(isRecord('dm', 'ranger', 'just you'), 'the direct message\'s echo');
    assert.deepEqual(Object.keys(echo.msg), ['seq', 'ts', 'kind', 'from', 'to', 'text']);
    await eventually(() => printed.includes('ranger: welcome, scout\n') && printed.includes('ranger -> scout: just you\n'),
                     `the line and the direct message printed; printed ${printed}`);
    assert.ok(!printed.includes('refused'), printed);
  });
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  ranger.close();
  if (client) client.kill('SIGKILL');
  resident.kill('SIGKILL');
  fs.rmSync(folder, { recursive: true, force: true });
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
