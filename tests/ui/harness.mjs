// The browser workstation's test harness: a real resident (the build's mw,
// whose web/ folder lies beside it) on a free loopback port with its own
// --conf, headless Chromium through playwright-core, and the checks every
// page must pass: no console error, nothing requested off the origin, no
// serious or critical axe-core violation, screenshots for a person to look at.
//
// Environment (set by ctest): MW_BIN, the mw to run; MW_UI_ARTEFACTS, the
// folder for screenshots; MW_CHROMIUM, optionally the browser binary
// (otherwise chromium-headless-shell, then chromium, from PATH).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';
import WebSocket from 'ws';
import { freePort } from '../free_port.mjs';

const require = createRequire(import.meta.url);

export const mwBinary = process.env.MW_BIN ? path.resolve(process.env.MW_BIN) : '';
export const artefactDir = process.env.MW_UI_ARTEFACTS ?? path.join(os.tmpdir(), 'mw-ui-artefacts');

function findBrowser() {
  if (process.env.MW_CHROMIUM) return process.env.MW_CHROMIUM;
  for (const candidate of ['/usr/lib/chromium/chromium-headless-shell', '/usr/lib/chromium/chromium']) {
    if (fs.existsSync(candidate)) return candidate;
  }
  for (const name of ['chromium-headless-shell', 'chromium']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (found.status === 0) return found.stdout.trim();
  }
  return '';
}
export const browserBinary = findBrowser();

// Why the browser tests cannot run here, or false when they can; a test
// file passes { skip: skipReason } to node:test (which skips on any string,
// even an empty one).
export const skipReason = !mwBinary ? 'MW_BIN is not set'
  : !fs.existsSync(mwBinary) ? `no mw at ${mwBinary}`
  : !browserBinary ? 'no chromium is installed'
  : false;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls until check() gives a truthy value (returned) or the time is up,
// never less than a minute: a loaded two-core machine runs the resident
// and Chromium side by side, and a passing test waits no longer for it.
export async function waitUntil(check, what, timeoutMs = 20000) {
  const end = Date.now() + Math.max(timeoutMs, 60000);
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

// Saves a file whole, as an editor does: the bytes go to a hidden
// companion in its folder (hidden names are no part of a watched tree) and
// are renamed over it. Written in place, a file on a busy machine may be
// seen empty or half written by the resident's watcher: a version of its own.
export function saveWhole(file, bytes) {
  const companion = path.join(path.dirname(file), `.${path.basename(file)}.saving`);
  fs.writeFileSync(companion, bytes);
  fs.renameSync(companion, file);
}

// A resident of its own: a temporary root holding its --conf folder, HOME,
// runtime folder and a working folder. With narrowLoopback only 127.0.0.1
// counts as this machine, so a peer bound to 127.0.0.2 plays one from the
// network. stop() ends it and removes the root; halt() ends it and keeps
// everything, crash() kills it with SIGKILL and keeps everything, and
// resume() starts it again on the same port and folders (an outage under
// an open page). binary: another mw to run (a benchmark
// pairs two builds).
export async function startResident({ narrowLoopback = false, binary = mwBinary } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_ui_'));
  for (const folder of ['home', 'run', 'work', 'conf']) fs.mkdirSync(path.join(root, folder), { recursive: true });
  const env = { PATH: process.env.PATH, MW_TEST_RUN: process.env.MW_TEST_RUN,
      HOME: path.join(root, 'home'), XDG_RUNTIME_DIR: path.join(root, 'run') };
  if (narrowLoopback) env.MW_TEST_NARROW_LOOPBACK = '1';
  const logPath = path.join(root, 'resident.log');
  let child;
  let port;
  // SIGTERM first: the resident ends its terminals and workers (which live
  // in sessions of their own, out of reach of a signal to its group) and
  // exits; whatever is left after 10 s is killed.
  const end = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      try {
        process.kill(child.pid, 'SIGTERM');
      } catch {
        // Already gone.
      }
      await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 10000))]);
    }
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  };
  const stop = async () => {
    await end();
    fs.rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  };
  // Starts the resident on the port and waits until it says it bound it
  // (true) or that the port was taken (false).
  const launch = async () => {
    const log = fs.openSync(logPath, 'a');
    const logStart = fs.statSync(logPath).size;
    child = spawn(binary, ['boot', '--port', String(port), '--conf', path.join(root, 'conf')], {
      stdio: ['ignore', log, log], cwd: path.join(root, 'work'), env, detached: true,
    });
    fs.closeSync(log);
    const origin = `http://127.0.0.1:${port}`;
    // The resident says whether it bound the port before it answers:
    // a /health answer alone might come from another test's resident.
    let portTaken = false;
    try {
      await waitUntil(() => {
        // logStart counts bytes: the log holds characters of more than one.
        const said = fs.readFileSync(logPath).subarray(logStart).toString('utf8');
        portTaken = said.includes(`bind() on port ${port} failed`);
        return portTaken || said.includes(`listening on ${origin}/`);
      }, 'the resident to bind its port', 30000);
      if (!portTaken) await waitUntil(async () => (await fetch(`${origin}/health`)).ok, 'the resident to answer /health');
    } catch (error) {
      const said = fs.readFileSync(logPath, 'utf8');
      await stop();
      throw new Error(`${error.message}; the resident said: ${said.slice(-2000)}`);
    }
    return !portTaken;
  };
  // Tests running beside this one pick free ports too: one may take the
  // port between our pick and the resident's bind. The resident then
  // waits for it; this starts another on a new port instead.
  for (let attempt = 1; ; ++attempt) {
    port = await freePort();
    if (await launch()) break;
    await end();
    if (attempt === 3) {
      await stop();
      throw new Error(`three free ports in a row were taken before the resident bound them`);
    }
  }
  const origin = `http://127.0.0.1:${port}`;
  // One command line as the named caller, the way the command-line client sends it.
  const exec = async (line, bot = 'tester') => {
    const response = await fetch(`${origin}/console/exec?bot=${encodeURIComponent(bot)}`, { method: 'POST', body: line });
    const data = await response.json();
    return data.out ?? data.error ?? '';
  };
  // The same port again: the resident retries a bind that is still busy.
  const resume = async () => {
    if (!(await launch())) throw new Error(`port ${port} was taken while the resident was down`);
  };
  // Ends the resident the way a crash does: SIGKILL to its process alone,
  // whose guard then ends what it started.
  const crash = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    process.kill(child.pid, 'SIGKILL');
    await exited;
  };
  return { port, origin, root, work: path.join(root, 'work'), exec, stop, halt: end, crash, resume };
}

