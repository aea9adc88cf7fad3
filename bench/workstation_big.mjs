// The workstation on big files and during a load, on real text from this
// machine (bench/workstation_corpus.mjs), two builds side by side in
// headless Chromium: each round restarts both residents (order alternated)
// and times, from the click to the second animation frame after it shows:
//   files   the Files list as the first thing asked after a restart, over
//           30,000 real text files (answered: its first rows or the note
//           that the stores are still loading; full: its first 200 rows);
//   open    the first screen of a 50 MB file of real text on one line, the
//           tab's memory after it (the renderer's resident size) and a
//           switch away from the tab and back;
//   diff    the diff of versions 49 and 50 of a 10 MB real text file.
// Each route alone is timed too (the first /vc/files after a restart, the
// first block of the one-line file, the 49-50 diff). The floor: the same
// answers drawn by a static page with plain DOM calls.
// Goals: files and diff < 150 ms above the floor, the first screen < 300 ms,
// the tab's memory bounded (not growing with the file).
// Usage: node bench/workstation_big.mjs <mw> --base <old mw> [--files 30000] [--rounds 5] [--seed 7401]
import fs from 'node:fs';
import os from 'node:os';
import http from 'node:http';
import path from 'node:path';
import { oneLine, realLines, realTextTree } from './workstation_corpus.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at < 0 ? fallback : args[at + 1];
};
const mw = path.resolve(args[0] ?? 'build/mw');
const base = option('base', '') ? path.resolve(option('base', '')) : '';
const fileCount = Number(option('files', 30000));
const rounds = Number(option('rounds', 5));
const seed = Number(option('seed', 7401));
process.env.MW_BIN = mw;
process.env.MW_UI_ARTEFACTS ??= path.join(path.dirname(mw), 'test-artefacts', 'bench');
const { launchBrowser, startResident, waitUntil } = await import('../tests/ui/harness.mjs');
const { timedInPage } = await import('./lib/page_timing.mjs');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const cpu = () => /model name\s*:\s*(.*)/.exec(fs.readFileSync('/proc/cpuinfo', 'utf8'))?.[1] ?? 'unknown';
const loadAtStart = load();

// The largest resident size of a Chromium renderer this process started, MiB.
function rendererMiB() {
  const parent = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const ours = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 64; p = parent.get(p) ?? 0, ++hops) if (p === process.pid) return true;
    return false;
  };
  let most = 0;
  for (const pid of parent.keys()) {
    try {
      if (!ours(pid) || !fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const rss = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (rss) most = Math.max(most, Number(rss[1]) / 1024);
    } catch {
      // Gone meanwhile.
    }
  }
  return most;
}

// The time from act() to the second frame after ready() holds (both the
// source text of a function run in the page).
const timed = (page, act, ready) => timedInPage(page, `({ act: ${act}, ready: ${ready} })`);
const click = (selector) => `() => document.querySelector(${JSON.stringify(selector)}).click()`;
// A first screen not drawn by then counts as "over" it (the tab is closed).
const firstScreenCapMs = 60000;
const rowsAtLeast = (n) => `() => document.querySelectorAll('.mw-vc .mw-paged:first-of-type tbody tr').length >= ${n}`;

// ---- the corpus, made once and copied into each resident's store --------------
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'mw_wsbig_'));
const corpus = path.join(scratch, 'store');
let made = Date.now();
const tree = realTextTree(corpus, fileCount, seed);
fs.mkdirSync(path.join(corpus, 'big'));
const wide = oneLine(50 * 1048576, seed + 1);
fs.writeFileSync(path.join(corpus, 'big', 'one-line.txt'), wide);
const firstWords = wide.subarray(0, 40).toString('latin1');
const tenLines = realLines(10 * 1048576, seed + 2);
const tenText = (lines) => Buffer.from(lines.join('\n'), 'latin1');
fs.writeFileSync(path.join(corpus, 'big', 'ten.txt'), tenText(tenLines));
console.log(`cpu: ${cpu()}`);
console.log(`corpus: ${tree.files} real text files (${(tree.bytes / 1048576).toFixed(0)} MB), a 50 MB one-line file and a ` +
            `10 MB file of ${tenLines.length} lines, made in ${((Date.now() - made) / 1000).toFixed(1)} s (seed ${seed})`);

// A resident of the build with the corpus enrolled and ten.txt at v50, one
// line changed a version.
async function residentOf(binary) {
  const resident = await startResident({ binary });
  const store = path.join(resident.root, 'store');
  try {
    fs.cpSync(corpus, store, { recursive: true });
    // Over the default size cap of a store: enrolled with none.
    const added = await resident.exec(`Marrowin EnrollVersionControl ${store} max=0`);
    if (!/^OK: enrolled/.test(added)) throw new Error(added);
    const ten = path.join(store, 'big', 'ten.txt');
    const lines = [...tenLines];
    const pick = (k) => Math.floor(((k * 2654435761) % 4294967296) / 4294967296 * lines.length);
    for (let v = 2; v <= 50; ++v) {
      lines[pick(v)] = `edited in version ${v}: ${lines[pick(v)]}`;
      const staged = path.join(resident.root, 'ten.txt.new');
      fs.writeFileSync(staged, tenText(lines));
      fs.renameSync(staged, ten);
      await waitUntil(async () => (await (await fetch(`${resident.origin}/vc/log?path=${encodeURIComponent(ten)}`)).json()).current === v,
                      `v${v} of ten.txt`, 60000);
    }
    return { binary, resident, store, one: path.join(store, 'big', 'one-line.txt'), ten };
  } catch (error) {
    await resident.stop();
    throw error;
  }
}

