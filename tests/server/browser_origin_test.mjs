// Headless Chromium against a real resident: a page of another site (served
// by python3 -m http.server on its own port) can neither open the
// resident's WebSocket nor make POST /console/exec run a line; the same
// script served from the resident's own /ui/ does both. The resident runs
// from a copy of mw in a temporary folder, so /ui/ serves the test's page.
// Skipped (exit 0 with a note) when chromium or python3 is missing.
// Usage: node browser_origin_test.mjs <path of mw>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { freePort } from '../free_port.mjs';
import { browserBinary, launchBrowser } from '../ui/harness.mjs';

const mw = path.resolve(process.argv[2]);
if (!browserBinary || spawnSync('sh', ['-c', 'command -v python3']).status !== 0) {
  console.log('ok - skipped: chromium or python3 is not installed');
  process.exit(0);
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_browser_'));
for (const folder of ['home', 'run', 'work', 'bin/web/ui', 'site']) fs.mkdirSync(path.join(root, folder), { recursive: true });
// The front door runs the engine beside it: both are copied.
for (const name of ['mw', 'mw-engine']) {
  fs.copyFileSync(path.join(path.dirname(mw), name), path.join(root, 'bin', name));
  fs.chmodSync(path.join(root, 'bin', name), 0o755);
}

async function waitFor(url) {
  for (let i = 0; i < 600; ++i) {
    try {
      if ((await fetch(url)).ok) return;
    } catch {}
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${url} did not come up`);
}

// The probe: a shell line through the console door (it touches the marker)
// and a WebSocket that sends one message; what happened goes into the DOM.
// Served by the resident, the page carries the page key and sends it as
// the resident's own pages do.
function probePage(port, marker) {
  return `<!doctype html><pre id="out">pending</pre><script>
const seen = [];
const show = (what) => { seen.push(what); document.getElementById('out').textContent = seen.join(' '); };
const key = document.querySelector('meta[name="mw-page-key"]')?.content;
fetch('http://127.0.0.1:${port}/console/exec?bot=pagebot',
      key ? { method: 'POST', headers: { 'X-Mrw-Page-Key': key }, body: '!touch ${marker}' }
          : { method: 'POST', mode: 'no-cors', body: '!touch ${marker}' })
  .then(() => show('post-sent'), () => show('post-failed'));
const ws = new WebSocket('ws://127.0.0.1:${port}/chat', key ? ['mw-page-key.' + key] : []);
ws.onopen = () => { show('ws-open'); ws.send('join\\npage'); };
ws.onmessage = () => show('ws-message');
ws.onerror = () => show('ws-error');
</script>`;
}

// Opens the probe and waits until both doors have answered it: the POST,
// and the WebSocket with its first message or its refusal. What the probe
// saw, as the words it wrote.
async function probeResult(browser, url) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => {
      const seen = document.getElementById('out')?.textContent ?? '';
      return /post-(sent|failed)/.test(seen) && /ws-(error|message)/.test(seen);
    }, null, { timeout: 60000 });
    return await page.textContent('#out');
  } finally {
    await context.close();
  }
}

async function waitForFile(file) {
  for (let i = 0; i < 600 && !fs.existsSync(file); ++i) await new Promise((resolve) => setTimeout(resolve, 100));
  return fs.existsSync(file);
}

const children = [];
let browser;
let failed = false;
try {
  const port = await freePort();
  const sitePort = await freePort();
  const foreignMarker = path.join(root, 'foreign-marker');
  const ownMarker = path.join(root, 'own-marker');
  fs.writeFileSync(path.join(root, 'site', 'probe.html'), probePage(port, foreignMarker));
  fs.writeFileSync(path.join(root, 'bin', 'web', 'ui', 'probe.html'), probePage(port, ownMarker));

  children.push(spawn(path.join(root, 'bin', 'mw'), ['boot', '--port', String(port), '--conf', path.join(root, 'conf')], {
    stdio: 'ignore', cwd: path.join(root, 'work'),
    env: { PATH: process.env.PATH, MW_TEST_RUN: process.env.MW_TEST_RUN,
        HOME: path.join(root, 'home'), XDG_RUNTIME_DIR: path.join(root, 'run') },
  }));
  children.push(spawn('python3', ['-m', 'http.server', String(sitePort), '--bind', '127.0.0.1'], {
    stdio: 'ignore', cwd: path.join(root, 'site'),
  }));
  await waitFor(`http://127.0.0.1:${port}/health`);
  await waitFor(`http://127.0.0.1:${sitePort}/probe.html`);

  browser = await launchBrowser();
  const foreign = await probeResult(browser, `http://127.0.0.1:${sitePort}/probe.html`);
  assert.match(foreign, /ws-error/, foreign);
  assert.doesNotMatch(foreign, /ws-open/, foreign);
  assert.equal(fs.existsSync(foreignMarker), false, 'the foreign page ran a shell line');
  console.log('ok - a page of another site can neither open the WebSocket nor run a line');

  const own = await probeResult(browser, `http://127.0.0.1:${port}/ui/probe.html`);
  assert.match(own, /ws-open/, own);
  assert.match(own, /ws-message/, own);
  assert.equal(await waitForFile(ownMarker), true, 'the page from /ui/ could not run its line');
  console.log('ok - the same script served from /ui/ does both');
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await browser?.close();
  for (const child of children) child.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