// A door for a browser "on another machine": it listens on 127.0.0.2 and
// relays each connection to the resident from 127.0.0.2, so a resident with
// narrowLoopback sees the peer the network would show it (a browser asked
// for 127.0.0.2 directly still talks from 127.0.0.1). Gives {host, port, close()}.
export async function remoteDoor(resident) {
  const sockets = new Set();
  const server = net.createServer((inbound) => {
    const outbound = net.connect({ host: '127.0.0.1', port: resident.port, localAddress: '127.0.0.2' });
    for (const socket of [inbound, outbound]) {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
      socket.on('error', () => {
        inbound.destroy();
        outbound.destroy();
      });
    }
    inbound.pipe(outbound);
    outbound.pipe(inbound);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.2', resolve);
  });
  return {
    host: '127.0.0.2',
    port: server.address().port,
    close() {
      for (const socket of sockets) socket.destroy();
      server.close();
    },
  };
}

// extraArgs: further Chromium switches (a test that resolves names its own
// way passes --host-resolver-rules).
export async function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: browserBinary,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', ...extraArgs],
  });
}

// Opens a page of the resident in a fresh context and watches it: console
// errors, page errors and refused requests go to watch.errors, requests that
// leave the origin (other than data: and blob:) to watch.offOrigin.
// door, a remoteDoor(), makes the page a browser on another machine.
// beforeLoad(page), when given, runs (and is awaited) before the page is
// asked for: a watcher or a played route it attaches sees the requests made
// while the page loads.
// Counts, in the page, the reads asked for (every fetch, or only those whose
// address holds `only`) and the ones the page has taken in: the count goes
// up a task after an answer's text is read, when the view has drawn from it
// (or chosen not to). Give it to addInitScript; readsQuiet tells when every
// read asked has been taken in.
export function countReads(only = '') {
  const fetchAsked = window.fetch.bind(window);
  window.mwReads = { asked: 0, settled: 0 };
  const settle = () => setTimeout(() => { window.mwReads.settled += 1; }, 0);
  window.fetch = async (input, init) => {
    if (!String(input?.url ?? input).includes(only)) return fetchAsked(input, init);
    window.mwReads.asked += 1;
    let response;
    try {
      response = await fetchAsked(input, init);
    } catch (error) {
      settle();
      throw error;
    }
    const readText = response.text.bind(response);
    response.text = async () => {
      try {
        return await readText();
      } finally {
        settle();
      }
    };
    return response;
  };
}
export const readsQuiet = (page) => page.evaluate(() => window.mwReads.asked === window.mwReads.settled);