const builds = [];
let browser;
const figures = new Map();  // `${build} ${metric}` -> [per round]
const note = (who, metric, value) => {
  const key = `${who}\t${metric}`;
  if (!figures.has(key)) figures.set(key, []);
  figures.get(key).push(value);
};
const timedFetch = async (url) => {
  const t0 = performance.now();
  const body = await (await fetch(url)).json();
  return { ms: performance.now() - t0, body };
};

// One build's round: two restarts (the route alone, then the page), the
// one-line file's first screen and the 49-50 diff.
async function roundOf(build, who) {
  const { resident, store, one, ten } = build;
  const q = encodeURIComponent;
  await resident.halt();
  await resident.resume();
  const route = await timedFetch(`${resident.origin}/vc/files?dir=${q(store)}&offset=0&limit=200`);
  note(who, 'route: first /vc/files after a restart', route.ms);
  note(who, '  ... of it rows', route.body.files?.length ?? 0);
  await resident.halt();
  await resident.resume();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  let page = await context.newPage();
  await page.goto(`${resident.origin}/ui/#vc`);
  const files = `button[aria-label="Files of ${store}"]`;
  await page.waitForSelector(files);
  const answered = await timed(page, click(files),
    `() => (${rowsAtLeast(1)})() || /still loading/.test(document.querySelector('.mw-vc').textContent)`);
  note(who, 'files after a restart: answered', answered);
  note(who, 'files after a restart: 200 rows', answered + await timed(page, '() => {}', rowsAtLeast(200)));

  await page.fill('.mw-vc input[type="search"]', 'one-line');
  await page.click('button[aria-label="History of big/one-line.txt"]');
  const open = `button[aria-label="Open v1 of ${one}"]`;
  await page.waitForSelector(open);
  // The tab's memory is sampled while it draws: its peak, even if the tab
  // dies of it.
  let peak = 0;
  const sampler = setInterval(() => { peak = Math.max(peak, rendererMiB()); }, 200);
  let first = Infinity;
  let giveUp;
  try {
    first = await Promise.race([
      timed(page, click(open),
        `() => (document.querySelector('.mw-file pre')?.textContent ?? '').startsWith(${JSON.stringify(firstWords)})`),
      new Promise((resolve, reject) => { giveUp = setTimeout(() => reject(new Error(`no first screen in ${firstScreenCapMs} ms`)), firstScreenCapMs); }),
    ]);
  } catch (error) {
    console.log(`${who}: ${error.message.split('\n')[0]}`);
    await page.close();
  } finally {
    clearTimeout(giveUp);
    clearInterval(sampler);
  }
  note(who, 'open: 50 MB one line, first screen', first);
  note(who, 'open: tab memory peak (MiB)', Math.max(peak, rendererMiB()));
  if (Number.isFinite(first)) {
    const away = await timed(page, click('#tab-chat'), '() => document.querySelector("#panel-vc").hidden');
    const back = await timed(page, click('#tab-vc'), '() => !document.querySelector("#panel-vc").hidden');
    note(who, 'open: tab switch away and back', away + back);
  } else {
    note(who, 'open: tab switch away and back', Infinity);
    page = await context.newPage();
    await page.goto(`${resident.origin}/ui/#vc`);
    await page.click(files);
  }

  await page.fill('.mw-vc input[type="search"]', 'ten.txt');
  await page.click('button[aria-label="History of big/ten.txt"]');
  await page.waitForFunction(() => document.querySelector('#vc-history-title')?.textContent.includes('ten.txt') &&
                                   document.querySelectorAll('#vc-diff-a option').length === 50);
  note(who, 'diff: v49-v50 of 10 MB', await timed(page, click('#vc-diff'), '() => document.querySelector(".mw-hunk") !== null'));
  await context.close();
  note(who, 'route: /vc/diff v49-v50', (await timedFetch(`${resident.origin}/vc/diff?path=${q(ten)}&a=49&b=50`)).ms);
  note(who, 'route: /vc/open first block', (await timedFetch(`${resident.origin}/vc/open?path=${q(one)}&version=1&from=1&count=400`)).ms);
}

// The floor: the answers of this build's routes, drawn by a static page.
async function floorAnswers({ resident, store, one, ten }) {
  const q = encodeURIComponent;
  const ask = async (route) => (await fetch(`${resident.origin}${route}`)).json();
  return {
    files: (await ask(`/vc/files?dir=${q(store)}&offset=0&limit=200`)).files,
    first: (await ask(`/vc/open?path=${q(one)}&version=1&from=1&count=400`)).lines,
    hunks: (await ask(`/vc/diff?path=${q(ten)}&a=49&b=50`)).hunks,
  };
}
const floorHtml = (data) => `<!doctype html><html><head><meta charset="utf-8"><title>floor</title></head><body>
<button id="t1">One</button><button id="t2">Two</button>
<div id="p1"><button id="files">Files</button><table><tbody id="rows"></tbody></table>
<button id="open">Open</button><div id="content"></div><button id="diff">Diff</button><div id="diffbox"></div></div>
<div id="p2" hidden>other</div>
<script>
const data = ${JSON.stringify(data).replace(/</g, '\\u003c')};
const el = (tag, text) => { const n = document.createElement(tag); if (text !== undefined) n.textContent = text; return n; };
document.getElementById('files').onclick = () => document.getElementById('rows').replaceChildren(...data.files.map((f) => {
  const tr = el('tr'); tr.append(el('td', f.key), el('td', 'v' + f.v), el('td', f.deleted ? 'deleted' : 'live'), el('td', String(f.size))); return tr; }));
document.getElementById('open').onclick = () => { const pre = el('pre', data.first.join('\\n')); pre.className = 'first'; document.getElementById('content').replaceChildren(pre); };
document.getElementById('diff').onclick = () => document.getElementById('diffbox').replaceChildren(...data.hunks.map((h) => { const pre = el('pre'); pre.className = 'hunk'; pre.textContent = h.lines.join('\\n'); return pre; }));
document.getElementById('t1').onclick = () => { p1.hidden = false; p2.hidden = true; };
document.getElementById('t2').onclick = () => { p1.hidden = true; p2.hidden = false; };
</script></body></html>`;

let floorServer;
try {
  made = Date.now();
  // Pushed as each is up, so a failure stops those already started.
  for (const binary of base ? [mw, base] : [mw]) builds.push(await residentOf(binary));
  console.log(`residents ready in ${((Date.now() - made) / 1000).toFixed(1)} s`);
  browser = await launchBrowser();
  const html = floorHtml(await floorAnswers(builds[0]));
  floorServer = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(html);
  });
  await new Promise((resolve) => floorServer.listen(0, '127.0.0.1', resolve));
  const floorRound = async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${floorServer.address().port}/`);
    const files = await timed(page, click('#files'), '() => document.querySelectorAll("#rows tr").length === 200');
    for (const metric of ['files after a restart: answered', 'files after a restart: 200 rows']) note('floor', metric, files);
    note('floor', 'open: 50 MB one line, first screen', await timed(page, click('#open'), '() => document.querySelector("pre.first") !== null'));
    note('floor', 'open: tab memory peak (MiB)', rendererMiB());
    note('floor', 'open: tab switch away and back',
         await timed(page, click('#t2'), '() => p1.hidden') + await timed(page, click('#t1'), '() => !p1.hidden'));
    note('floor', 'diff: v49-v50 of 10 MB', await timed(page, click('#diff'), '() => document.querySelector(".hunk") !== null'));
    await context.close();
  };
  const names = base ? ['mw', 'base'] : ['mw'];
  for (let round = 0; round < rounds; ++round) {
    const order = round % 2 === 0 ? [0, 1] : [1, 0];
    for (const i of order) if (builds[i]) await roundOf(builds[i], names[i]);
    await floorRound();
    console.log(`round ${round + 1} of ${rounds} done (load ${load()})`);
  }
} finally {
  floorServer?.close();
  await browser?.close();
  for (const build of builds) await build.resident.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}

const metrics = [...new Set([...figures.keys()].map((key) => key.split('\t')[1]))];
const fmt = (v) => (!Number.isFinite(v) ? `over ${firstScreenCapMs}` : v >= 100 ? v.toFixed(0) : v.toFixed(1));
console.log(`\nmedian of ${rounds} paired rounds (order alternated): mw ${mw}${base ? `, base ${base}` : ''}`);
console.log('goals: files and diff < 150 ms above the floor, first screen < 300 ms, tab memory bounded');
for (const metric of metrics) {
  const of = (who) => figures.get(`${who}\t${metric}`);
  const parts = [];
  for (const who of ['mw', 'base', 'floor']) {
    const values = of(who);
    if (values) parts.push(`${who} ${fmt(median(values))} [${values.map(fmt).join(' ')}]`);
  }
  const floor = of('floor');
  let above = '';
  if (floor && !metric.includes('memory')) {
    above = ` | above floor: mw ${fmt(median(of('mw')) - median(floor))}` +
            (of('base') ? `, base ${fmt(median(of('base')) - median(floor))}` : '');
  }
  const ratio = of('base') ? ` | mw/base ${(median(of('mw')) / Math.max(median(of('base')), 1e-9)).toFixed(3)}x` : '';
  console.log(`${metric}: ${parts.join(' | ')}${above}${ratio}`);
}
console.log(`load at start ${loadAtStart}, at end ${load()}`);