export async function openPage(browser, resident, urlPath, { door, viewport, beforeLoad } = {}) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 1200, height: 800 } });
  const page = await context.newPage();
  // Clicks, fills and locator waits get a minute too (Playwright's own is 30 s).
  page.setDefaultTimeout(60000);
  const host = door ? door.host : '127.0.0.1';
  const port = door ? door.port : resident.port;
  const origin = `http://${host}:${port}`;
  const watch = { errors: [], offOrigin: [], page, context, origin };
  page.on('console', (message) => {
    if (message.type() === 'error') watch.errors.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => watch.errors.push(`page: ${error.message}`));
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(`${origin}/`) && !url.startsWith(`ws://${host}:${port}/`) &&
        !url.startsWith('data:') && !url.startsWith('blob:')) {
      watch.offOrigin.push(url);
    }
  });
  await beforeLoad?.(page);
  await page.goto(`${origin}${urlPath}`, { waitUntil: 'load' });
  return watch;
}

// What a page may log while mw is down or restarting: its tries to reach
// mw, a held read given up, and the new start's refusal of the page key of
// the one before (the page then reloads itself). For assertClean.
export const outageErrors = [/ERR_CONNECTION_REFUSED|WebSocket connection to .* failed|Failed to fetch|net::ERR/,
                             /status of 403 \(Forbidden\)/];

// The page logged no error and asked nothing of another origin.
export function assertClean(watch, allowedErrors = []) {
  const errors = watch.errors.filter((text) => !allowedErrors.some((pattern) => pattern.test(text)));
  assert.deepEqual(errors, [], `errors on ${watch.page.url()}`);
  assert.deepEqual(watch.offOrigin, [], `requests off the origin from ${watch.page.url()}`);
}

// axe-core run in the page (through the debugging protocol, which the
// page's own policy does not govern): its serious and critical findings,
// each {id, impact, help, nodes} with the first few nodes' selectors.
let axeSource = '';
export async function axeFindings(page) {
  if (!axeSource) axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const result = await page.evaluate(async () => {
    const run = await window.axe.run(document, { resultTypes: ['violations'] });
    return run.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
                                        nodes: v.nodes.slice(0, 3).map((n) => n.target.join(' ')) }));
  });
  return result.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

// Fails on any serious or critical axe-core finding.
export async function assertAccessible(page, label) {
  assert.deepEqual(await axeFindings(page), [], `axe-core findings on ${label}`);
}

export async function screenshot(page, name) {
  fs.mkdirSync(artefactDir, { recursive: true });
  const file = path.join(artefactDir, `${name}.png`);
  await page.screenshot({ path: file, fullPage: false });
  return file;
}

// Presses Tab until focus comes back round (or max presses) and gives, for
// each stop, a label and whether the focus is visible (an outline or a
// box shadow drawn by :focus-visible).
export async function tabWalk(page, max = 80) {
  const stops = [];
  await page.evaluate(() => document.activeElement?.blur());
  for (let i = 0; i < max; ++i) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const node = document.activeElement;
      if (!node || node === document.body) return null;
      const style = getComputedStyle(node);
      // A control drawn by a widget (the terminal's hidden text area) shows
      // its focus on the box around it, through :focus-within.
      const ringed = (n) => {
        const s = getComputedStyle(n);
        return (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none';
      };
      let outlined = ringed(node);
      for (let up = node.parentElement, i = 0; !outlined && up && i < 4; up = up.parentElement, ++i) {
        outlined = up.matches(':focus-within') && ringed(up);
      }
      const label = node.getAttribute('aria-label') || node.labels?.[0]?.textContent.trim() ||
                    node.textContent?.trim().slice(0, 40) || node.id ||
                    node.getAttribute('name') || node.className || node.tagName;
      const key = node.id || `${node.tagName}:${label}:${[...document.querySelectorAll('*')].indexOf(node)}`;
      return { key, tag: node.tagName.toLowerCase(), label, visible: outlined };
    });
    if (!stop) continue;
    if (stops.length > 0 && stops[0].key === stop.key) break;
    stops.push(stop);
  }
  return stops;
}

// A chat member of the resident on one WebSocket, joined to "general":
// say() sends a verb line and answers the task harness's direct reply to it.
export async function harnessBot(resident, name) {
  const ws = new WebSocket(`ws://127.0.0.1:${resident.port}/chat`);
  const replies = [];
  ws.on('message', (data) => {
    const m = JSON.parse(String(data));
    if (m.type === 'msg' && m.msg.kind === 'dm' && m.msg.from === 'taskharness' && m.msg.to === name) replies.push(m.msg.text);
  });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  ws.send(`join\n${name}\ngeneral\n`);
  ws.say = async (line) => {
    const seen = replies.length;
    ws.send(`msg\n${line}`);
    await waitUntil(() => replies.length > seen, `a reply to ${line}`);
    return replies[seen];
  };
  return ws;
}
